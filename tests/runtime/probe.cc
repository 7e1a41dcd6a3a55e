// Test-only program that ends in each of the ways the runtime reports:
// an uncaught failure, a fatal signal, the call depth limit, memory exhaustion.
// The tests compare its standard error byte for byte, so the traced routines
// carry pinned line numbers (#line) and must keep their names.

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/console.h"
#include "runtime/failure.h"
#include "runtime/memory.h"
#include "runtime/signals.h"
#include "runtime/trace.h"

namespace {

int signalByName(std::string_view name) {
  if (name == "SIGINT") return SIGINT;
  if (name == "SIGSEGV") return SIGSEGV;
  if (name == "SIGABRT") return SIGABRT;
  if (name == "SIGFPE") return SIGFPE;
  if (name == "SIGILL") return SIGILL;
  return 0;
}

// A real fault, not a raise: the handler must work on a genuine SIGSEGV.
// The GNU spelling, which both gcc and clang read (clang has no gnu::no_sanitize).
__attribute__((noinline, no_sanitize("address", "undefined"))) void writeNull() {
  int* volatile target = nullptr;  // volatile so the compiler cannot turn the store into a trap
  *target = 1;
}

[[noreturn]] void die(int sig) {
  if (sig == SIGSEGV) writeNull();
  if (sig == SIGABRT) std::abort();
  raise(sig);
  std::_Exit(99);  // not reached when the handler works
}

/// Through the allocator, or through blocks mapped on their own.
void exhaustMemory(bool mapped) {
  // Far below what the allocations want, far above what the probe needs to start.
  rlimit limit{512u << 20, 512u << 20};
  setrlimit(RLIMIT_AS, &limit);
  std::vector<char*> kept;
  std::vector<runtime::Block> blocks;
  kept.reserve(4096);
  blocks.reserve(4096);
  for (int i = 0; i < 4096; ++i) {
    if (mapped) {
      blocks.emplace_back(16u << 20);
    } else {
      kept.push_back(new char[16u << 20]);
    }
  }
  runtime::printLine({"allocations did not fail"});
}

struct Action {
  std::string_view mode;
  int sig = 0;
};

void act(const Action& a) {
  if (a.mode == "failure") throw runtime::osFailure(ECONNREFUSED, "connect to 127.0.0.1");
  if (a.mode == "signal" || a.mode == "deep-segv") die(a.sig);
  if (a.mode == "oom" || a.mode == "oom-mapped") exhaustMemory(a.mode == "oom-mapped");
}

#line 1000
void descend(int remaining, const Action& a) {
  SCRAP_TRACE();
  if (remaining == 0) {
    act(a);
    return;
  }
  descend(remaining - 1, a);
}

#line 2000
void inner(const Action& a) {
  SCRAP_TRACE();
  act(a);
}

#line 3000
void middle(const Action& a) {
  SCRAP_TRACE();
  inner(a);
}

#line 4000
void outer(const Action& a) {
  SCRAP_TRACE();
  if (a.mode == "depth") {
    runtime::printLine({"started"});
    descend(-1, a);
  } else if (a.mode == "deep-segv") {
    descend(200, a);
  } else {
    middle(a);
  }
}

#line 5000
void writeLines() {
  SCRAP_TRACE();
  runtime::printLine({"a", "", "b"});
  runtime::printLine({});
  runtime::printLine({"n=", runtime::decimal(-42), " ", runtime::decimal(0)});
  runtime::printLine({runtime::decimal(INT64_MIN), " ", runtime::decimal(INT64_MAX)});
  runtime::printLine({std::string_view("nul\0byte", 8), "\r"});
  // Far more than a pipe holds, so a closed pipe fails many writes in a row.
  const std::string row(100, 'x');
  for (int i = 0; i < 2000; ++i) runtime::printLine({row, runtime::decimal(i)});
}

}  // namespace

int main(int argc, char** argv) {
  runtime::installSignalHandlers();
  const std::string_view mode = argc > 1 ? argv[1] : "";
  const int sig = argc > 2 ? signalByName(argv[2]) : 0;
  try {
    if (mode == "bare-signal") die(sig);
    if (mode == "lines") {
      writeLines();
      return runtime::completedRunStatus();
    }
    outer(Action{mode, mode == "deep-segv" ? SIGSEGV : sig});
  } catch (const runtime::Failure& failure) {
    runtime::reportUncaught(failure);
  }
  return 0;
}
