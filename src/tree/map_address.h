#pragma once
// Where an element's attribute map lies, in the one word its element holds.

#include <cstdint>

#include "tree/arena.h"
#include "tree/map_block.h"

namespace tree::detail {

/// An element's map address in its four forms (doc/tree-layout.md): made by
/// the makers below, read back by decode() alone.
class MapAddress {
 public:
  enum class Form : uint8_t { None, OnePair, Block, BigMap };

  constexpr MapAddress() = default;  // no map
  /// A map of one pair, laid at arena `address` without a header.
  static constexpr MapAddress onePair(uint32_t address) noexcept { return MapAddress(address | kOnePair); }
  /// A map's block (header, slots, pairs) at arena `address`.
  static constexpr MapAddress block(uint32_t address) noexcept { return MapAddress(address); }
  /// A map's block too far in the arena, or too big, for an address: by its index in the document's list.
  static constexpr MapAddress bigMap(uint32_t index) noexcept { return MapAddress(kBigMap | index); }

  /// The one decoder: calls the handler of this address's form with what it
  /// holds (an arena address, or a big map's index) and returns its result.
  template <class Result, class OnNone, class OnOnePair, class OnBlock, class OnBigMap>
  constexpr Result decode(OnNone none, OnOnePair onePair, OnBlock block, OnBigMap bigMap) const {
    if (word_ == kNone) return none();
    if ((word_ & kBigMap) != 0) [[unlikely]]
      return bigMap(word_ & ~kBigMap);
    if ((word_ & kOnePair) != 0) return onePair(word_ & ~kOnePair);
    return block(word_);
  }
  constexpr Form form() const noexcept {
    return decode<Form>([] { return Form::None; }, [](uint32_t) { return Form::OnePair; },
                        [](uint32_t) { return Form::Block; }, [](uint32_t) { return Form::BigMap; });
  }
  constexpr uint32_t word() const noexcept { return word_; }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu, kBigMap = 0x80000000u, kOnePair = 1;
  // The flags lie where no arena address of a map reaches: above the map
  // limit, and below a pair's alignment (chunks start at multiples of it).
  static_assert((uint64_t{1} << Arena::kMapAddressBits) <= kBigMap, "map addresses reach the big-map flag");
  static_assert(alignof(Pair) > kOnePair && Arena::kChunkSize % alignof(Pair) == 0,
                "pair addresses reach the one-pair flag");

  constexpr explicit MapAddress(uint32_t word) noexcept : word_(word) {}
  uint32_t word_ = kNone;
};

}  // namespace tree::detail
