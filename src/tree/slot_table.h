#pragma once
// The slot layout of an attribute map, which is the order markup writes
// attributes in: linear probing and growth by the rules of map_block.h, written once.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tree/hash.h"
#include "tree/map_block.h"

namespace tree::detail {

/// The layout of an attribute map as names are set: the one place where
/// slots are probed and tables grow. The parser lays each element's map out
/// with it while the start tag is read, and Document::setAttribute() too. Up
/// to kFewPairs names one word marks the taken slots (a probe is a bit scan);
/// from there a full slot table takes over. The block it writes: MapBlock.
class SlotTable {
 public:
  /// A name in the table, the pair it stores and its slot.
  struct Entry {
    std::string_view name;
    Pair pair;
    uint32_t slot;
  };

  /// `name` is the text of the document's name `nameIndex`; `hash`: murmur3(name).
  /// The pair comes in its parts: made into a Pair first, it is put
  /// together in a vector register and read back apart through the stack.
  void set(std::string_view name, uint32_t nameIndex, TextRef valueRef, uint32_t hash) {
    if (!dense_) [[likely]] {
      for (uint32_t i = 0; i < count_; ++i) {
        if (hashes_[i] == hash && few_[i].name == name) {
          few_[i].pair.value = valueRef;  // a repeated name keeps its slot and takes the last value
          return;
        }
      }
      if (count_ < kFew) [[likely]] {
        const uint32_t home = homeSlot(hash, kFirstSlots);
        const uint32_t slot =
            (home + static_cast<uint32_t>(std::countr_zero(std::rotr(~taken_, static_cast<int>(home))))) &
            (kFirstSlots - 1);
        taken_ |= uint64_t{1} << slot;
        pairAt_[slot] = static_cast<uint8_t>(count_);
        // Field by field: a whole Entry made first would be built on the
        // stack and read back in wider loads than it was stored with, which
        // stalls store-to-load forwarding on every attribute of a page.
        Entry& e = few_[count_];
        e.name = name;
        e.pair.name = nameIndex;
        e.pair.value = valueRef;
        e.slot = slot;
        hashes_[count_++] = hash;
        return;
      }
      makeDense();
    }
    setDense(name, Pair{nameIndex, valueRef}, hash);
  }

  /// Takes over the layout of a map of `slots` slots: its pairs, each in its slot.
  void load(uint32_t slots, std::span<const Entry> entries) {
    clear();
    if (slots == kFirstSlots && entries.size() <= kFew) {
      for (const Entry& e : entries) {
        taken_ |= uint64_t{1} << e.slot;
        pairAt_[e.slot] = static_cast<uint8_t>(count_);
        few_[count_] = e;
        hashes_[count_++] = murmur3(e.name);
      }
      return;
    }
    dense_ = true;
    slots_ = slots;
    table_.assign(slots_, 0);
    pairs_.assign(entries.begin(), entries.end());
    for (size_t i = 0; i < pairs_.size(); ++i) table_[pairs_[i].slot] = static_cast<uint32_t>(i + 1);
  }

  uint32_t size() const noexcept { return dense_ ? static_cast<uint32_t>(pairs_.size()) : count_; }
  /// The pair of a table that holds one.
  const Pair& onlyPair() const noexcept { return dense_ ? pairs_[0].pair : few_[0].pair; }
  uint32_t slotCount() const noexcept { return slots_; }

  /// Writes the pairs in ascending slot order, and their slots, where a block
  /// of size() pairs has its places. Narrow slots are the few form's: both
  /// hold up to kFewPairs.
  void writeSorted(const MapBlock::Places& to) {
    Pair* out = to.pairs;
    if (to.narrow != nullptr) [[likely]] {
      uint8_t* slots = to.narrow;
      for (uint64_t left = taken_; left != 0; left &= left - 1) {
        const Entry& e = few_[pairAt_[std::countr_zero(left)]];
        std::construct_at(out++, e.pair);
        *slots++ = static_cast<uint8_t>(e.slot);
      }
      return;
    }
    std::sort(pairs_.begin(), pairs_.end(), [](const Entry& a, const Entry& b) { return a.slot < b.slot; });
    uint32_t* slots = to.wide;
    for (const Entry& e : pairs_) {
      std::construct_at(out++, e.pair);
      *slots++ = e.slot;
    }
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
  static constexpr uint32_t kFew = kFewPairs;

  void makeDense() {
    dense_ = true;
    table_.assign(kFirstSlots, 0);
    pairs_.assign(few_, few_ + count_);
    for (size_t i = 0; i < pairs_.size(); ++i) table_[pairs_[i].slot] = static_cast<uint32_t>(i + 1);
  }

  void setDense(std::string_view name, Pair pair, uint32_t hash) {
    uint32_t slot = homeSlot(hash, slots_);
    for (uint32_t e; (e = table_[slot]) != 0; slot = (slot + 1) & (slots_ - 1)) {
      if (pairs_[e - 1].name == name) {
        pairs_[e - 1].pair.value = pair.value;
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
    pairs_.push_back(Entry{name, pair, slot});
  }

  void grow() {
    // Every occupied slot moves to the doubled table in ascending old-slot order.
    std::vector<uint32_t> bigger(size_t{slots_} * 2, 0);
    const uint32_t mask = slots_ * 2 - 1;
    for (uint32_t old = 0; old < slots_; ++old) {
      const uint32_t e = table_[old];
      if (e == 0) continue;
      uint32_t slot = homeSlot(murmur3(pairs_[e - 1].name), slots_ * 2);
      while (bigger[slot] != 0) slot = (slot + 1) & mask;
      bigger[slot] = e;
      pairs_[e - 1].slot = slot;
    }
    table_.swap(bigger);
    slots_ *= 2;
  }

  // Up to kFew pairs, in insertion order, with their hashes and the slots they take.
  Entry few_[kFew];
  uint32_t hashes_[kFew];
  uint32_t count_ = 0;
  uint64_t taken_ = 0;           // bit k: slot k holds a pair
  uint8_t pairAt_[kFirstSlots];  // for each taken slot, the index of its pair in few_
  // From the 44th name on: every pair, and the table of 1 + index into pairs_ (0: empty).
  bool dense_ = false;
  std::vector<uint32_t> table_;
  std::vector<Entry> pairs_;
  uint32_t slots_ = kFirstSlots;
};

}  // namespace tree::detail
