// The lexer's vector scans against their byte-by-byte references.

#include <gtest/gtest.h>

#include <string>

#include "tree/lexer.h"

namespace {

using tree::detail::Lexer;

// Every byte value after a name of every length across two 16-byte blocks,
// with room after it for a vector load or not: the name must end where the
// byte-wise scan ends it, and upper case must be seen wherever it stands.
TEST(Lexer, NameEndAgreesWithTheBytewiseScan) {
  for (size_t length = 1; length < 34; ++length) {
    for (int byte = 0; byte < 256; ++byte) {
      for (const size_t tail : {size_t{0}, size_t{3}, size_t{40}}) {
        for (const char* fill : {"ab", "Qb", "aB"}) {  // upper case inside the name, or only after it
          SCOPED_TRACE("length " + std::to_string(length) + ", byte " + std::to_string(byte) + ", tail " +
                       std::to_string(tail) + ", fill " + fill);
          std::string page = "<x" + std::string(length - 1, fill[0]);
          page.push_back(static_cast<char>(byte));
          page += std::string(tail, fill[1]);
          bool wantUpper = false;
          const runtime::PaddedString padded(page);
          const char* want = tree::detail::bytes::nameEndBytewise(padded.data() + 1, wantUpper);
          const Lexer lexer(padded);
          bool upper = !wantUpper;
          ASSERT_EQ(lexer.nameEnd(1, upper), static_cast<size_t>(want - padded.data()));
          ASSERT_EQ(upper, wantUpper);
        }
      }
    }
  }
}

}  // namespace
