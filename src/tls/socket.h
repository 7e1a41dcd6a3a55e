#pragma once
// A socket's descriptor with its one owner.

namespace tls {

/// Owns a socket descriptor and closes it when it goes; moving hands the
/// descriptor over, and nothing else closes it.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  /// Closes the descriptor held so far, then takes over `other`'s.
  Socket& operator=(Socket&& other) noexcept;
  ~Socket() { close(); }

  int fd() const noexcept { return fd_; }
  bool isOpen() const noexcept { return fd_ >= 0; }
  /// Closes the descriptor, if any; the owner is empty afterwards.
  void close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace tls
