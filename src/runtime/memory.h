#pragma once
// Memory that is written once and kept whole: the tree's chunks and the
// blocks of a body of unknown length. Large blocks on huge pages are mapped on
// their own, so that they can be backed by huge pages (one fault and one
// zeroing per 2 MiB instead of one per 4 KiB page) and go back to the system
// the moment they are released. Blocks on small pages come from the heap,
// whatever their size: it hands the pages a block touched to the next block,
// where a mapping of its own would fault every page in again.

#include <cstddef>

namespace runtime {

/// From this size on a block on huge pages is a mapping of its own; smaller ones come from the heap.
inline constexpr size_t kMappedBlock = size_t{1} << 20;
/// The huge page size of x86-64 and of most arm64 systems.
inline constexpr size_t kHugePage = size_t{2} << 20;

/// Asks the kernel to back the 2 MiB-aligned part of the range with huge pages.
/// Only advice: the range's contents and its owner stay as they are.
void preferHugePages(const void* data, size_t size) noexcept;

/// Gives the whole pages of a range back to the system while keeping the
/// range mapped: they read as zeros and are mapped afresh when touched. For
/// the unused tail of a block whose first touch brought in a whole huge page.
void releasePages(char* from, char* to) noexcept;

/// How a block is backed: huge pages where the system has them, or small
/// pages only (for a block its owner may fill only in part: each huge page is
/// zeroed and counted whole at its first touch).
enum class Pages { Small, Huge };

/// Uninitialised memory owned by one holder. A refused mapping is memory
/// exhaustion, reported as the allocator reports it.
class Block {
 public:
  Block() = default;
  explicit Block(size_t size, Pages pages = Pages::Huge);
  ~Block() { release(); }
  Block(Block&& other) noexcept : data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  Block& operator=(Block&& other) noexcept;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  char* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  /// Gives the memory back now; the block is then empty.
  void release() noexcept;

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;  // a mapping of its own, else from the heap
};

}  // namespace runtime
