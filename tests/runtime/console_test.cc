// The line writer in this process: lines of every size come out whole, and
// each one is flushed before printLine returns.

#include "runtime/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_stdout.h"

namespace {

off_t stdoutSize() {
  struct stat st {};
  fstat(STDOUT_FILENO, &st);
  return st.st_size;
}

// Short lines are joined before they reach the stream and long ones are not:
// sizes on both sides of the join buffer, with empty and NUL pieces among them.
TEST(LineWriter, LinesOfEverySizeAreFlushedWhole) {
  constexpr size_t kLengths[] = {0, 1, 2046, 2047, 2048, 2049, 5000, 70'000, 3'000'000};
  std::string want;
  std::vector<off_t> sizes;
  const std::string got = testing_support::captureStdout([&] {
    for (size_t length : kLengths) {
      const std::string body(length, static_cast<char>('a' + length % 26));
      const std::string half = body.substr(0, length / 2);
      runtime::printLine({half, "", std::string_view("\0", 1), body.substr(length / 2)});
      want += half + std::string(1, '\0') + body.substr(length / 2) + "\n";
      sizes.push_back(stdoutSize());
    }
  });
  EXPECT_TRUE(got == want) << got.size() << " bytes, want " << want.size();
  // Each line is in the file as soon as the call returns.
  ASSERT_EQ(sizes.size(), std::size(kLengths));
  size_t end = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    end += kLengths[i] + 2;  // the NUL piece and the line feed
    EXPECT_EQ(sizes[i], static_cast<off_t>(end)) << "line of " << kLengths[i];
  }
}

// More pieces than a line sends in one vector go out whole too.
TEST(LineWriter, LineOfManyPiecesIsWhole) {
  const std::string got = testing_support::captureStdout([] {
    runtime::printLine({"a", "b", "", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r"});
    runtime::printLine({"after"});
  });
  EXPECT_EQ(got, "abcdefghijklmnopqr\nafter\n");
}

// A line built by its caller goes out as printLine's lines do: whole, after
// what the stream still holds, and in the file when the call returns, also
// while the stdout lock is held across many lines.
TEST(LineWriter, BuiltLinesAndAHeldLock) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held);
    std::vector<off_t> sizes;
    const std::string got = testing_support::captureStdout([&] {
      std::optional<runtime::StdoutLock> lock;
      if (held) lock.emplace();
      std::fputs("pending ", stdout);  // left in the stream's buffer
      runtime::writeLine("built\n");
      sizes.push_back(stdoutSize());
      runtime::printLine({"joined"});
      sizes.push_back(stdoutSize());
      const std::string big(100'000, 'b');
      runtime::writeLine(big + "\n");
      sizes.push_back(stdoutSize());
    });
    EXPECT_TRUE(got == "pending built\njoined\n" + std::string(100'000, 'b') + "\n") << got.substr(0, 40);
    EXPECT_EQ(sizes, (std::vector<off_t>{14, 21, 100'022}));
  }
}

void ignoreSignal(int) {}

// A pipe read slowly while a timer keeps interrupting the writer: writes end
// early with part of a line, or fail as interrupted, and the line writer must
// go on from where each one stopped. A non-blocking pipe also fills up: then
// the writer waits for room, and the timer interrupts that wait too.
TEST(LineWriter, InterruptedWritesContinueWhereTheyStopped) {
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    if (nonBlocking) {
      ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    }
    std::vector<std::string> lines;
    std::string want;
    for (int i = 0; i < 6; ++i) {
      std::string line(300'000 + i, '\0');
      for (size_t j = 0; j < line.size(); ++j) line[j] = static_cast<char>('a' + (j * 7 + i) % 26);  // shows a shift
      lines.push_back(line);
      want += lines.back() + std::string(i % 2 == 0 ? "" : "tail") + "\n";
      want += std::to_string(i) + "\n";
    }
    std::string got;
    std::thread reader([&] {
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the timer must hit the writer
      char buffer[4096];
      while (true) {
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
    struct sigaction quiet {
    }, saved{};
    quiet.sa_handler = ignoreSignal;  // no SA_RESTART: writes see the interruption
    sigaction(SIGALRM, &quiet, &saved);
    const itimerval every{{0, 300}, {0, 300}};
    const itimerval off{};
    std::fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    setitimer(ITIMER_REAL, &every, nullptr);
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string_view half(lines[i].data(), lines[i].size() / 2);
      runtime::printLine({half, std::string_view(lines[i]).substr(half.size()), i % 2 == 0 ? "" : "tail"});
      runtime::printLine({std::to_string(i)});
    }
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    dup2(savedStdout, STDOUT_FILENO);  // the last write end closes: the reader sees the end
    close(savedStdout);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(got == want) << got.size() << " bytes, want " << want.size();
  }
}

}  // namespace
