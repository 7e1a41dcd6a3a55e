#include "runtime/write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace runtime {

namespace {

/// Waits until `fd` can take bytes again; 0, or the errno of a failed poll.
int awaitWritable(int fd) noexcept {
  pollfd wanted{fd, POLLOUT, 0};
  while (::poll(&wanted, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

int writeAllParts(int fd, iovec* parts, int count) noexcept {
  while (count > 0) {
    // A single part goes out with write(2), the call the signal-safe list names.
    const ssize_t written = count == 1 ? ::write(fd, parts->iov_base, parts->iov_len) : ::writev(fd, parts, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      // Full, not failed: a non-blocking descriptor whose reader is behind.
      if (const int error = awaitWritable(fd)) return error;
      continue;
    }
    // Step past the parts that went out whole (empty ones too), into the one
    // that went out in part.
    size_t done = static_cast<size_t>(written);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return 0;
}

}  // namespace runtime
