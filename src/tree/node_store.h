#pragma once
// The document's node store: nodes of a few sizes, numbered without gaps.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/chunk_memory.h"

namespace tree::detail {

/// Nodes of up to kLongest 32-bit units each, in fixed chunks that never
/// move, numbered by their first unit with no gap: the node made after a node
/// of n units is numbered n more, and each lies whole in one chunk
/// (doc/tree-layout.md, "How the next id follows").
template <unsigned kShift, uint32_t kLongest>
class NodeStore {
 public:
  static constexpr uint32_t kChunk = 1u << kShift;
  static_assert(kLongest >= 1 && kLongest <= kChunk);
  /// Bytes of a chunk, with room for the longest node that starts at its last
  /// unit, rounded up as the memory hands chunks out.
  static constexpr size_t kChunkBytes = ((kChunk + kLongest - 1) * sizeof(uint32_t) + 63) & ~size_t{63};

  explicit NodeStore(runtime::ChunkMemory& memory) : memory_(&memory) {}
  // The chunks belong to the memory: a move hands over what the store points at.
  NodeStore(NodeStore&& other) noexcept { *this = std::move(other); }
  NodeStore& operator=(NodeStore&& other) noexcept {
    chunks_ = std::exchange(other.chunks_, {});
    memory_ = other.memory_;
    next_ = std::exchange(other.next_, nullptr);
    size_ = std::exchange(other.size_, 0);
    end_ = std::exchange(other.end_, 0);
    return *this;
  }

  /// The first unit of the node numbered `id`, 4-byte aligned.
  void* at(uint32_t id) const noexcept { return chunks_[id >> kShift] + (id & (kChunk - 1)); }
  /// The number of the next node made.
  uint32_t size() const noexcept { return size_; }
  /// Room for a node of `units` (at most kLongest) numbered size(); returns its first unit.
  void* push(uint32_t units) {
    if (size_ >= end_) [[unlikely]]
      addChunk();
    size_ += units;
    uint32_t* at = next_;
    next_ += units;
    return at;
  }
  size_t memoryBytes() const noexcept { return chunks_.size() * kChunkBytes + chunks_.capacity() * sizeof(chunks_[0]); }

 private:
  [[gnu::noinline]] void addChunk() {
    // The last node may have run on past the chunk's end: the next starts as far in.
    chunks_.push_back(reinterpret_cast<uint32_t*>(memory_->take(kChunkBytes)));
    next_ = chunks_.back() + (size_ - end_);
    end_ += kChunk;
  }
  std::vector<uint32_t*> chunks_;  // in memory_
  runtime::ChunkMemory* memory_ = nullptr;
  uint32_t* next_ = nullptr;  // where the next node goes
  uint32_t size_ = 0;
  uint32_t end_ = 0;  // the number past the last chunk's units
};

}  // namespace tree::detail
