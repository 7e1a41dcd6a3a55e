#pragma once
// Runs a child process and captures what it prints and how it ended.

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when killed by a signal
  int signal = 0;     // the signal that ended it, or 0
};

struct RunOptions {
  /// The reader of the child's stdout (pipe or socket) closes it once this many bytes
  /// came, keeping only those, as `| head -c N` does; 0: gone before the
  /// child starts; -1: reads to the end.
  long long stdoutReaderLeavesAfter = -1;
  /// The reader pauses this long after each read of stdout: a slow reader.
  int stdoutReadPauseMs = 0;
  /// The child's stdout pipe is non-blocking, as some parents leave it.
  bool stdoutNonBlocking = false;
  /// The child's stdout is a TCP connection over loopback instead of a pipe.
  bool stdoutTcp = false;
  /// The TCP reader leaves by resetting the connection, as a reader does that
  /// leaves bytes unread, instead of closing it.
  bool stdoutReaderResets = false;
  /// Called once the reader of stdout has left.
  std::function<void()> onStdoutReaderLeft;
  /// When set, the child's stdout is this file (created or emptied) instead
  /// of a pipe, and `out` stays empty.
  std::string stdoutFile;
  /// Set in the child's environment (NAME=value), over a variable of that name.
  std::vector<std::string> environment;
  /// Standard descriptors (0, 1, 2) the child starts with closed.
  std::vector<int> closedDescriptors;
  /// Sent to the child after it started, then `signalDelayMs` later (0: none).
  int signalToSend = 0;
  int signalDelayMs = 0;
  /// The child is killed after this long.
  int timeoutMs = 60'000;
};

/// The emulator a cross build's programs run under, or null. It shows them
/// less of the kernel than a native run: tests that look there skip.
#ifdef SCRAP_TEST_EMULATOR
inline constexpr const char* kEmulator = SCRAP_TEST_EMULATOR;
#else
inline constexpr const char* kEmulator = nullptr;
#endif

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace testing_support
