#include "runtime/chunk_memory.h"

#include <algorithm>

namespace runtime {

void ChunkMemory::addBlock(size_t size) {
  // Each block is at least as big as all before it, so a tree far bigger than
  // expected still takes few of them; untouched room costs no memory.
  size_t bytes = std::max(size, nextBlock_);
  // A block of two huge pages or more is filled far enough that whole huge
  // pages (one fault and one zeroing each) beat faulting in the small pages
  // one by one: at most its last huge page is touched but not filled, and the
  // release after the parse trims that. A smaller block, as for a page under
  // a megabyte, keeps small pages, so it pays only for the pages it fills.
  const bool huge = bytes >= kHugeBlock;
  if (huge) bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  blocks_.emplace_back(bytes, huge ? Pages::Huge : Pages::Small);
  next_ = blocks_.back().data();
  end_ = next_ + bytes;
  nextBlock_ = bytes * 2;
}

}  // namespace runtime
