#include "runtime/trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/format.h"

namespace runtime {

namespace detail {
Frame frames[kCallDepthLimit];
volatile int depth = 0;

void depthLimitReached() noexcept {
  static char buffer[64 * 1024];
  FixedText out(buffer, sizeof buffer);
  out.put("Traceback (most recent call last)\n");
  formatTraceInto(out, frames, depth, true);
  out.put("Error: call depth limit reached in a debug build (");
  out.putDecimal(kCallDepthLimit);
  out.put(" function calls). Raise kCallDepthLimit in src/runtime/trace.h and rebuild to allow deeper nesting.\n");
  std::fflush(stdout);
  writeAllFd(STDERR_FILENO, out.view());
  _exit(1);
}
}  // namespace detail

std::vector<Frame> traceSnapshot() {
  return std::vector<Frame>(detail::frames, detail::frames + detail::depth);
}

void FixedText::put(std::string_view s) noexcept {
  for (char c : s) {
    if (size_ == capacity_) return;
    data_[size_++] = c;
  }
}

void FixedText::putDecimal(int64_t value) noexcept {
  char digits[24];
  int n = 0;
  uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (value < 0) put('-');
  while (n > 0) put(digits[--n]);
}

namespace {
constexpr int kNameColumn = 25;

void formatFrame(FixedText& out, const Frame& f) noexcept {
  size_t start = out.view().size();
  out.put(f.file);
  if (f.line > 0) {
    out.put('(');
    out.putDecimal(f.line);
    out.put(')');
  }
  size_t width = out.view().size() - start;
  do {
    out.put(' ');
    ++width;
  } while (width < kNameColumn);
  out.put(f.routine);
  out.put('\n');
}
}  // namespace

void formatTraceInto(FixedText& out, const Frame* frames, int count, bool shorten) noexcept {
  constexpr int kShortenAbove = 128, kOldest = 31, kNewest = 96;
  if (!shorten || count <= kShortenAbove) {
    for (int i = 0; i < count; ++i) formatFrame(out, frames[i]);
    return;
  }
  for (int i = 0; i < kOldest; ++i) formatFrame(out, frames[i]);
  out.put('(');
  out.putDecimal(count - (kShortenAbove - 1));
  out.put(" calls omitted) ...\n");
  for (int i = count - kNewest; i < count; ++i) formatFrame(out, frames[i]);
}

void formatTrace(std::string& out, const Frame* frames, int count, bool shorten) {
  // Measure every line at its widest so nothing is cut, then format once.
  size_t size = 64;
  for (int i = 0; i < count; ++i) {
    size += std::strlen(frames[i].file) + std::strlen(frames[i].routine) + kNameColumn + 24;
  }
  std::string buffer(size, '\0');
  FixedText text(buffer.data(), buffer.size());
  formatTraceInto(text, frames, count, shorten);
  out.append(text.view());
}

void writeAllFd(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace runtime
