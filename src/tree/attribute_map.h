#pragma once
// An element's attributes, laid out in the slots that give their order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "tree/text_ref.h"

namespace tree {

namespace detail {
/// A name's home slot: its hash in a table of `slots` (a power of two).
constexpr uint32_t homeSlot(uint32_t hash, uint32_t slots) noexcept { return hash & (slots - 1); }

/// Whether a table of `slots` holding `held` pairs doubles before a new name goes in.
constexpr bool growsBeforeInserting(uint32_t slots, uint32_t held) noexcept {
  return slots * 2 < held * 3 || slots - held < 4;
}

inline constexpr uint32_t kFirstSlots = 64;
inline constexpr uint32_t kFewPairs = 43;  // 64 slots grow when the 44th name comes

/// The slots of a table that `count` distinct names were set in: as it only
/// grows with them, the count alone decides (the least that none of the
/// insertions would have grown).
constexpr uint32_t slotsFor(uint32_t count) noexcept {
  uint32_t slots = kFirstSlots;
  while (count != 0 && growsBeforeInserting(slots, count - 1)) slots *= 2;
  return slots;
}
}  // namespace detail

/// An element's attributes, as read from its document. Behaves exactly like an
/// open-addressing table of 64 slots (growing by doubling) with linear probing,
/// because slot order is the order in which markup writes attributes; only the
/// pairs are stored, in the document's arena (detail::SlotTable lays them out).
/// A view the document makes on demand: it owns nothing and lives no longer
/// than its document (nor past a move of it).
class AttributeMap {
 public:
  /// One name and its value: 12 bytes, as a page has about one pair for
  /// every fifty bytes. The name is an index into the document's names
  /// (Document::addName()), which a page's many pairs of few names share;
  /// the value is a text as the document packs texts. The slots lie just before the pairs.
  struct Pair {
    uint32_t name;
    TextRef value;
  };
  static_assert(sizeof(Pair) == 12);

  /// The map over `count` pairs of `doc` in ascending slot order, laid out by
  /// detail::SlotTable, their slots just before them (blockBytes()).
  AttributeMap(const Document& doc, const Pair* pairs, uint32_t count) noexcept
      : doc_(&doc), pairs_(pairs), size_(count) {}
  /// The map of one pair, laid at `pair` without a header: a lone pair's slot
  /// is its name's home slot, and whoever points at it knows it is alone.
  static AttributeMap onePair(const Document& doc, const char* pair) noexcept {
    return {doc, reinterpret_cast<const Pair*>(pair), 1};
  }
  /// The map whose block (as startBlock() began it) is at `block`.
  static AttributeMap atBlock(const Document& doc, const char* block) noexcept {
    const auto few = static_cast<uint8_t>(*block);
    if (few != kManyPairs) return {doc, reinterpret_cast<const Pair*>(block + headerBytes(few)), few};
    uint32_t count;
    std::memcpy(&count, block + 4, sizeof count);
    return {doc, reinterpret_cast<const Pair*>(block + headerBytes(count)), count};
  }

  /// The value held under `name`, if it is there.
  std::optional<std::string_view> find(std::string_view name) const noexcept;
  size_t size() const noexcept { return size_; }
  uint32_t slotCount() const noexcept { return detail::slotsFor(size_); }
  /// The name, value and slot of the i-th pair in ascending slot order.
  std::string_view name(size_t i) const noexcept;   // defined in document.h
  std::string_view value(size_t i) const noexcept;  // defined in document.h
  uint32_t slot(size_t i) const noexcept {
    if (size_ == 1) return loneSlot();
    return size_ <= detail::kFewPairs ? (reinterpret_cast<const uint8_t*>(pairs_) - size_)[i]
                                      : (reinterpret_cast<const uint32_t*>(pairs_) - size_)[i];
  }
  /// One pair of a map as read back.
  class Attribute {
   public:
    Attribute(const AttributeMap& map, size_t i) noexcept : map_(&map), i_(i) {}
    std::string_view name() const noexcept { return map_->name(i_); }
    std::string_view value() const noexcept { return map_->value(i_); }
    uint32_t slot() const noexcept { return map_->slot(i_); }

   private:
    const AttributeMap* map_;
    size_t i_;
  };
  /// The pairs in ascending slot order, for walking them with a range for.
  class Pairs;
  Pairs pairs() const noexcept;

  /// The packed pairs, for laying the map out anew.
  const Pair* packed() const noexcept { return pairs_; }

  /// Bytes of the block of a map of `count` pairs (aligned as a Pair): a
  /// header, then the pairs. While the pairs fit the first 64 slots, the
  /// header is their number and a byte per slot, in as few words as hold
  /// them (most maps hold one to three pairs: one word); beyond, a marker
  /// word, the number and four bytes per slot.
  static size_t blockBytes(uint32_t count) noexcept { return headerBytes(count) + count * sizeof(Pair); }
  /// Writes the header of a block of `count` pairs at `block`; returns where
  /// the pairs go, in ascending slot order, their slots just before them.
  static Pair* startBlock(char* block, uint32_t count) noexcept {
    if (count <= detail::kFewPairs) {
      *block = static_cast<char>(count);
    } else {
      *block = static_cast<char>(kManyPairs);
      std::memcpy(block + 4, &count, sizeof count);
    }
    return reinterpret_cast<Pair*>(block + headerBytes(count));
  }

 private:
  static constexpr uint8_t kManyPairs = 0xFF;  // first byte of a block of more than kFewPairs pairs
  static_assert(detail::kFewPairs < kManyPairs);
  static size_t headerBytes(uint32_t count) noexcept {
    return count <= detail::kFewPairs ? (1 + count + 3) & ~size_t{3} : 8 + size_t{4} * count;
  }
  /// The slot of a map's only pair, whether or not its block has a header: its name's home slot.
  uint32_t loneSlot() const noexcept;

  const Document* doc_;
  const Pair* pairs_;  // sorted by slot, in the document's arena, their slots just before them
  uint32_t size_;
};
/// Holds a copy of its map, so a range for over a map made on the spot stays valid.
class AttributeMap::Pairs {
 public:
  class Iterator {
   public:
    Iterator(const AttributeMap& map, size_t i) noexcept : map_(&map), i_(i) {}
    Attribute operator*() const noexcept { return {*map_, i_}; }
    Iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const noexcept { return i_ == other.i_; }

   private:
    const AttributeMap* map_;
    size_t i_;
  };
  explicit Pairs(const AttributeMap& map) noexcept : map_(map) {}
  Iterator begin() const noexcept { return {map_, 0}; }
  Iterator end() const noexcept { return {map_, map_.size()}; }
  Attribute operator[](size_t i) const noexcept { return {map_, i}; }

 private:
  AttributeMap map_;
};
inline AttributeMap::Pairs AttributeMap::pairs() const noexcept { return Pairs(*this); }

static_assert(std::is_trivially_copyable_v<AttributeMap> && std::is_trivially_destructible_v<AttributeMap>);

}  // namespace tree
