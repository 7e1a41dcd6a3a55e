#pragma once
// The slot rules of an attribute map, and the block its pairs are laid in.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tree/text_ref.h"

namespace tree::detail {

/// A name's home slot: its hash in a table of `slots` (a power of two).
constexpr uint32_t homeSlot(uint32_t hash, uint32_t slots) noexcept { return hash & (slots - 1); }

/// Whether a table of `slots` holding `held` pairs doubles before a new name goes in.
constexpr bool growsBeforeInserting(uint32_t slots, uint32_t held) noexcept {
  return slots * 2 < held * 3 || slots - held < 4;
}

inline constexpr uint32_t kFirstSlots = 64;
inline constexpr uint32_t kFewPairs = 43;  // 64 slots grow when the 44th name comes
static_assert(!growsBeforeInserting(kFirstSlots, kFewPairs - 1) && growsBeforeInserting(kFirstSlots, kFewPairs));

/// The slots of a table that `count` distinct names were set in: as it only
/// grows with them, the count alone decides (the least that none of the
/// insertions would have grown).
constexpr uint32_t slotsFor(uint32_t count) noexcept {
  uint32_t slots = kFirstSlots;
  while (count != 0 && growsBeforeInserting(slots, count - 1)) slots *= 2;
  return slots;
}

/// One name and its value: the name by its index in the document's names,
/// the value as the document packs texts (doc/tree-layout.md).
struct Pair {
  uint32_t name;
  TextRef value;
};
static_assert(sizeof(Pair) == 12);

/// The block of a map in the arena, aligned as a Pair: a header, the pairs'
/// slots, then the pairs in ascending slot order (doc/tree-layout.md). The one
/// place that says where each part lies.
class MapBlock {
 public:
  /// Where the parts of a block go: the pairs, and just before them their
  /// slots, a byte each (narrow) up to kFewPairs pairs, else four bytes (wide).
  struct Places {
    Pair* pairs;
    uint8_t* narrow;  // null when the slots are wide
    uint32_t* wide;   // null when they are narrow
  };
  /// What a block holds.
  struct Contents {
    const Pair* pairs;
    uint32_t count;
  };

  static size_t bytes(uint32_t count) noexcept { return headerBytes(count) + count * sizeof(Pair); }
  /// Writes the header of a block of `count` pairs at `block`; says where the rest goes.
  static Places start(char* block, uint32_t count) noexcept {
    auto* pairs = reinterpret_cast<Pair*>(block + headerBytes(count));
    if (narrow(count)) {
      *block = static_cast<char>(count);
      return {pairs, reinterpret_cast<uint8_t*>(pairs) - count, nullptr};
    }
    *block = static_cast<char>(kManyPairs);
    std::memcpy(block + 4, &count, sizeof count);
    return {pairs, nullptr, reinterpret_cast<uint32_t*>(pairs) - count};
  }
  /// The pairs of the block at `block`, as start() laid it out.
  static Contents read(const char* block) noexcept {
    uint32_t count = static_cast<uint8_t>(*block);
    if (count == kManyPairs) std::memcpy(&count, block + 4, sizeof count);
    return {reinterpret_cast<const Pair*>(block + headerBytes(count)), count};
  }
  /// The slot of the i-th of the `count` pairs at `pairs`, read from their block.
  static uint32_t slot(const Pair* pairs, uint32_t count, size_t i) noexcept {
    return narrow(count) ? (reinterpret_cast<const uint8_t*>(pairs) - count)[i]
                         : (reinterpret_cast<const uint32_t*>(pairs) - count)[i];
  }

 private:
  static constexpr uint8_t kManyPairs = 0xFF;  // first byte of a block of wide slots
  static_assert(kFewPairs < kManyPairs);
  static constexpr bool narrow(uint32_t count) noexcept { return count <= kFewPairs; }
  /// A count byte and the slots in whole words; or a marker word, the count and the slots.
  static size_t headerBytes(uint32_t count) noexcept {
    return narrow(count) ? (1 + count + 3) & ~size_t{3} : 8 + size_t{4} * count;
  }
};

}  // namespace tree::detail
