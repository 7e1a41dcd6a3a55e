// The lexer's vector scans against their byte-by-byte references.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "html/lexer.h"

namespace {

using html::detail::Lexer;
namespace bytes = html::detail::bytes;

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
          const char* want = html::detail::bytes::nameEndBytewise(padded.data() + 1, wantUpper);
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
  constexpr std::string_view kAwkward[] = {
      "<", "&", "\r", "\n", std::string_view("\0", 1), "\"", "'", "/", "=", " ", "\t", "\x0B", "\x0C", ">", "\x80",
      "\xC3", "\xFF", "A",  "a"};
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
      ASSERT_EQ((bytes::seek<'<', '&', '\r'>(p)), (bytes::seekBytewise<'<', '&', '\r'>(p)));
      ASSERT_EQ((bytes::seek<'&', ' ', '\t', '\r', '\n', '"', '\''>(p)),
                (bytes::seekBytewise<'&', ' ', '\t', '\r', '\n', '"', '\''>(p)));
      ASSERT_EQ((bytes::seek<'>'>(p)), (bytes::seekBytewise<'>'>(p)));
      // The copying seek, with room for all of the page, for part of a
      // block or a few blocks, and for none.
      for (const size_t room :
           {size_t{0}, size_t{1}, size_t{5}, size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{99}}) {
        std::string vector(room, '?'), bytewise(room, '?');
        char* v = vector.data();
        char* b = bytewise.data();
        ASSERT_EQ((bytes::copySeek<'\r', '<', '&'>(p, end, v, vector.data() + room)),
                  (bytes::copySeekBytewise<'\r', '<', '&'>(p, end, b, bytewise.data() + room)));
        ASSERT_EQ(v - vector.data(), b - bytewise.data()) << "room " << room;
        vector.resize(static_cast<size_t>(v - vector.data()));  // the vector copy may write past its cursor
        bytewise.resize(vector.size());
        ASSERT_EQ(vector, bytewise);
      }
      bool got = false, want = true;
      ASSERT_EQ(bytes::spaceEnd(p, got), bytes::spaceEndBytewise(p, want));
      ASSERT_EQ(got, want);
      for (const char quote : {'"', '\''}) {
        got = true, want = true;
        ASSERT_EQ(bytes::quoteEnd(p, quote, got), bytes::quoteEndBytewise(p, quote, want));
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

// The obvious reading of character data from `from`: up to the next "<",
// "&" or zero byte, CR LF and lone CR as LF.
std::string foldedModel(std::string_view page, size_t from, size_t& end) {
  std::string out;
  size_t p = from;
  for (; p < page.size() && page[p] != '<' && page[p] != '&' && page[p] != '\0'; ++p) {
    if (page[p] != '\r') {
      out += page[p];
    } else if (p + 1 == page.size() || page[p + 1] != '\n') {
      out += '\n';
    }
  }
  end = p;
  return out;
}

// Character data with CRs, from every start of the awkward pages and on long
// runs of short lines (the room for the folded text grows while it is read),
// against the model: where it ends and what it holds. The same for a range
// known to end (white space, comments).
TEST(Lexer, FoldedTextAgreesWithTheModel) {
  std::vector<std::string> pages = awkwardPages();
  for (size_t lines = 1; lines < 400; lines = lines * 3 + 1) {
    for (std::string_view line : {"ab\r\n", "\r", "abcdefghijklmnopq\r\n\r", "\n\r"}) {
      std::string page;
      for (size_t i = 0; i < lines; ++i) page += line;
      for (std::string_view end : {"", "<", "&x", "\r"}) pages.push_back(page + std::string(end));
    }
  }
  for (const std::string& text : pages) {
    const runtime::PaddedString page(text);
    for (size_t from = 0; from < 24 && from <= page.size(); ++from) {
      SCOPED_TRACE(testing::PrintToString(text) + " from " + std::to_string(from));
      Lexer lexer(page);
      const size_t stop = lexer.textStop(from);
      size_t wantEnd;
      const std::string want = foldedModel(text, from, wantEnd);
      if (stop == page.size() || text[stop] != '\r') {
        ASSERT_EQ(stop, wantEnd);
        ASSERT_EQ(text.substr(from, stop - from), want);
        continue;
      }
      size_t end = 0;
      ASSERT_EQ(lexer.foldText(from, stop, end), want);
      ASSERT_EQ(end, wantEnd);
      ASSERT_EQ(lexer.lineFeeds(from, wantEnd), want);
    }
  }
}

// The folded text is copied into room that is made before each run and
// grows as it fills: a CR, each becoming an LF, at every distance from the
// end of that room, for the first room (runs of every length after one CR)
// and for rooms grown from it (many CRs at one spacing), folded twice by one
// lexer so the second fold starts in the room the first one left, against
// the model.
TEST(Lexer, CrAtEveryDistanceFromTheEndOfTheFoldsRoom) {
  std::vector<std::string> pages;
  for (const size_t before : {0, 1, 17, 100}) {
    for (std::string_view tail : {"cccccccccc", "\r\r\r", "\r\n<", ""}) {
      for (size_t run = 0; run < 600; ++run) {
        pages.push_back(std::string(before, 'a') + "\r" + std::string(run, 'b') + "\r" + std::string(tail));
      }
      for (size_t spacing = 56; spacing < 140; ++spacing) {
        std::string page(before, 'a');
        for (int i = 0; i < 40; ++i) page += "\r" + std::string(spacing, 'b');
        pages.push_back(page + "\r" + std::string(tail));
      }
    }
  }
  for (const std::string& text : pages) {
    const runtime::PaddedString page(text);
    Lexer lexer(page);
    for (const size_t from : {size_t{0}, std::min<size_t>(1, text.size())}) {
      SCOPED_TRACE(testing::PrintToString(text) + " from " + std::to_string(from));
      size_t wantEnd;
      const std::string want = foldedModel(text, from, wantEnd);
      const size_t stop = lexer.textStop(from);
      ASSERT_EQ(text[stop], '\r');
      size_t end = 0;
      ASSERT_EQ(lexer.foldText(from, stop, end), want);
      ASSERT_EQ(end, wantEnd);
    }
  }
}

/// `key`, then `key` with every byte value but the ";" that would end it at
/// each of its places.
void addWithEveryByteEverywhere(std::vector<std::string>& keys, const std::string& key) {
  keys.push_back(key);
  for (size_t at = 0; at < key.size(); ++at) {
    for (int byte = 1; byte < 256; ++byte) {
      if (byte == ';') continue;
      std::string changed = key;
      changed[at] = static_cast<char>(byte);
      keys.push_back(changed);
    }
  }
}

// The short numeric references read from their eight bytes against the
// lexer's reading of the page: every byte value at every place of keys of
// every length, among digits of each kind, must be a number exactly when the
// lexer reads one that ends at the ";", and the same number, whatever page
// bytes follow the ";" in the word.
TEST(Lexer, ShortNumbersAgreeWithTheReferenceReader) {
  std::vector<std::string> keys;
  for (const std::string_view start : {"#", "#x"}) {
    for (std::string_view fill : {"0", "9", "7a", "F", "1fA", "d0e9"}) {
      for (size_t length = start.size(); length <= 7; ++length) {
        std::string key(start);
        for (size_t i = 0; key.size() < length; ++i) key += fill[i % fill.size()];
        addWithEveryByteEverywhere(keys, key);
      }
    }
  }
  for (const std::string& key : keys) {
    SCOPED_TRACE(testing::PrintToString(key));
    const runtime::PaddedString page("&" + key + ";");
    const html::detail::Reference want = Lexer(page).reference(0);
    const bool wantNumber = want.kind == html::detail::Reference::Kind::Number && want.end == page.size();
    for (const char after : {'\0', '9', 'f', 'x', '#', '\xFF'}) {
      SCOPED_TRACE(static_cast<int>(after));
      std::string bytes = key + ";";
      bytes.resize(8, after);
      uint64_t word = 0;
      ASSERT_EQ(html::detail::shortLength(bytes.data(), word), key.size());  // as the parser loads it
      uint32_t code = 0;
      const bool number = html::detail::shortNumber(word, static_cast<unsigned>(key.size()), code);
      ASSERT_EQ(number, wantNumber);
      if (number) {
        ASSERT_EQ(code, want.code);
      }
    }
  }
}

// The one-store encoder against the byte-by-byte one, for every code point
// it takes, appended after held bytes of every length so that the word it
// stores lands at every offset and across a growth of the buffer: only its
// own bytes may stay, and the bytes held before must stay as they were.
TEST(Lexer, WordEncoderAgreesWithTheBytewiseEncoder) {
  for (uint32_t code = 0; code < 0x10000; ++code) {
    char want[6];
    const std::string_view wanted(want, html::detail::utf8(code, want));
    size_t n = 0;
    const uint32_t word = html::detail::utf8Word(code, n);
    ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(&word), n), wanted) << code;
    for (size_t i = n; i < 4; ++i) ASSERT_EQ((word >> (8 * i)) & 0xFF, 0u) << code;
  }
  for (const uint32_t code : {0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD800u, 0xFFFFu}) {
    for (size_t held = 0; held < 40; ++held) {
      html::detail::Scratch scratch;
      std::string want(held, 'h');
      scratch.append(want);
      size_t n = 0;
      const uint32_t word = html::detail::utf8Word(code, n);  // sets n before it is passed on
      scratch.appendWord(word, n);
      scratch.push_back('t');
      char b[6];
      want.append(b, html::detail::utf8(code, b));
      want.push_back('t');
      ASSERT_EQ(scratch.view(), want) << code << " after " << held;
    }
  }
}

// The five predefined names read from their key, against the reference
// reader: each name, shortened, lengthened and with every byte changed at
// every place, so a key that only looks like one of them gives nothing.
TEST(Lexer, PredefinedKeysAgreeWithTheReferenceReader) {
  std::vector<std::string> keys;
  for (const std::string_view name : {"lt", "gt", "amp", "apos", "quot"}) {
    for (size_t length = 1; length <= name.size() + 1 && length <= 7; ++length) {
      std::string key(name.substr(0, length));
      if (key.size() < length) key += 'x';
      addWithEveryByteEverywhere(keys, key);
    }
  }
  for (const std::string& key : keys) {
    SCOPED_TRACE(testing::PrintToString(key));
    const runtime::PaddedString page("&" + key + ";");
    uint64_t word = 0;
    ASSERT_EQ(html::detail::shortKey(page.data() + 1, word), key.size());
    const html::detail::Reference want = Lexer(page).reference(0);
    const bool wantPredefined = want.kind == html::detail::Reference::Kind::Predefined && want.end == page.size();
    ASSERT_EQ(html::detail::predefinedCharacter(word), wantPredefined ? static_cast<char>(want.code) : '\0');
  }
}

}  // namespace
