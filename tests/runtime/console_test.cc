// The line writer in this process: lines of every size come out whole, and
// each one is flushed before printLine returns.

#include "runtime/console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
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
  constexpr size_t kLengths[] = {0, 1, 2046, 2047, 2048, 2049, 5000, 70'000};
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

}  // namespace
