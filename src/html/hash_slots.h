#pragma once
// The small tables the tree builder looks bytes up in.

#include <array>
#include <cstddef>
#include <cstdint>

namespace html::detail {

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

}  // namespace html::detail
