#pragma once
// A descriptor (a socket's, mostly) with its one owner.

namespace runtime {

/// Owns a descriptor and closes it when it goes; moving hands the descriptor
/// over, and nothing else closes it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  /// Closes the descriptor held so far, then takes over `other`'s.
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { close(); }

  int fd() const noexcept { return fd_; }
  bool isOpen() const noexcept { return fd_ >= 0; }
  /// Closes the descriptor, if any; the owner is empty afterwards.
  void close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace runtime
