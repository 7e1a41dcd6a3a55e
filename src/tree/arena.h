#pragma once
// Bump allocation of texts and attribute pairs from fixed chunks.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/chunk_memory.h"
#include "runtime/padded.h"

namespace tree::detail {

/// Bump allocation from fixed chunks that never move or shrink. Small blocks
/// also get an address (chunk index, offset) in one word, so nodes can refer
/// to them compactly (doc/tree-layout.md). Every chunk, and every block of its
/// own, is followed by runtime::kPadding bytes that nothing is allocated in,
/// so kept texts can be read in blocks as the page is.
class Arena {
 public:
  static constexpr unsigned kChunkShift = 14;
  static constexpr size_t kChunkSize = size_t{1} << kChunkShift;
  static constexpr size_t kLargest = kChunkSize / 4;  // bigger blocks get a chunk of their own
  /// Addresses lie below 2^kTextAddressBits for kept texts (the whole word a
  /// text's ref has) and below 2^kMapAddressBits for other blocks (attribute
  /// maps, whose address word keeps its top bit for a flag).
  static constexpr unsigned kTextAddressBits = 32, kMapAddressBits = 31;
  static_assert(kMapAddressBits <= kTextAddressBits && kTextAddressBits <= 32 && kChunkShift < kMapAddressBits);

  explicit Arena(runtime::ChunkMemory& memory) : memory_(&memory) {}

  /// `size` bytes aligned to `align` (a power of two up to 16), never null.
  char* allocate(size_t size, size_t align) {
    const size_t at = (used_ + align - 1) & ~(align - 1);
    if (size > kLargest || chunks_.empty() || at + size > kChunkSize) return allocateSlow(size);
    used_ = at + size;
    return chunks_.back() + at;
  }
  /// Copies small texts into a chunk and reports their compact address; false when too big.
  bool keepAddressed(std::string_view bytes, uint32_t& address);
  /// `size` bytes as allocate() gives them, with their compact address when
  /// they are small enough for a chunk and the address stays below
  /// 2^kMapAddressBits; else kNoAddress.
  char* allocateAddressed(size_t size, size_t align, uint32_t& address) {
    char* at = allocate(size, align);
    address = size <= kLargest && chunks_.size() <= (size_t{1} << (kMapAddressBits - kChunkShift))
                  ? static_cast<uint32_t>(((chunks_.size() - 1) << kChunkShift) | (at - chunks_.back()))
                  : kNoAddress;
    return at;
  }
  static constexpr uint32_t kNoAddress = 0xFFFFFFFFu;  // past every map address
  static_assert(kNoAddress >= (uint64_t{1} << kMapAddressBits));
  const char* at(uint32_t address) const noexcept {
    return chunks_[address >> kChunkShift] + (address & (kChunkSize - 1));
  }
  size_t memoryBytes() const noexcept { return bytes_ + chunks_.capacity() * sizeof(chunks_[0]); }

 private:
  char* allocateSlow(size_t size);

  runtime::ChunkMemory* memory_;
  std::vector<char*> chunks_;  // kChunkSize each; addresses index these
  size_t used_ = 0;            // bytes used in the last chunk
  size_t bytes_ = 0;
};

}  // namespace tree::detail
