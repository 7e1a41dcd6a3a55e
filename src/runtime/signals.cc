/*
 * Prepares the process for closed standard descriptors, fatal signals and memory exhaustion. A
 * fatal signal formats the current call trace into static storage, writes it to standard error and
 * then lets the signal end the process. Running out of memory writes one fixed line and exits with
 * status 1.
 */
#include "runtime/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>

#include "runtime/format.h"
#include "runtime/trace.h"
#include "runtime/write.h"

namespace runtime {
namespace {

std::string_view signalLine(int sig) noexcept {
  switch (sig) {
    case SIGINT:
      return "SIGINT: Interrupted by Ctrl-C.\n";
    case SIGSEGV:
      return "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n";
    case SIGABRT:
      return "SIGABRT: Abnormal termination.\n";
    case SIGFPE:
      return "SIGFPE: Arithmetic error.\n";
    case SIGILL:
      return "SIGILL: Illegal operation.\n";
  }
  return "Unknown signal.\n";
}

// Runs on its own stack so a stack overflow can still be reported.
void onFatalSignal(int sig) {
  // Static, since the alternate stack is itself only 64 KiB and could not hold this buffer.
  static char buffer[64 * 1024];
  FixedText out(buffer, sizeof buffer);
  const int depth = detail::depth;
  if (depth == 0) {
    out.put("No stack traceback available\n");
  } else {
    out.put("Traceback (most recent call last)\n");
    formatTraceInto(out, detail::frames, depth, true);
  }
  out.put(signalLine(sig));
  writeAllFd(STDERR_FILENO, out.view());
  // The signal stays blocked while its handler runs, so the raised one arrives on return and takes
  // the default action.
  signal(sig, SIG_DFL);
  raise(sig);
}

void onOutOfMemory() {
  writeAllFd(STDERR_FILENO, "out of memory\n");
  _exit(1);
}

}  // namespace

void openStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only EBADF means closed; an open descriptor is left as it is.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every lower descriptor is open by now, so this one is the lowest free.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      writeAllFd(STDERR_FILENO, "could not open /dev/null in place of a closed standard descriptor\n");
      _exit(1);
    }
  }
}

void installSignalHandlers() {
  // Writing to a pipe or socket whose reader is gone then fails with EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);

  std::set_new_handler(onOutOfMemory);
}

}  // namespace runtime
