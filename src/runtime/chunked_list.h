#pragma once
// A growing list in fixed chunks that never move.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/chunk_memory.h"

namespace runtime {

/// A growing list in fixed chunks that never move: no copy on growth, so the
/// peak size is the final size and element addresses stay valid. The tree's
/// lists of long texts and big maps, and the matcher's lists, are made of it.
template <class T, unsigned kShift>
class ChunkedList {
 public:
  static constexpr uint32_t kChunk = 1u << kShift;
  explicit ChunkedList(ChunkMemory& memory) : memory_(&memory) {}
  ChunkedList(ChunkedList&& other) noexcept
      : chunks_(std::move(other.chunks_)),
        memory_(other.memory_),
        next_(other.next_),
        end_(other.end_),
        size_(other.size_) {
    other.chunks_.clear();
    other.next_ = other.end_ = nullptr;
    other.size_ = 0;
  }
  ChunkedList& operator=(ChunkedList&& other) noexcept {
    if (this != &other) {
      const ChunkedList gone(std::move(*this));  // destroys the elements held so far as it goes
      chunks_ = std::move(other.chunks_);
      other.chunks_.clear();
      memory_ = other.memory_;
      next_ = std::exchange(other.next_, nullptr);
      end_ = std::exchange(other.end_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~ChunkedList() {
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
  /// Empties the list but keeps its chunks for what is pushed next.
  void clear() noexcept requires std::is_trivially_destructible_v<T> {
    size_ = 0;
    next_ = end_ = nullptr;
  }
  size_t memoryBytes() const noexcept {
    return chunks_.size() * sizeof(T) * kChunk + chunks_.capacity() * sizeof(chunks_[0]);
  }

 private:
  [[gnu::noinline]] void addChunk() {
    const uint32_t full = size_ >> kShift;  // chunks filled so far; one kept from before a clear() is reused
    if (full == chunks_.size()) {
      T* chunk = reinterpret_cast<T*>(memory_->take(sizeof(T) * kChunk));
      std::uninitialized_default_construct_n(chunk, kChunk);
      chunks_.push_back(chunk);
    }
    next_ = chunks_[full];
    end_ = next_ + kChunk;
  }
  std::vector<T*> chunks_;  // kChunk elements each, in memory_
  ChunkMemory* memory_;
  T* next_ = nullptr;  // the next free element of the last chunk
  T* end_ = nullptr;
  uint32_t size_ = 0;
};

}  // namespace runtime
