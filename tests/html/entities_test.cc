// The generated table of named references.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "html/entities.h"
#include "html/lexer.h"

namespace {

TEST(Entities, KnownNames) {
  struct Case {
    std::string_view name, bytes;
  };
  constexpr Case kCases[] = {
      {"amp", "&"},
      {"lt", "<"},
      {"quot", "\""},
      {"apos", "'"},
      {"AMP", "&"},
      {"nbsp", "\xC2\xA0"},
      {"copy", "\xC2\xA9"},
      {"ndash", "\xE2\x80\x93"},
      {"rsquo", "\xE2\x80\x99"},
      {"sup2", "\xC2\xB2"},
      {"frac12", "\xC2\xBD"},
      {"Afr", "\xF0\x9D\x94\x84"},
      {"zwnj", "\xE2\x80\x8C"},
      {"Tab", "\t"},
      {"NewLine", "\n"},
      {"CounterClockwiseContourIntegral", "\xE2\x88\xB3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html::entities::lookup(c.name), c.bytes);
  }
}

TEST(Entities, UnknownNames) {
  // Names of two code points are left out, and so is everything not spelled exactly.
  for (std::string_view name : {"", "nosuchname", "Amp", "am", "amp;", "ampx", "acE", "NotEqualTilde", "nbs",
                                "CounterClockwiseContourIntegralX"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(html::entities::lookup(name).empty());
  }
}

TEST(Entities, TableSizeAndStaticBytes) {
  EXPECT_EQ(html::entities::count(), 2032u);  // Python 3.11's list: one code point each, written with ";"
  const std::string_view nbsp = html::entities::lookup("nbsp");
  EXPECT_GE(nbsp.data(), html::entities::staticBytes());
  EXPECT_LE(nbsp.data() + nbsp.size(), html::entities::staticBytes() + html::entities::staticSize());
  EXPECT_EQ(html::entities::codePoint(0), std::string_view("\0", 1));
  EXPECT_EQ(html::entities::codePoint('A'), "A");
}

// Numeric references below 0x10000 take their bytes from the static table:
// every code point there must read as the encoder writes it, inside the
// static bytes; greater ones are not in it.
TEST(Entities, CodePointsInTheStaticTable) {
  for (uint32_t code = 0; code < 0x10000; ++code) {
    char want[6];
    const std::string_view bytes = html::entities::codePoint(code);
    ASSERT_EQ(bytes, std::string_view(want, html::detail::utf8(code, want))) << code;
    ASSERT_GE(bytes.data(), html::entities::staticBytes());
    ASSERT_LE(bytes.data() + bytes.size(), html::entities::staticBytes() + html::entities::staticSize());
  }
  for (const uint32_t code : {0x10000u, 0x1F600u, 0x7FFFFFFFu}) EXPECT_TRUE(html::entities::codePoint(code).empty());
}

TEST(Entities, LineAndIndent) {
  EXPECT_EQ(html::entities::lineAndIndent(' ', 0), "\n");
  EXPECT_EQ(html::entities::lineAndIndent(' ', 127), "\n" + std::string(127, ' '));
  EXPECT_EQ(html::entities::lineAndIndent('\t', 63), "\n" + std::string(63, '\t'));
  EXPECT_TRUE(html::entities::lineAndIndent(' ', 128).empty());
  EXPECT_TRUE(html::entities::lineAndIndent('\t', 64).empty());
  EXPECT_TRUE(html::entities::lineAndIndent('\n', 1).empty());
}

}  // namespace
