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
  size_t done = 0;  // bytes of parts[0] already written
  while (true) {
    // Skip the parts written whole, and empty ones, which need no call.
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count == 0) return 0;
    parts->iov_base = static_cast<char*>(parts->iov_base) + done;
    parts->iov_len -= done;
    done = 0;
    // A single part goes out with write(2), the call the signal-safe list names.
    const ssize_t written = count == 1 ? ::write(fd, parts->iov_base, parts->iov_len) : ::writev(fd, parts, count);
    if (written >= 0) {
      done = static_cast<size_t>(written);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Full, not failed: a non-blocking descriptor whose reader is behind.
      if (const int error = awaitWritable(fd)) return error;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

int writeAllFd(int fd, std::string_view bytes) noexcept {
  iovec all{const_cast<char*>(bytes.data()), bytes.size()};
  return writeAllParts(fd, &all, 1);
}

}  // namespace runtime
