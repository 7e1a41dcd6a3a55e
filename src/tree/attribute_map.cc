#include "tree/document.h"
#include "tree/hash.h"

namespace tree {

uint32_t AttributeMap::loneSlot() const noexcept { return detail::homeSlot(murmur3(name(0)), detail::kFirstSlots); }

std::optional<std::string_view> AttributeMap::find(std::string_view name) const noexcept {
  if (size_ <= 8) {  // a short scan beats hashing; names are unique either way
    for (uint32_t i = 0; i < size_; ++i) {
      if (this->name(i) == name) return value(i);
    }
    return std::nullopt;
  }
  // As the open-addressing table would: from the home slot through the run of taken slots after it.
  uint32_t slot = detail::homeSlot(murmur3(name), slotCount());
  uint32_t lo = 0, hi = size_;  // the first pair whose slot is at least `slot`
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (this->slot(mid) < slot) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Invariant: pair lo is the first pair whose slot is at least `slot`.
  for (uint32_t i = lo; i < size_ && this->slot(i) == slot;) {
    if (this->name(i) == name) return value(i);
    ++i;
    if (++slot == slotCount()) slot = i = 0;
  }
  return std::nullopt;
}

}  // namespace tree
