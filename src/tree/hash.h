#pragma once
// The hash whose values place attribute names in their map's slots, and the
// small tables the builder looks bytes up in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tree {

/// MurmurHash3, x86 32-bit variant; the attribute map's home slots depend on it.
inline uint32_t murmur3(std::string_view bytes, uint32_t seed = 0) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t len = bytes.size();
  constexpr uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  uint32_t h = seed;
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t k;
    std::memcpy(&k, data + i, 4);  // little-endian, as on every target we build for
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  uint32_t k = 0;
  switch (len & 3) {
    case 3:
      k ^= static_cast<uint32_t>(data[i + 2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<uint32_t>(data[i + 1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= data[i];
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  h ^= static_cast<uint32_t>(len);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

namespace detail {

/// A table of 2^kBits entries, the one for a 64-bit key picked by the top
/// kBits bits of key * kMultiplier. An entry holds its own key, which the
/// caller compares: the builder's table of known tags (a multiplier under
/// which they all differ) and its caches of references and attribute names
/// (where a newcomer takes the slot) are each one of these. The top kBits
/// bits are at most 2^kBits - 1, the array's last index, since both follow
/// from kBits.
template <class Entry, unsigned kBits, uint64_t kMultiplier = 0x9E3779B97F4A7C15u>
class HashSlots {
  static_assert(kBits >= 1 && kBits < 64);

 public:
  static constexpr size_t kSize = size_t{1} << kBits;
  static constexpr size_t indexOf(uint64_t key) noexcept {
    return static_cast<size_t>((key * kMultiplier) >> (64 - kBits));
  }
  /// The entry `key` falls in.
  constexpr Entry& slot(uint64_t key) noexcept { return entries_[indexOf(key)]; }
  constexpr const Entry& slot(uint64_t key) const noexcept { return entries_[indexOf(key)]; }

 private:
  std::array<Entry, kSize> entries_{};
};

}  // namespace detail

}  // namespace tree
