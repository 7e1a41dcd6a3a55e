#pragma once
// A growing array in fixed chunks that never move.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "tree/chunk_memory.h"

namespace tree::detail {

/// A growing array in fixed chunks that never move: no copy on growth, so the
/// peak size is the final size and element addresses stay valid.
template <class T, unsigned kShift>
class ChunkedArray {
 public:
  static constexpr uint32_t kChunk = 1u << kShift;
  explicit ChunkedArray(ChunkMemory& memory) : memory_(&memory) {}
  ChunkedArray(ChunkedArray&& other) noexcept
      : chunks_(std::move(other.chunks_)), memory_(other.memory_), next_(other.next_), end_(other.end_),
        size_(other.size_) {
    other.chunks_.clear();
    other.next_ = other.end_ = nullptr;
    other.size_ = 0;
  }
  ChunkedArray& operator=(ChunkedArray&& other) noexcept {
    if (this != &other) {
      const ChunkedArray gone(std::move(*this));  // destroys the elements held so far as it goes
      chunks_ = std::move(other.chunks_);
      other.chunks_.clear();
      memory_ = other.memory_;
      next_ = std::exchange(other.next_, nullptr);
      end_ = std::exchange(other.end_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~ChunkedArray() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (T* chunk : chunks_) std::destroy_n(chunk, kChunk);
    }
  }

  T& operator[](uint32_t i) noexcept { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  const T& operator[](uint32_t i) const noexcept { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  uint32_t size() const noexcept { return size_; }
  /// Appends a default-initialised element; returns it and sets `index` to its index.
  T* push(uint32_t& index) {
    if (next_ == end_) [[unlikely]]
      addChunk();
    index = size_++;
    return next_++;
  }
  uint32_t append() {
    uint32_t index;
    push(index);
    return index;
  }
  size_t memoryBytes() const noexcept {
    return chunks_.size() * sizeof(T) * kChunk + chunks_.capacity() * sizeof(chunks_[0]);
  }

 private:
  [[gnu::noinline]] void addChunk() {
    T* chunk = reinterpret_cast<T*>(memory_->take(sizeof(T) * kChunk));
    std::uninitialized_default_construct_n(chunk, kChunk);
    chunks_.push_back(chunk);
    next_ = chunk;
    end_ = next_ + kChunk;
  }
  std::vector<T*> chunks_;  // kChunk elements each, in memory_
  ChunkMemory* memory_;
  T* next_ = nullptr;  // the next free element of the last chunk
  T* end_ = nullptr;
  uint32_t size_ = 0;
};

}  // namespace tree::detail
