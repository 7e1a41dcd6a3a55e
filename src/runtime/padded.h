#pragma once
// Bytes that block loads may read past the end of.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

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
/// allocation. Made from a string whose capacity already holds the padding
/// (as the client reserves for a body), it takes the bytes over without a
/// copy; from any other string or view it copies them once. Implicit, so a
/// page can be handed over as any string.
class PaddedString {
 public:
  PaddedString() : PaddedString(std::string()) {}
  PaddedString(std::string bytes) : size_(bytes.size()) {  // NOLINT: implicit
    if (bytes.capacity() < size_ + kPadding) bytes = withRoom(bytes);  // no room for the padding: one copy
    bytes_.swap(bytes);
    bytes_.resize(size_ + kPadding);
    fence();
  }
  PaddedString(PaddedString&&) noexcept = default;
  PaddedString& operator=(PaddedString&& other) noexcept {
    unfence();
    size_ = other.size_;
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  PaddedString(const PaddedString&) = delete;
  PaddedString& operator=(const PaddedString&) = delete;
  ~PaddedString() { unfence(); }
  PaddedString(std::string_view bytes) : PaddedString(withRoom(bytes)) {}  // NOLINT: implicit
  PaddedString(const char* bytes) : PaddedString(std::string_view(bytes)) {}  // NOLINT: implicit

  /// Moving keeps the bytes where they are (a padded string is never short
  /// enough to sit inside the string object), so views into them stay valid.
  const char* data() const noexcept { return bytes_.data(); }
  size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {bytes_.data(), size_}; }
  operator std::string_view() const noexcept { return view(); }

 private:
  /// A copy of `bytes` in room for them and the padding, no more.
  static std::string withRoom(std::string_view bytes) {
    std::string room(bytes.size() + kPadding, '\0');  // exact room (reserve() may round it up)
    if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
    room.resize(bytes.size());
    return room;
  }
  /// Under the address sanitizer, what the string holds past the padding (its
  /// spare capacity and terminator) reads as out of bounds, so a load that
  /// passes the padding is caught however much room the string has.
  void fence() noexcept {
#if defined(SCRAP_ASAN)
    ASAN_POISON_MEMORY_REGION(bytes_.data() + bytes_.size(), bytes_.capacity() - bytes_.size() + 1);
#endif
  }
  void unfence() noexcept {
#if defined(SCRAP_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(bytes_.data() + bytes_.size(), bytes_.capacity() - bytes_.size() + 1);
#endif
  }

  size_t size_;
  std::string bytes_;  // size_ bytes, then the zero padding
};

}  // namespace runtime
