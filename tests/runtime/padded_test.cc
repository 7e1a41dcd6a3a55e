// A padded string filled through its room, as a body is read: the bytes as
// written, the zero padding after them at every step, and under the address
// sanitizer a read past the padding caught however much room is left.

#include "runtime/padded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool zeroPadded(const runtime::PaddedString& s) {
  for (size_t i = 0; i < runtime::kPadding; ++i) {
    if (static_cast<const volatile char*>(s.data())[s.size() + i] != 0) return false;
  }
  return true;
}

TEST(PaddedString, RoomFilledInPiecesHoldsWhatWasWritten) {
  struct Case {
    const char* name;
    std::string prefix;
    size_t reserved;
    std::vector<size_t> pieces;  // each at most the room offered
  };
  const Case cases[] = {
      {"into reserved room", "", 100'000, {1, 4000, 16384, 79'615}},
      {"past the room, which doubles", "ab", 10, {8, 1, 70'000, 200'000, 1}},
      {"nothing reserved", "", 0, {1, 65'535, 65'536, 3}},
      {"empty pieces", "x", 5, {0, 3, 0}},
  };
  uint32_t next = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::PaddedString s = c.prefix;
    std::string want = c.prefix;
    s.reserve(c.prefix.size() + c.reserved);
    for (size_t piece : c.pieces) {
      size_t room = 0;
      char* into = s.room(room);
      ASSERT_GT(room, 0u);
      const size_t n = std::min(piece, room);
      for (size_t i = 0; i < n; ++i) {
        next = next * 1103515245u + 12345u;
        into[i] = static_cast<char>(next >> 24);
      }
      want.append(into, n);
      s.grew(n);
      ASSERT_TRUE(s == want);
      ASSERT_TRUE(zeroPadded(s));
    }
    const char* before = s.data();
    const runtime::PaddedString moved = std::move(s);
    EXPECT_EQ(moved.data(), before);
    EXPECT_TRUE(zeroPadded(moved));
  }
  runtime::PaddedString cleared = "some bytes";
  cleared.clear();
  EXPECT_EQ(cleared.size(), 0u);
  EXPECT_TRUE(zeroPadded(cleared));
}

// Appending makes its own room: pieces beyond what is free, none reserved.
TEST(PaddedString, AppendedPiecesMakeTheirRoom) {
  runtime::PaddedString s;
  std::string want;
  for (size_t n : {size_t{0}, size_t{1}, size_t{70'000}, size_t{3}, size_t{300'000}}) {
    const std::string piece(n, static_cast<char>('a' + want.size() % 26));
    s.append(piece.data(), piece.size());
    want += piece;
    ASSERT_TRUE(s == want);
    ASSERT_TRUE(zeroPadded(s));
  }
}

TEST(PaddedStringDeathTest, AReadPastThePaddingIsCaught) {
#if defined(SCRAP_ASAN)
  runtime::PaddedString s;
  s.reserve(100'000);
  size_t room = 0;
  s.room(room)[0] = 'x';
  s.grew(1);
  EXPECT_EQ(static_cast<const volatile char*>(s.data())[runtime::kPadding], 0);  // the padding's last byte
  EXPECT_DEATH(static_cast<void>(static_cast<const volatile char*>(s.data())[1 + runtime::kPadding]), "poison");
#else
  GTEST_SKIP() << "needs the address sanitizer";
#endif
}

}  // namespace
