#include "runtime/chunk_memory.h"

#include <algorithm>

namespace runtime {

void ChunkMemory::addBlock(size_t size) {
  // Each block is at least as big as all before it, so a tree far bigger than
  // expected still takes few of them; untouched room costs no memory.
  size_t bytes = std::max(size, nextBlock_);
  // From half a huge page on, a whole one (zeroed in one go) beats faulting
  // in the small pages one by one; the release after the parse trims it.
  if (bytes >= kHugePage / 4) bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  blocks_.emplace_back(bytes);
  next_ = blocks_.back().data();
  end_ = next_ + bytes;
  nextBlock_ = bytes * 2;
}

}  // namespace runtime
