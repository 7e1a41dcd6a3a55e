// The lexer's vector scans against their byte-by-byte references.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree/lexer.h"

namespace {

using tree::detail::Lexer;
namespace bytes = tree::detail::bytes;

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

// Pages that put each byte a scan may stop at, or must pass over, at every
// offset of three blocks, and at the page's end or before more filler, after
// runs of what each scan passes over.
std::vector<std::string> awkwardPages() {
  constexpr std::string_view kAwkward[] = {"<", "&", "\r", "\n", std::string_view("\0", 1), "\"", "'", "/", "=",
                                           " ", "\t", ">", "\x80", "\xC3", "\xFF", "A", "a"};
  constexpr std::string_view kFills[] = {"a", "Q", " ", "\r\n", "x", "x ", "a-", " /"};
  std::vector<std::string> pages;
  for (std::string_view fill : kFills) {
    for (std::string_view awkward : kAwkward) {
      for (size_t at = 0; at < 48; ++at) {
        for (const size_t tail : {size_t{0}, size_t{1}, size_t{17}}) {
          std::string page;
          while (page.size() < at) page += fill;
          page.resize(at);
          page += awkward;
          while (page.size() < at + 1 + tail) page += fill;
          page.resize(at + 1 + tail);
          pages.push_back(page);
        }
      }
    }
  }
  return pages;
}

// Each scan the lexer runs against its byte-wise twin, from every start in
// the first block and a half, on every awkward page.
TEST(Lexer, ScansAgreeWithTheirBytewiseTwins) {
  for (const std::string& text : awkwardPages()) {
    const runtime::PaddedString page(text);
    const char* end = page.data() + page.size();
    for (size_t from = 0; from < 24 && from <= page.size(); ++from) {
      SCOPED_TRACE(testing::PrintToString(text) + " from " + std::to_string(from));
      const char* p = page.data() + from;
      ASSERT_EQ((bytes::seek<'<', '&', '\r'>(p, end)), (bytes::seekBytewise<'<', '&', '\r'>(p, end)));
      ASSERT_EQ((bytes::seek<'<', '&'>(p, end)), (bytes::seekBytewise<'<', '&'>(p, end)));
      ASSERT_EQ((bytes::seek<'>'>(p, end)), (bytes::seekBytewise<'>'>(p, end)));
      bool got = false, want = true;
      ASSERT_EQ(Lexer::textEnd(p, end, got), Lexer::textEndBytewise(p, end, want));
      ASSERT_EQ(got, want);
      got = false, want = true;
      ASSERT_EQ(bytes::spaceEnd(p, got), bytes::spaceEndBytewise(p, want));
      ASSERT_EQ(got, want);
      for (const char quote : {'"', '\''}) {
        got = true, want = true;
        ASSERT_EQ(bytes::quoteEnd(p, end, quote, got), bytes::quoteEndBytewise(p, end, quote, want));
        ASSERT_EQ(got, want);
      }
      if (bytes::is(static_cast<unsigned char>(*p), bytes::kNameStart)) {
        got = false, want = true;
        ASSERT_EQ(bytes::nameEnd(p, got), bytes::nameEndBytewise(p, want));
        ASSERT_EQ(got, want);
      }
    }
  }
}

}  // namespace
