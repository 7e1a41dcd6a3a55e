#include "runtime/console.h"

#include <stdio_ext.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "runtime/bytes.h"
#include "runtime/write.h"

namespace runtime {

namespace {

/// Lines up to this size are joined here and go out in one write(2); longer
/// ones go out with writev(2) straight from their pieces.
constexpr size_t kJoinedLine = 2048;
/// Pieces a line can have for writev; lines with more go through the stream.
constexpr size_t kMostPieces = 15;

/// The first failed write to stdout, an errno value; 0 while there is none.
int firstWriteError = 0;

/// Keeps the first failure of a line. A reader that has gone is no failure: it
/// wanted no more. A closed pipe or socket says so with EPIPE; a TCP reader
/// that left with bytes unread resets the connection instead.
void noteWrite(int error) {
  const bool readerGone = error == EPIPE || error == ECONNRESET;
  if (error != 0 && !readerGone && firstWriteError == 0) firstWriteError = error;
}

/// Flushes the stream, keeping a failure as a failed write.
void flushStream(std::FILE* out) {
  if (fflush_unlocked(out) != 0) noteWrite(errno);
}

/// Through the stream: for a stdout without a file descriptor, or a line of
/// very many pieces.
void streamLine(std::FILE* out, std::initializer_list<std::string_view> pieces) {
  for (std::string_view piece : pieces) fwrite_unlocked(piece.data(), 1, piece.size(), out);
  fputc_unlocked('\n', out);
  flushStream(out);
}

/// Holds the stdout lock while one line is written. Every line is flushed at
/// once, so the stream holds nothing of ours: a line goes to the descriptor
/// directly, one system call, without being copied into the stream's buffer
/// first. Anything else left in the stream goes before it.
class LineScope {
 public:
  LineScope() : out_(stdout) {
    flockfile(out_);
    fd_ = fileno_unlocked(out_);
    pending_ = fd_ >= 0 && __fpending(out_) != 0;
    if (pending_) flushStream(out_);
  }
  ~LineScope() {
    // A line lost in the stream must not make later lines fail too; lines
    // written to the descriptor leave the stream's state as it is.
    if (pending_ || streamed_) clearerr_unlocked(out_);
    funlockfile(out_);
  }
  LineScope(const LineScope&) = delete;
  LineScope& operator=(const LineScope&) = delete;

  /// The stream, for a line that goes through it.
  std::FILE* stream() {
    streamed_ = true;
    return out_;
  }
  /// The descriptor, or -1 for a stdout without one.
  int fd() const { return fd_; }

 private:
  std::FILE* out_;
  int fd_;
  bool pending_;
  bool streamed_ = false;
};

}  // namespace

void printLine(std::initializer_list<std::string_view> pieces) {
  size_t length = 1;  // the line feed
  for (std::string_view piece : pieces) length += piece.size();
  LineScope scope;
  if (scope.fd() < 0 || pieces.size() > kMostPieces) {
    streamLine(scope.stream(), pieces);
  } else if (length <= kJoinedLine) {
    char line[kJoinedLine];
    char* at = line;
    for (std::string_view piece : pieces) {
      copyBytes(at, piece.data(), piece.size());  // reads nothing of an empty piece
      at += piece.size();
    }
    *at = '\n';
    noteWrite(writeAllFd(scope.fd(), {line, length}));
  } else {
    static const char kFeed = '\n';
    iovec parts[kMostPieces + 1];
    int count = 0;
    for (std::string_view piece : pieces) {
      if (!piece.empty()) parts[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    parts[count++] = iovec{const_cast<char*>(&kFeed), 1};
    noteWrite(writeAllParts(scope.fd(), parts, count));
  }
}

void writeLine(std::string_view lineWithFeed) {
  LineScope scope;
  if (scope.fd() < 0) {
    fwrite_unlocked(lineWithFeed.data(), 1, lineWithFeed.size(), scope.stream());
    flushStream(scope.stream());
  } else {
    noteWrite(writeAllFd(scope.fd(), lineWithFeed));
  }
}

int completedRunStatus() {
  if (firstWriteError == 0) return 0;
  const std::string line = "could not write standard output: " + std::string(std::strerror(firstWriteError)) + "\n";
  writeAllFd(STDERR_FILENO, line);
  return 1;
}

StdoutLock::StdoutLock() { flockfile(stdout); }
StdoutLock::~StdoutLock() { funlockfile(stdout); }

std::string decimal(int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  return std::string(digits, end);
}

}  // namespace runtime
