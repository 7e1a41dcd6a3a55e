#pragma once
// Large blocks that growing stores take their chunks from.

#include <cstddef>
#include <vector>

#include "runtime/memory.h"

namespace runtime {

/// Where chunks come from: a few large blocks, the first sized from what the
/// owner expects (a document: from its page), so a big store is mapped in a
/// handful of blocks (huge pages where the system has them) rather than page
/// by page from the heap. Chunks are never given back singly; the blocks go
/// with their owner.
class ChunkMemory {
 public:
  /// `expected`: the bytes the stores will likely need.
  explicit ChunkMemory(size_t expected) : nextBlock_(expected < kSmallest ? kSmallest : expected) {}
  /// `size` bytes aligned to 64, never null.
  char* take(size_t size) {
    size = (size + 63) & ~size_t{63};
    if (static_cast<size_t>(end_ - next_) < size) [[unlikely]]
      addBlock(size);
    char* at = next_;
    next_ += size;
    return at;
  }
  /// Gives back the pages of the last block that no chunk has taken yet.
  void releaseUnused() noexcept { releasePages(next_, end_); }

 private:
  static constexpr size_t kSmallest = size_t{64} << 10;
  static constexpr size_t kHugeBlock = 2 * kHugePage;  // from here on a block takes huge pages
  void addBlock(size_t size);

  std::vector<Block> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t nextBlock_;
};

}  // namespace runtime
