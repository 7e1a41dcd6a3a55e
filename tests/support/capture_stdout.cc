/*
 * Swaps descriptor 1 for a temporary file while a callable runs, and reads the file back before
 * Redirect's destructor undoes the swap.
 */
#include "support/capture_stdout.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace testing_support {

namespace {

/// Points fd 1 at a fresh unlinked temporary file and puts the old one back on destruction.
class Redirect {
 public:
  Redirect() {
    char path[] = "/tmp/capture_stdout_XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) throw std::runtime_error("mkstemp failed");
    // The open descriptor keeps the file alive without its name.
    unlink(path);
    // Text buffered earlier belongs to the old output and must leave before the swap.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ < 0 || dup2(file_, STDOUT_FILENO) < 0) {
      close(file_);
      throw std::runtime_error("cannot redirect standard output");
    }
  }
  ~Redirect() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(file_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

  std::string contents() {
    std::fflush(stdout);
    std::string out;
    char buffer[1 << 16];
    for (off_t at = 0;;) {
      // Descriptor 1 shares this file's offset, so reading by explicit position leaves later
      // writes going to the end.
      const ssize_t n = pread(file_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

}  // namespace

std::string captureStdout(const std::function<void()>& body) {
  Redirect redirect;
  body();
  return redirect.contents();
}

}  // namespace testing_support
