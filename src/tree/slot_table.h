#pragma once
// The slot layout of an attribute map, which is the order markup writes
// attributes in: linear probing and growth by the rules of attribute_map.h, written once.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tree/attribute_map.h"
#include "tree/document.h"  // AttributeMap::name()
#include "tree/hash.h"

namespace tree::detail {

/// The layout of an attribute map as names are set: the one place where
/// slots are probed and tables grow (homeSlot(), growsBeforeInserting()). The parser lays each
/// element's map out with it while the start tag is read, and
/// Document::setAttribute() with it too. Up to the 43 names that 64 slots hold before they grow, one
/// word marks the taken slots, so a probe is a bit scan and the slots come out
/// in order by walking the set bits; from the 44th name on a full slot table takes over.
class SlotTable {
 public:
  using Pair = AttributeMap::Pair;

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

  /// Takes over the layout of a map.
  void load(const AttributeMap& map) {
    clear();
    if (map.slotCount() == kFirstSlots && map.size() <= kFew) {
      for (uint32_t i = 0; i < map.size(); ++i) {
        const uint32_t slot = map.slot(i);
        taken_ |= uint64_t{1} << slot;
        pairAt_[slot] = static_cast<uint8_t>(count_);
        few_[count_] = Entry{map.name(i), map.packed()[i], slot};
        hashes_[count_++] = murmur3(map.name(i));
      }
      return;
    }
    dense_ = true;
    slots_ = map.slotCount();
    table_.assign(slots_, 0);
    pairs_.clear();
    for (uint32_t i = 0; i < map.size(); ++i) {
      pairs_.push_back(Entry{map.name(i), map.packed()[i], map.slot(i)});
      table_[map.slot(i)] = i + 1;
    }
  }

  uint32_t size() const noexcept { return dense_ ? static_cast<uint32_t>(pairs_.size()) : count_; }
  /// The pair of a table that holds one.
  const Pair& onlyPair() const noexcept { return dense_ ? pairs_[0].pair : few_[0].pair; }
  uint32_t slotCount() const noexcept { return slots_; }

  /// Writes the pairs in ascending slot order to `out`, and their slots just
  /// before it, as AttributeMap::startBlock() lays a block out.
  void writeSorted(AttributeMap::Pair* out) {
    if (!dense_) [[likely]] {
      auto* slots = reinterpret_cast<uint8_t*>(out) - count_;
      for (uint64_t left = taken_; left != 0; left &= left - 1) {
        const Entry& e = few_[pairAt_[std::countr_zero(left)]];
        std::construct_at(out++, e.pair);
        *slots++ = static_cast<uint8_t>(e.slot);
      }
      return;
    }
    std::sort(pairs_.begin(), pairs_.end(), [](const Entry& a, const Entry& b) { return a.slot < b.slot; });
    auto* slots = reinterpret_cast<uint32_t*>(out) - pairs_.size();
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
  static_assert(!growsBeforeInserting(kFirstSlots, kFew - 1) && growsBeforeInserting(kFirstSlots, kFew));

  /// A name in the table, the pair it stores and its slot.
  struct Entry {
    std::string_view name;
    Pair pair;
    uint32_t slot;
  };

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
