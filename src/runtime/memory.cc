#include "runtime/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace runtime {

namespace {

bool mapped(size_t size, Pages pages) noexcept { return pages == Pages::Huge && size >= kMappedBlock; }

}  // namespace

void preferHugePages(const void* data, size_t size) noexcept {
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t from = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  const uintptr_t to = (start + size) & ~uintptr_t{kHugePage - 1};
  // Advice the kernel may not take (no huge pages here): nothing changes then.
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void releasePages(char* from, char* to) noexcept {
  const uintptr_t start = (reinterpret_cast<uintptr_t>(from) + 4095) & ~uintptr_t{4095};
  const uintptr_t end = reinterpret_cast<uintptr_t>(to) & ~uintptr_t{4095};
  if (start < end) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

Block::Block(size_t size, Pages pages) : size_(size) {
  if (size == 0) return;
  if (!mapped(size, pages)) {
    data_ = new char[size];
    return;
  }
  mapped_ = true;
  // One huge page more than asked, so the block can start on a huge-page boundary.
  const size_t length = size + kHugePage;
  void* at = MAP_FAILED;
  while ((at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) == MAP_FAILED) {
    // As operator new does: the new-handler may free memory or end the run.
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
  const auto start = reinterpret_cast<uintptr_t>(at);
  const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  const uintptr_t end = start + length;
  const uintptr_t used = (aligned + size + 4095) & ~uintptr_t{4095};
  if (aligned > start) ::munmap(at, aligned - start);
  if (end > used) ::munmap(reinterpret_cast<void*>(used), end - used);
  data_ = reinterpret_cast<char*>(aligned);
  preferHugePages(data_, size);
}

Block& Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void Block::release() noexcept {
  if (data_ != nullptr) {
    if (mapped_) {
      ::munmap(data_, (size_ + 4095) & ~size_t{4095});
    } else {
      delete[] data_;
    }
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

}  // namespace runtime
