// Every text the scans and the markup read in blocks has runtime::kPadding
// readable bytes after it: the page, the arena's kept texts, the static
// table. The padding of each must be there and hold zeros: fresh memory, that
// nothing else was placed in.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "html/entities.h"
#include "html/parse.h"
#include "runtime/chunk_memory.h"
#include "runtime/padded.h"
#include "tree/arena.h"

namespace {

/// Reads the padding after [data, data + size) byte by byte; returns how many were zero.
size_t zerosAfter(const char* data, size_t size) {
  size_t zeros = 0;
  for (size_t i = 0; i < runtime::kPadding; ++i) zeros += static_cast<const volatile char*>(data)[size + i] == 0;
  return zeros;
}

TEST(Padding, PaddedStringsAreFollowedByZerosThatStayPut) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{100}}) {
    runtime::PaddedString page;
    page.reserve(size);  // as the client reads a body: into the room, not copied
    const char* before = page.data();
    if (size > 0) {
      size_t room = 0;
      std::memset(page.room(room), 'x', size);
      page.grew(size);
    }
    EXPECT_EQ(page.data(), before);
    EXPECT_EQ(page.view(), std::string(size, 'x'));
    EXPECT_EQ(zerosAfter(page.data(), page.size()), runtime::kPadding);
    const runtime::PaddedString moved(std::move(page));
    EXPECT_EQ(moved.data(), before);  // views into the bytes survive a move
  }
}

// One-byte texts fill every chunk to its last byte, and chunks follow each
// other in one block of memory: the padding must lie in the chunk. Fresh
// memory is zero, so a chunk's last text is followed by zeros, not by the next
// chunk's texts.
TEST(Padding, ArenaTextsHaveTheirPadding) {
  using tree::detail::Arena;
  runtime::ChunkMemory memory(0);
  Arena arena(memory);
  for (size_t i = 0; i < 5 * Arena::kChunkSize; ++i) {
    uint32_t address;
    ASSERT_TRUE(arena.keepAddressed("k", address));
    const size_t zeros = zerosAfter(arena.at(address), 1);
    if ((address & (Arena::kChunkSize - 1)) == Arena::kChunkSize - 1) {
      ASSERT_EQ(zeros, runtime::kPadding) << i;
    }
  }
  const char* big = arena.allocate(Arena::kLargest + 1, 1);  // a block of its own
  EXPECT_EQ(zerosAfter(big, Arena::kLargest + 1), runtime::kPadding);
}

TEST(Padding, StaticTableHasItsPadding) {
  EXPECT_EQ(zerosAfter(html::entities::staticBytes(), html::entities::staticSize()), runtime::kPadding);
}

}  // namespace
