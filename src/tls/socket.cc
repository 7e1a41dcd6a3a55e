/*
 * Closes descriptors and moves them between owners, leaving -1 behind so none closes twice.
 */
#include "tls/socket.h"

#include <unistd.h>

namespace tls {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Socket::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace tls
