#pragma once
// The call trace: a fixed-size stack of frames pushed by the routines that
// take part. Fixed storage so a signal handler can print it without allocating.

#include <atomic>
#include <cstddef>
#include <vector>

namespace runtime {

/// One active call: static strings only, so frames can be copied and printed anywhere.
struct Frame {
  const char* file;
  int line;
  const char* routine;
};

/// A chain of this many nested calls ends the run.
inline constexpr int kCallDepthLimit = 2000;

namespace detail {
extern const Frame* frames[kCallDepthLimit];  // each a static of the routine that takes part
extern volatile int depth;
[[noreturn]] void depthLimitReached() noexcept;
}  // namespace detail

/// File name without its directories, worked out at compile time.
consteval const char* baseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

/// Pushes a frame for the lifetime of the enclosing routine: one pointer to
/// the routine's own static frame, so taking part costs one store.
class TraceScope {
 public:
  explicit TraceScope(const Frame& frame) noexcept {
    const int d = detail::depth;
    detail::frames[d] = &frame;
    // A signal handler that sees the new depth must also see the frame.
    std::atomic_signal_fence(std::memory_order_release);
    detail::depth = d + 1;
    if (d + 1 >= kCallDepthLimit) detail::depthLimitReached();
  }
  ~TraceScope() { detail::depth = detail::depth - 1; }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;
};

/// Number of active calls.
inline int traceDepth() noexcept { return detail::depth; }

/// Copy of the active calls, oldest first.
std::vector<Frame> traceSnapshot();

}  // namespace runtime

#define SCRAP_TRACE_CAT2(a, b) a##b
#define SCRAP_TRACE_CAT(a, b) SCRAP_TRACE_CAT2(a, b)
/// The static frame of the enclosing routine at this line.
#define SCRAP_TRACE_FRAME(name) \
  static constexpr ::runtime::Frame name { ::runtime::baseName(__FILE__), __LINE__, __func__ }
/// Makes the enclosing routine take part in the call trace.
#define SCRAP_TRACE()                                 \
  SCRAP_TRACE_FRAME(SCRAP_TRACE_CAT(scrap_frame_, __LINE__)); \
  ::runtime::TraceScope SCRAP_TRACE_CAT(scrap_trace_, __LINE__)(SCRAP_TRACE_CAT(scrap_frame_, __LINE__))
