#pragma once
// Bytes that block loads may read past the end of.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRAP_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SCRAP_ASAN 1
#endif
#if defined(SCRAP_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace runtime {

/// Zero bytes every padded text has after its end. A scan that loads a block
/// of up to 16 bytes from any position at or before the end, or from a zero
/// byte it stops at, stays inside them; that is the one rule for how far a
/// fast path may read. Sanitizers see those loads inside the allocation.
inline constexpr size_t kPadding = 64;

/// Owned bytes followed by kPadding zero bytes that belong to the same
/// allocation. Made from a string or view, it copies the bytes once; a body
/// read from the network is written straight into its room (room() and
/// grew()), which is never filled before: the bytes are written once. Implicit,
/// so a page can be handed over as any string.
class PaddedString {
 public:
  PaddedString() : PaddedString(std::string_view()) {}
  PaddedString(std::string_view bytes) {  // NOLINT: implicit
    reserve(bytes.size());
    append(bytes.data(), bytes.size());
  }
  PaddedString(const std::string& bytes) : PaddedString(std::string_view(bytes)) {}  // NOLINT: implicit
  PaddedString(const char* bytes) : PaddedString(std::string_view(bytes)) {}         // NOLINT: implicit
  PaddedString(PaddedString&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)), room_(std::exchange(other.room_, 0)) {}
  PaddedString& operator=(PaddedString&& other) noexcept {
    if (this != &other) {
      unfence();
      bytes_ = std::move(other.bytes_);
      size_ = std::exchange(other.size_, 0);
      room_ = std::exchange(other.room_, 0);
    }
    return *this;
  }
  PaddedString(const PaddedString&) = delete;
  PaddedString& operator=(const PaddedString&) = delete;
  ~PaddedString() { unfence(); }

  /// Moving keeps the bytes where they are, so views into them stay valid.
  const char* data() const noexcept { return bytes_.get(); }
  size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {bytes_.get(), size_}; }
  operator std::string_view() const noexcept { return view(); }
  friend bool operator==(const PaddedString& a, std::string_view b) noexcept { return a.view() == b; }

  /// Room for at least `size` bytes in all, the padding besides. Untouched
  /// room costs no memory: it is not written until bytes come.
  void reserve(size_t size) {
    if (bytes_ && size <= room_) return;
    std::unique_ptr<char[]> bytes(new char[size + kPadding]);  // not zero-filled: bytes go in once
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    unfence();
    bytes_ = std::move(bytes);
    room_ = size;
    std::memset(bytes_.get() + size_, 0, kPadding);
    fence();
  }
  /// Free room after the bytes, at least one byte; `size` gets its length. The
  /// room doubles when it is full.
  char* room(size_t& size) {
    if (size_ == room_) reserve(std::max(2 * room_, size_t{64} << 10));
    unfence();
    size = room_ - size_;
    return bytes_.get() + size_;
  }
  /// Counts `n` bytes written into the room as held; the padding moves after them.
  void grew(size_t n) noexcept {
    unfence();
    size_ += n;
    std::memset(bytes_.get() + size_, 0, kPadding);
    fence();
  }
  /// Copies `n` bytes after those held, making room for them first.
  void append(const char* bytes, size_t n) {
    if (n == 0) return;
    if (room_ - size_ < n) reserve(size_ + n);
    unfence();
    std::memcpy(bytes_.get() + size_, bytes, n);
    grew(n);
  }
  /// Drops the bytes; the room stays.
  void clear() noexcept {
    size_ = 0;
    grew(0);
  }

 private:
  /// Under the address sanitizer, the room past the padding reads as out of
  /// bounds, so a load that passes the padding is caught however much room
  /// there is.
  void fence() noexcept {
#if defined(SCRAP_ASAN)
    if (bytes_) ASAN_POISON_MEMORY_REGION(bytes_.get() + size_ + kPadding, room_ - size_);
#endif
  }
  void unfence() noexcept {
#if defined(SCRAP_ASAN)
    if (bytes_) ASAN_UNPOISON_MEMORY_REGION(bytes_.get() + size_ + kPadding, room_ - size_);
#endif
  }

  std::unique_ptr<char[]> bytes_;  // size_ bytes, the zero padding, then free room
  size_t size_ = 0;
  size_t room_ = 0;  // bytes that fit before the padding
};

}  // namespace runtime
