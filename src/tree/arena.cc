/*
 * Serves requests the inline bump path cannot, and copies small texts into chunks under one-word
 * addresses.
 */
#include "tree/arena.h"

#include <cstring>

namespace tree::detail {

char* Arena::allocateSlow(size_t size) {
  if (size > kLargest) {
    bytes_ += size + runtime::kPadding;
    return memory_->take(size + runtime::kPadding);  // a block of its own, left out of the addressed chunks
  }
  chunks_.push_back(memory_->take(kChunkSize + runtime::kPadding));
  bytes_ += kChunkSize + runtime::kPadding;
  // The block starts at offset 0; the previous chunk's unused tail is abandoned.
  used_ = size;
  return chunks_.back();
}

bool Arena::keepAddressed(std::string_view bytes, uint32_t& address) {
  // Refuses at 2^18 chunks even if the last has room, since allocate() may add another.
  if (bytes.size() > kLargest || chunks_.size() >= (size_t{1} << (kTextAddressBits - kChunkShift))) return false;
  char* to = allocate(bytes.size(), 1);
  if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
  // Chunk index 2 with offset 100 gives 2 * 16384 + 100 = 32868.
  address = static_cast<uint32_t>(((chunks_.size() - 1) << kChunkShift) | (to - chunks_.back()));
  return true;
}

}  // namespace tree::detail
