// Every text the scans and the markup read in blocks has runtime::kPadding
// readable bytes after it: the page, the arena's kept texts, the static
// table: bytes that nothing else is placed in. Under the address sanitizer a
// read past the end of a heap block fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
// other in one block of memory: the padding after a chunk's last text, and
// after a block of its own, must hold no other text.
TEST(Padding, ArenaTextsHaveTheirPadding) {
  using tree::detail::Arena;
  runtime::ChunkMemory memory(0);
  Arena arena(memory);
  std::vector<const char*> texts, paddings;  // every text; where each padding starts
  for (size_t i = 0; i < 5 * Arena::kChunkSize; ++i) {
    uint32_t address;
    ASSERT_TRUE(arena.keepAddressed("k", address));
    const char* text = arena.at(address);
    zerosAfter(text, 1);  // under the address sanitizer, a read past the block fails
    texts.push_back(text);
    if ((address & (Arena::kChunkSize - 1)) == Arena::kChunkSize - 1) paddings.push_back(text + 1);
  }
  ASSERT_EQ(paddings.size(), 5u);
  const char* big = arena.allocate(Arena::kLargest + 1, 1);  // a block of its own
  zerosAfter(big, Arena::kLargest + 1);
  paddings.push_back(big + Arena::kLargest + 1);
  texts.push_back(big);
  texts.push_back(arena.allocate(1, 1));
  std::sort(texts.begin(), texts.end());
  for (const char* padding : paddings) {
    const auto next = std::lower_bound(texts.begin(), texts.end(), padding);
    if (next != texts.end()) {
      EXPECT_GE(*next - padding, static_cast<ptrdiff_t>(runtime::kPadding));
    }
  }
}

TEST(Padding, StaticTableHasItsPadding) {
  EXPECT_EQ(zerosAfter(html::entities::staticBytes(), html::entities::staticSize()), runtime::kPadding);
}

}  // namespace
