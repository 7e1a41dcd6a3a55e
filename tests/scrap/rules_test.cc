#include "scrap/rules.h"

#include <gtest/gtest.h>

namespace scrap {
namespace {

// Values go in by position, so the empty sixth one is contains_string and the closing braces are
// an empty content list; reordering the fields would shift them.
Descriptor seed() { return Descriptor{"test", "a", "div", "class", "css-1wvv8q", "", "href", {}}; }

TEST(Quoted, EveryByte) {
  // One table for all 256 bytes: the escapes, the hex form, and the bytes kept as they are.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    std::string want;
    switch (b) {
      case 0x07:
        want = "\\a";
        break;
      case 0x08:
        want = "\\b";
        break;
      case 0x09:
        want = "\\t";
        break;
      case 0x0A:
        want = "\\n";
        break;
      case 0x0B:
        want = "\\v";
        break;
      case 0x0C:
        want = "\\f";
        break;
      case 0x0D:
        want = "\\r";
        break;
      case 0x1B:
        want = "\\e";
        break;
      case '"':
        want = "\\\"";
        break;
      case '\'':
        want = "\\'";
        break;
      case '\\':
        want = "\\\\";
        break;
      default: {
        if (b < 0x20 || b == 0x7F) {
          const char* hex = "0123456789ABCDEF";
          // Two uppercase digits, high half first: 0x1F splits into 1 and 15, giving \x1F.
          want = std::string("\\x") + hex[b >> 4] + hex[b & 15];
        } else {
          want = std::string(1, static_cast<char>(b));
        }
      }
    }
    EXPECT_EQ(quoteText(std::string(1, static_cast<char>(b))), "\"" + want + "\"");
  }
  EXPECT_EQ(quoteText("a\"\n"), "\"a\\\"\\n\"");
  EXPECT_EQ(quoteText(""), "\"\"");
  // A zero byte inside a text is escaped like any control byte, and the bytes after it stay.
  EXPECT_EQ(quoteText(std::string_view("\x1F\x00z\x7F", 4)), "\"\\x1F\\x00z\\x7F\"");
  // Without the length, the zero would end the literal at once and the text would be empty.
  EXPECT_EQ(quoteText(std::string("\0", 1)), "\"\\x00\"");
  // Bytes from 0x80 up stay unescaped, so the UTF-8 letter comes through whole.
  EXPECT_EQ(quoteText("Zürich"), "\"Zürich\"");
}

TEST(Render, Containers) {
  Entry empty;
  EXPECT_EQ(renderEntry(empty), "(desc: @[])");

  Entry one;
  appendRule(one, seed());
  EXPECT_EQ(renderEntry(one),
            "(desc: @[(name: \"test\", html_tag: \"a\", html_context_tag: \"div\", html_context_attrs: \"class\", "
            "html_context_key: \"css-1wvv8q\", contains_string: \"\", aattrs: \"href\", content: @[])])");

  Entry two = one;
  two.desc[0].content = {"x", "y"};
  // The apostrophe and the tab check that names and content items are escaped too.
  Descriptor second{"n'2", "p", "", "", "", "Fr.", "", {"a\tb"}};
  appendRule(two, second);
  EXPECT_EQ(renderEntry(two),
            "(desc: @[(name: \"test\", html_tag: \"a\", html_context_tag: \"div\", html_context_attrs: \"class\", "
            "html_context_key: \"css-1wvv8q\", contains_string: \"\", aattrs: \"href\", content: @[\"x\", \"y\"]), "
            "(name: \"n\\'2\", html_tag: \"p\", html_context_tag: \"\", html_context_attrs: \"\", "
            "html_context_key: \"\", contains_string: \"Fr.\", aattrs: \"\", content: @[\"a\\tb\"])])");
  EXPECT_EQ(renderTexts({}), "@[]");
}

// The final line after a rule found many values: many short ones (each
// shorter than the quotes and separator it gets), long ones, and ones whose
// quoted form is longer than themselves, in lists of every size up to a few
// hundred, against the line put together piece by piece.
TEST(Render, ManyShortAndLongValues) {
  const std::string head =
      "(desc: @[(name: \"test\", html_tag: \"a\", html_context_tag: \"div\", html_context_attrs: \"class\", "
      "html_context_key: \"css-1wvv8q\", contains_string: \"\", aattrs: \"href\", content: @[";
  struct Case {
    const char* name;
    std::string value, quoted;
  };
  const Case cases[] = {
      {"empty", "", "\"\""},
      {"one byte", "w", "\"w\""},
      {"four bytes", "/a/b", "\"/a/b\""},
      {"long", std::string(5000, 'h'), "\"" + std::string(5000, 'h') + "\""},
      {"escaped", std::string(300, '\x01'),
       [] {
         std::string q = "\"";
         for (int i = 0; i < 300; ++i) q += "\\x01";
         return q + "\"";
       }()},
  };
  for (const Case& c : cases) {
    for (const size_t count : {1, 2, 99, 100, 101, 400}) {
      SCOPED_TRACE(std::string(c.name) + " x " + std::to_string(count));
      Entry entry;
      appendRule(entry, seed());
      std::string want = head;
      for (size_t i = 0; i < count; ++i) {
        entry.desc[0].content.push_back(c.value);
        want += (i > 0 ? ", " : "") + c.quoted;
      }
      EXPECT_EQ(renderEntry(entry), want + "])])");
    }
  }
}

}  // namespace
}  // namespace scrap
