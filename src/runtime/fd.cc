/*
 * Releases and hands over a descriptor, with -1 marking an owner that holds none.
 */
#include "runtime/fd.h"

#include <unistd.h>

namespace runtime {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Fd::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace runtime
