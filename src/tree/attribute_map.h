#pragma once
// An element's attributes, laid out in the slots that give their order.

#include <cstddef>
#include <cstdint>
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
  /// One name and its value as the document packs texts: 16 bytes, as a page
  /// has about one pair for every fifty bytes. The slots lie beside the pairs.
  struct Pair {
    TextRef name, value;
  };
  static_assert(sizeof(Pair) == 16);

  /// The map over `count` pairs of `doc` in ascending slot order, laid out by
  /// detail::SlotTable, their slots after them (blockBytes()).
  AttributeMap(const Document& doc, const Pair* pairs, uint32_t count) noexcept
      : doc_(&doc), pairs_(pairs), size_(count) {}

  /// The value held under `name`, if it is there.
  std::optional<std::string_view> find(std::string_view name) const noexcept;
  size_t size() const noexcept { return size_; }
  uint32_t slotCount() const noexcept { return detail::slotsFor(size_); }
  /// The name, value and slot of the i-th pair in ascending slot order.
  std::string_view name(size_t i) const noexcept;   // defined in document.h
  std::string_view value(size_t i) const noexcept;  // defined in document.h
  uint32_t slot(size_t i) const noexcept {
    const void* slots = pairs_ + size_;
    return size_ <= detail::kFewPairs ? static_cast<const uint8_t*>(slots)[i] : static_cast<const uint32_t*>(slots)[i];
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

  /// Bytes that `count` pairs and their slots take: a byte per slot while
  /// they fit the first 64 slots, four beyond.
  static size_t blockBytes(uint32_t count) noexcept {
    return count * (sizeof(Pair) + (count <= detail::kFewPairs ? 1 : 4));
  }

 private:
  const Document* doc_;
  const Pair* pairs_;  // sorted by slot, in the document's arena, their slots after them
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
