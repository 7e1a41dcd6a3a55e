#pragma once
// An element's attributes, laid out in the slots that give their order.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace tree {

/// An element's attributes, as read from its document. Behaves exactly like an
/// open-addressing table of 64 slots (growing by doubling) with linear probing,
/// because slot order is the order in which markup writes attributes; only the
/// pairs are stored, in the document's arena (detail::SlotTable lays them out).
/// A plain value: the map owns nothing, the document owns its pairs and texts.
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

  /// No pairs, in 64 slots.
  AttributeMap() = default;
  /// The map over `count` pairs in ascending slot order, laid out by
  /// detail::SlotTable in `slotCount` slots; the document keeps them.
  AttributeMap(const Pair* pairs, uint32_t count, uint32_t slotCount) noexcept
      : pairs_(pairs), size_(count), slotShift_(static_cast<uint8_t>(std::countr_zero(slotCount))) {}

  /// The value held under `name`, if it is there.
  std::optional<std::string_view> find(std::string_view name) const noexcept;
  size_t size() const noexcept { return size_; }
  uint32_t slotCount() const noexcept { return uint32_t{1} << slotShift_; }
  /// Pairs in ascending slot order.
  std::span<const Pair> pairs() const noexcept { return {pairs_, size_}; }

 private:
  // Sixteen bytes, as a page has one map for about every hundred bytes.
  const Pair* pairs_ = nullptr;  // sorted by slot, in the document's arena
  uint32_t size_ = 0;
  uint8_t slotShift_ = 6;  // the slot count's power of two: 64 slots
};
static_assert(sizeof(AttributeMap) == 16);
static_assert(std::is_trivially_copyable_v<AttributeMap> && std::is_trivially_destructible_v<AttributeMap>);

}  // namespace tree
