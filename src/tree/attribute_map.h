#pragma once
// An element's attributes, laid out in the slots that give their order.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tree {

/// An element's attributes. Behaves exactly like an open-addressing table of
/// 64 slots (growing by doubling) with linear probing, because slot order is
/// the order in which markup writes attributes; only the pairs are stored.
/// Views passed to set() must outlive the map (the Document keeps them).
class AttributeMap {
 public:
  /// One name, its value and its slot in 32 bytes, eight less than two views
  /// and a slot take: each length is split around the slot (lengths stay below
  /// 2^48, more than any memory holds).
  class Pair {
   public:
    Pair() = default;
    Pair(std::string_view name, std::string_view value, uint32_t slot) noexcept
        : name_(name.data()),
          value_(value.data()),
          nameLow_(static_cast<uint32_t>(name.size())),
          valueLow_(static_cast<uint32_t>(value.size())),
          slot_(slot),
          nameHigh_(static_cast<uint16_t>(name.size() >> 32)),
          valueHigh_(static_cast<uint16_t>(value.size() >> 32)) {}
    std::string_view name() const noexcept { return {name_, nameLow_ | size_t{nameHigh_} << 32}; }
    std::string_view value() const noexcept { return {value_, valueLow_ | size_t{valueHigh_} << 32}; }
    uint32_t slot() const noexcept { return slot_; }
    void setValue(std::string_view value) noexcept {
      value_ = value.data();
      valueLow_ = static_cast<uint32_t>(value.size());
      valueHigh_ = static_cast<uint16_t>(value.size() >> 32);
    }
    void setSlot(uint32_t slot) noexcept { slot_ = slot; }

   private:
    const char* name_ = nullptr;
    const char* value_ = nullptr;
    uint32_t nameLow_ = 0, valueLow_ = 0;
    uint32_t slot_ = 0;
    uint16_t nameHigh_ = 0, valueHigh_ = 0;
  };
  static_assert(sizeof(Pair) == 32);

  AttributeMap() = default;
  AttributeMap(const AttributeMap& other);
  AttributeMap& operator=(const AttributeMap& other);
  AttributeMap(AttributeMap&& other) noexcept { take(other); }
  AttributeMap& operator=(AttributeMap&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~AttributeMap() { release(); }

  /// Replaces the value of a present name in place, else inserts in the first
  /// free slot from home, doubling the table first when it is full enough
  /// (detail::SlotTable holds the rules). Costs a pass over the pairs: for building, not for parsing.
  void set(std::string_view name, std::string_view value);
  /// The value held under `name`, if it is there.
  std::optional<std::string_view> find(std::string_view name) const noexcept;
  size_t size() const noexcept { return size_; }
  uint32_t slotCount() const noexcept { return uint32_t{1} << slotShift_; }
  /// Pairs in ascending slot order.
  std::span<const Pair> pairs() const noexcept { return {pairs_, size_}; }

  /// A map over pairs kept elsewhere (already in slot order, laid out by the rules
  /// of set()); they must outlive it. A later set() copies them first.
  static AttributeMap borrowing(Pair* pairs, uint32_t count, uint32_t slotCount) noexcept {
    AttributeMap map;
    map.pairs_ = pairs;
    map.size_ = count;
    map.slotShift_ = static_cast<uint8_t>(std::countr_zero(slotCount));
    return map;
  }
  /// Heap bytes the map owns (borrowed pairs are not counted).
  size_t ownedBytes() const noexcept { return capacity() * sizeof(Pair); }

 private:
  /// Owned pairs grow by doubling from four, so their room follows from their number.
  uint32_t capacity() const noexcept { return owned_ ? std::bit_ceil(std::max<uint32_t>(size_, 4)) : 0; }
  void reserve(uint32_t count);
  void release() noexcept {
    if (owned_) delete[] pairs_;
    pairs_ = nullptr;
    owned_ = false;
  }
  void take(AttributeMap& other) noexcept {
    pairs_ = other.pairs_;
    size_ = other.size_;
    slotShift_ = other.slotShift_;
    owned_ = other.owned_;
    other.pairs_ = nullptr;
    other.size_ = 0;
    other.slotShift_ = kFirstSlotShift;
    other.owned_ = false;
  }

  static constexpr uint8_t kFirstSlotShift = 6;  // 64 slots

  // Sixteen bytes, as a page has one map for about every hundred bytes.
  Pair* pairs_ = nullptr;  // sorted by slot
  uint32_t size_ = 0;
  uint8_t slotShift_ = kFirstSlotShift;  // the slot count's power of two
  bool owned_ = false;                   // false: pairs_ is borrowed (or absent)
};
static_assert(sizeof(AttributeMap) == 16);

}  // namespace tree
