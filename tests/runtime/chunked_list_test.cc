#include "runtime/chunked_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/chunk_memory.h"

namespace {

// Small chunks, so a few hundred elements cross many chunk ends.
using List = runtime::ChunkedList<uint32_t, 4>;

void fill(List& list, uint32_t count, uint32_t base) {
  const uint32_t held = list.size();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = 0;
    *list.push(index) = base + i;
    ASSERT_EQ(index, held + i);
  }
}

TEST(ChunkedList, ElementsStayWhereTheyWereAsTheListGrows) {
  runtime::ChunkMemory memory(0);
  List list(memory);
  fill(list, 3, 0);
  const uint32_t* first = &list[0];
  fill(list, 300, 0);
  EXPECT_EQ(&list[0], first);
  EXPECT_EQ(list.size(), 303u);
  EXPECT_EQ(list[2], 2u);
  EXPECT_EQ(list[302], 299u);
}

// The matcher empties its lists for every rule: what comes after a clear()
// lands in the chunks already taken, in order, and takes no more memory.
TEST(ChunkedList, ClearKeepsTheChunksForWhatComesNext) {
  runtime::ChunkMemory memory(0);
  List list(memory);
  fill(list, 100, 0);
  const size_t bytes = list.memoryBytes();
  std::vector<const uint32_t*> at;
  for (uint32_t i = 0; i < 100; ++i) at.push_back(&list[i]);
  for (const uint32_t count : {0u, 1u, 16u, 17u, 100u}) {
    SCOPED_TRACE(count);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    fill(list, count, 1000);
    EXPECT_EQ(list.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(list[i], 1000 + i);
      EXPECT_EQ(&list[i], at[i]);
    }
    EXPECT_EQ(list.memoryBytes(), bytes);
  }
  list.clear();
  fill(list, 113, 0);  // past the seven kept chunks: one more is taken
  EXPECT_GT(list.memoryBytes(), bytes);
  EXPECT_EQ(list[112], 112u);
}

}  // namespace
