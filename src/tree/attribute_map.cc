#include "tree/attribute_map.h"

#include <algorithm>

#include "tree/hash.h"
#include "tree/slot_table.h"  // homeSlot()

namespace tree {

namespace {
using Pair = AttributeMap::Pair;

/// Index of the first pair whose slot is at least `slot`.
uint32_t firstAtOrAfter(const Pair* pairs, uint32_t count, uint32_t slot) noexcept {
  return static_cast<uint32_t>(
      std::lower_bound(pairs, pairs + count, slot, [](const Pair& p, uint32_t s) { return p.slot() < s; }) - pairs);
}

/// Looks `name` up as the open-addressing table would: from its home slot
/// through the run of taken slots after it. Returns the index of the pair
/// holding it, or count when absent.
uint32_t probe(const Pair* pairs, uint32_t count, uint32_t slotCount, std::string_view name) noexcept {
  uint32_t slot = detail::homeSlot(murmur3(name), slotCount);
  uint32_t i = firstAtOrAfter(pairs, count, slot);
  // Invariant: pairs[i] is the first pair whose slot is at least `slot`.
  while (i < count && pairs[i].slot() == slot) {
    if (pairs[i].name() == name) return i;
    ++i;
    if (++slot == slotCount) slot = i = 0;
  }
  return count;
}
}  // namespace

std::optional<std::string_view> AttributeMap::find(std::string_view name) const noexcept {
  if (size_ <= 8) {  // a short scan beats hashing; names are unique either way
    for (uint32_t i = 0; i < size_; ++i) {
      if (pairs_[i].name() == name) return pairs_[i].value();
    }
    return std::nullopt;
  }
  const uint32_t at = probe(pairs_, size_, slotCount(), name);
  if (at == size_) return std::nullopt;
  return pairs_[at].value();
}

}  // namespace tree
