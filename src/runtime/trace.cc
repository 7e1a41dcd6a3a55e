/*
 * Stores the call trace that TraceScope pushes and pops, and reads it out as a fatal report or a
 * copy.
 */
#include "runtime/trace.h"

#include <unistd.h>

#include <cstdio>

#include "runtime/format.h"
#include "runtime/write.h"

namespace runtime {

namespace detail {
// Only entries below depth are live; the push that fills index 1999 ends the run, so none lands
// past the end.
const Frame* frames[kCallDepthLimit];
volatile int depth = 0;

void depthLimitReached() noexcept {
  static char buffer[64 * 1024];
  FixedText out(buffer, sizeof buffer);
  out.put("Traceback (most recent call last)\n");
  formatTraceInto(out, frames, depth, true);
  out.put("Error: call depth limit reached in a debug build (");
  out.putDecimal(kCallDepthLimit);
  out.put(" function calls). Raise kCallDepthLimit in src/runtime/trace.h and rebuild to allow deeper nesting.\n");
  // _exit flushes no stdio buffers, so pending output would be lost without this.
  std::fflush(stdout);
  writeAllFd(STDERR_FILENO, out.view());
  _exit(1);
}
}  // namespace detail

std::vector<Frame> traceSnapshot() {
  std::vector<Frame> out;
  out.reserve(static_cast<size_t>(detail::depth));
  for (int i = 0; i < detail::depth; ++i) out.push_back(*detail::frames[i]);
  return out;
}

}  // namespace runtime
