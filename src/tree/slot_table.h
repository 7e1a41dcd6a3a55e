#pragma once
// The slot layout of an attribute map, which is the order markup writes
// attributes in: home slots, linear probing and growth, written once.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tree/attribute_map.h"
#include "tree/hash.h"

namespace tree::detail {

/// A name's home slot: its hash in a table of `slots` (a power of two).
constexpr uint32_t homeSlot(uint32_t hash, uint32_t slots) noexcept { return hash & (slots - 1); }

/// Whether a table of `slots` holding `held` pairs doubles before a new name goes in.
constexpr bool growsBeforeInserting(uint32_t slots, uint32_t held) noexcept {
  return slots * 2 < held * 3 || slots - held < 4;
}

/// The layout of an attribute map as names are set: the one place where the
/// rules of slots, probing and growth are written. The parser lays each
/// element's map out with it while the start tag is read, and
/// Document::setAttribute() with it too. Up to the 43 names that 64 slots hold before they grow, one
/// word marks the taken slots, so a probe is a bit scan and the slots come out
/// in order by walking the set bits; from the 44th name on a full slot table takes over.
class SlotTable {
 public:
  using Pair = AttributeMap::Pair;

  /// `hash`: murmur3(name).
  void set(std::string_view name, std::string_view value, uint32_t hash) {
    if (!dense_) [[likely]] {
      for (uint32_t i = 0; i < count_; ++i) {
        if (hashes_[i] == hash && few_[i].name() == name) {
          few_[i].setValue(value);  // a repeated name keeps its slot and takes the last value
          return;
        }
      }
      if (count_ < kFew) [[likely]] {
        const uint32_t home = homeSlot(hash, kFirstSlots);
        const uint32_t slot = (home + static_cast<uint32_t>(std::countr_zero(std::rotr(~taken_, static_cast<int>(home))))) &
                              (kFirstSlots - 1);
        taken_ |= uint64_t{1} << slot;
        pairAt_[slot] = static_cast<uint8_t>(count_);
        few_[count_] = Pair(name, value, slot);
        hashes_[count_++] = hash;
        return;
      }
      makeDense();
    }
    setDense(name, value, hash);
  }

  /// Takes over the layout of pairs in slot order, as writeSorted() gives them, in `slotCount` slots.
  void load(std::span<const Pair> pairs, uint32_t slotCount) {
    clear();
    if (slotCount == kFirstSlots && pairs.size() <= kFew) {
      for (const Pair& p : pairs) {
        taken_ |= uint64_t{1} << p.slot();
        pairAt_[p.slot()] = static_cast<uint8_t>(count_);
        few_[count_] = p;
        hashes_[count_++] = murmur3(p.name());
      }
      return;
    }
    dense_ = true;
    slots_ = slotCount;
    table_.assign(slotCount, 0);
    pairs_.assign(pairs.begin(), pairs.end());
    for (size_t i = 0; i < pairs_.size(); ++i) table_[pairs_[i].slot()] = static_cast<uint32_t>(i + 1);
  }

  uint32_t size() const noexcept { return dense_ ? static_cast<uint32_t>(pairs_.size()) : count_; }
  uint32_t slotCount() const noexcept { return slots_; }

  /// Writes the pairs in ascending slot order to `out`, which has room for size() of them.
  void writeSorted(Pair* out) {
    if (!dense_) [[likely]] {
      for (uint64_t left = taken_; left != 0; left &= left - 1) {
        std::construct_at(out++, few_[pairAt_[std::countr_zero(left)]]);
      }
      return;
    }
    std::sort(pairs_.begin(), pairs_.end(), [](const Pair& a, const Pair& b) { return a.slot() < b.slot(); });
    std::uninitialized_copy(pairs_.begin(), pairs_.end(), out);
  }

  void clear() {
    if (dense_) [[unlikely]] {
      table_.clear();
      pairs_.clear();
      slots_ = kFirstSlots;
      dense_ = false;
    }
    count_ = 0;
    taken_ = 0;
  }

 private:
  static constexpr uint32_t kFirstSlots = 64;
  static constexpr uint32_t kFew = 43;  // 64 slots grow when the 44th name comes
  static_assert(!growsBeforeInserting(kFirstSlots, kFew - 1) && growsBeforeInserting(kFirstSlots, kFew));

  void makeDense() {
    dense_ = true;
    table_.assign(kFirstSlots, 0);
    pairs_.assign(few_, few_ + count_);
    for (size_t i = 0; i < pairs_.size(); ++i) table_[pairs_[i].slot()] = static_cast<uint32_t>(i + 1);
  }

  void setDense(std::string_view name, std::string_view value, uint32_t hash) {
    uint32_t slot = homeSlot(hash, slots_);
    for (uint32_t e; (e = table_[slot]) != 0; slot = (slot + 1) & (slots_ - 1)) {
      if (pairs_[e - 1].name() == name) {
        pairs_[e - 1].setValue(value);
        return;
      }
    }
    const auto held = static_cast<uint32_t>(pairs_.size());
    if (growsBeforeInserting(slots_, held)) {
      grow();
      slot = homeSlot(hash, slots_);
      while (table_[slot] != 0) slot = (slot + 1) & (slots_ - 1);
    }
    table_[slot] = held + 1;
    pairs_.emplace_back(name, value, slot);
  }

  void grow() {
    // Every occupied slot moves to the doubled table in ascending old-slot order.
    std::vector<uint32_t> bigger(size_t{slots_} * 2, 0);
    const uint32_t mask = slots_ * 2 - 1;
    for (uint32_t old = 0; old < slots_; ++old) {
      const uint32_t e = table_[old];
      if (e == 0) continue;
      uint32_t slot = homeSlot(murmur3(pairs_[e - 1].name()), slots_ * 2);
      while (bigger[slot] != 0) slot = (slot + 1) & mask;
      bigger[slot] = e;
      pairs_[e - 1].setSlot(slot);
    }
    table_.swap(bigger);
    slots_ *= 2;
  }

  // Up to kFew pairs, in insertion order, with their hashes and the slots they take.
  Pair few_[kFew];
  uint32_t hashes_[kFew];
  uint32_t count_ = 0;
  uint64_t taken_ = 0;           // bit k: slot k holds a pair
  uint8_t pairAt_[kFirstSlots];  // for each taken slot, the index of its pair in few_
  // From the 44th name on: every pair, and the table of 1 + index into pairs_ (0: empty).
  bool dense_ = false;
  std::vector<uint32_t> table_;
  std::vector<Pair> pairs_;
  uint32_t slots_ = kFirstSlots;
};

}  // namespace tree::detail
