// The runtime's reports as a user sees them: the probe is run as a child and
// its standard error compared byte for byte, with how it ended.

#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

namespace {

using testing_support::RunOptions;
using testing_support::runProcess;
using testing_support::RunResult;

RunResult probe(std::vector<std::string> args, const RunOptions& options = {}) {
  args.insert(args.begin(), RUNTIME_PROBE);
  return runProcess(args, options);
}

std::string repeat(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

// Frames of the probe's routines; their lines are pinned in probe.cc.
const std::string kOuter = "probe.cc(4001)           outer\n";
const std::string kMiddle = "probe.cc(3001)           middle\n";
const std::string kInner = "probe.cc(2001)           inner\n";
const std::string kDescend = "probe.cc(1001)           descend\n";
const std::string kHeading = "Traceback (most recent call last)\n";

TEST(Reports, UncaughtFailure) {
  RunResult r = probe({"failure"});
  EXPECT_EQ(r.out, "");
  // The trace has no heading; the message is printed raw, line feed included.
  EXPECT_EQ(r.err, kOuter + kMiddle + kInner +
                       "Error: unhandled exception: Connection refused\n"
                       "Additional info: connect to 127.0.0.1 [OsFailure]\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.signal, 0);
}

struct SignalCase {
  const char* name;
  int sig;
  const char* line;
};
const SignalCase kSignals[] = {
    {"SIGINT", SIGINT, "SIGINT: Interrupted by Ctrl-C.\n"},
    {"SIGSEGV", SIGSEGV, "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n"},
    {"SIGABRT", SIGABRT, "SIGABRT: Abnormal termination.\n"},
    {"SIGFPE", SIGFPE, "SIGFPE: Arithmetic error.\n"},
    {"SIGILL", SIGILL, "SIGILL: Illegal operation.\n"},
};

TEST(Reports, FatalSignalWithTrace) {
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.name);
    RunResult r = probe({"signal", c.name});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kHeading + kOuter + kMiddle + kInner + c.line);
    // The default action runs after the report: death by the same signal.
    EXPECT_EQ(r.signal, c.sig);
  }
}

TEST(Reports, FatalSignalWithoutActiveCall) {
  for (const SignalCase& c : kSignals) {
    SCOPED_TRACE(c.name);
    RunResult r = probe({"bare-signal", c.name});
    EXPECT_EQ(r.err, std::string("No stack traceback available\n") + c.line);
    EXPECT_EQ(r.signal, c.sig);
  }
}

TEST(Reports, DeepChainIsShortenedInSignalReport) {
  // outer + 201 descend frames (the innermost faults): 202 calls, 75 left out.
  RunResult r = probe({"deep-segv"});
  EXPECT_EQ(r.err, kHeading + kOuter + repeat(kDescend, 30) + "(75 calls omitted) ...\n" + repeat(kDescend, 96) +
                       "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n");
  EXPECT_EQ(r.signal, SIGSEGV);
}

TEST(Reports, CallDepthLimit) {
  RunResult r = probe({"depth"});
  // Lines printed before the limit stay on standard output.
  EXPECT_EQ(r.out, "started\n");
  const std::string trace =
      kHeading + kOuter + repeat(kDescend, 30) + "(1873 calls omitted) ...\n" + repeat(kDescend, 96);
  const std::string message = "Error: call depth limit reached in a debug build (2000 function calls). ";
  ASSERT_EQ(r.err.substr(0, trace.size() + message.size()), trace + message);
  // Then a one-sentence hint and the final line feed, nothing more.
  const std::string hint = r.err.substr(trace.size() + message.size());
  ASSERT_GE(hint.size(), 3u);
  EXPECT_EQ(hint.find('\n'), hint.size() - 1);
  EXPECT_EQ(hint.substr(hint.size() - 2), ".\n");
  EXPECT_EQ(r.exitCode, 1);
}

TEST(Reports, OutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit a low address-space limit";
#endif
  if (testing_support::kEmulator != nullptr) GTEST_SKIP() << "the emulator keeps address-space limits to itself";
  // Memory from the allocator, and blocks mapped on their own, end alike.
  for (const char* mode : {"oom", "oom-mapped"}) {
    SCOPED_TRACE(mode);
    RunResult r = probe({mode});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "out of memory\n");  // no trace, although three calls are active
    EXPECT_EQ(r.exitCode, 1);
  }
}

TEST(LineWriter, PiecesJoinedRaw) {
  RunResult r = probe({"lines"});
  using namespace std::string_literals;
  std::string want = "ab\n\nn=-42 0\n-9223372036854775808 9223372036854775807\nnul\0byte\r\n"s;
  for (int i = 0; i < 2000; ++i) want += std::string(100, 'x') + std::to_string(i) + "\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
}

// Lost lines: a reader that has gone is no failure of the run, whether it
// closed a pipe or a TCP socket or reset the socket (ECONNRESET, not EPIPE); a
// full device is, told once, after the run, with the system's text for the
// first failed write.
TEST(LineWriter, LostLinesAndTheExitStatus) {
  RunOptions closedPipe, closedSocket, resetSocket, fullDevice;
  closedPipe.stdoutReaderLeavesAfter = 0;
  closedSocket.stdoutTcp = true;
  closedSocket.stdoutReaderLeavesAfter = 0;
  resetSocket = closedSocket;
  resetSocket.stdoutReaderResets = true;
  fullDevice.stdoutFile = "/dev/full";
  struct Case {
    const char* name;
    const RunOptions& options;
    const char* err;
    int exitCode;
  };
  const Case cases[] = {
      {"closed pipe", closedPipe, "", 0},
      {"closed socket", closedSocket, "", 0},
      {"reset socket", resetSocket, "", 0},
      {"full device", fullDevice, "could not write standard output: No space left on device\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = probe({"lines"}, c.options);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, 0);
  }
}

}  // namespace
