#pragma once
// Runs a child process and captures what it prints and how it ended.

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
  /// Give the child a stdout pipe whose reader is already gone.
  bool stdoutReaderGone = false;
  /// Standard descriptors (0, 1, 2) the child starts with closed.
  std::vector<int> closedDescriptors;
  /// Sent to the child after it started, then `signalDelayMs` later (0: none).
  int signalToSend = 0;
  int signalDelayMs = 0;
  /// The child is killed after this long.
  int timeoutMs = 60'000;
};

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace testing_support
