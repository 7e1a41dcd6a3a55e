#include <algorithm>
#include <array>
#include <cstring>

#include "html/entities.h"
#include "html/lexer.h"
#include "runtime/ascii.h"
#include "runtime/failure.h"

namespace html::detail {
namespace {

using bytes::is;
using bytes::kDigit;
using bytes::kSpace;
using bytes::kUnquotedEnd;

std::string shown(std::string_view reference) {
  constexpr size_t kShown = 40;  // a reference may be a whole page of digits
  if (reference.size() <= kShown) return std::string(reference);
  return std::string(reference.substr(0, kShown)) + "...";
}

}  // namespace

Reference Lexer::reference(size_t at) const {
  Reference r;
  size_t p = at + 1;
  if (peek(p) == '#') {
    const bool hex = peek(p + 1) == 'x';
    const size_t digits = p + (hex ? 2 : 1);
    if (hex ? runtime::hexDigit(static_cast<char>(peek(digits))) < 0 : !is(peek(digits), kDigit)) {
      r.kind = Reference::Kind::Bare;  // "&#" or "&#x" without a digit: the "&" stays as written
      r.end = p;
      return r;
    }
    p = digits;
    uint64_t value = 0;
    bool overflow = false, tooBig = false;
    for (;; ++p) {
      const unsigned char c = peek(p);
      const int d = hex ? runtime::hexDigit(static_cast<char>(c)) : (is(c, kDigit) ? c - '0' : -1);
      if (d < 0) break;
      if (hex) {
        if (value > 0x7FFFFFFF) {
          tooBig = true;
        } else {
          value = value * 16 + static_cast<uint64_t>(d);
        }
      } else if (!overflow) {
        // Decimal digits are read into a signed 64-bit number, which may overflow.
        if (value > (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(d)) / 10) {
          overflow = true;
        } else {
          value = value * 10 + static_cast<uint64_t>(d);
        }
      }
    }
    if (peek(p) == ';') ++p;
    const std::string_view written(data_ + at, p - at);
    if (overflow) {
      throw runtime::overflowFailure("character reference overflows while its digits are read: " + shown(written));
    }
    if (tooBig || value > 0x7FFFFFFF) {
      throw runtime::rangeFailure("character reference out of the 32-bit range: " + shown(written));
    }
    r.kind = Reference::Kind::Number;
    r.code = static_cast<uint32_t>(value);
    r.end = p;
    return r;
  }
  // The five predefined names, checked as spelled before any table lookup.
  std::string_view spelled;
  char code = 0;
  switch (peek(p)) {
    case 'l':
      spelled = "lt;", code = '<';
      break;
    case 'g':
      spelled = "gt;", code = '>';
      break;
    case 'a':
      if (peek(p + 1) == 'm') {
        spelled = "amp;", code = '&';
      } else {
        spelled = "apos;", code = '\'';
      }
      break;
    case 'q':
      spelled = "quot;", code = '"';
      break;
    default:
      break;
  }
  if (code != 0 && size_ - p >= spelled.size() && std::memcmp(data_ + p, spelled.data(), spelled.size()) == 0) {
    r.kind = Reference::Kind::Predefined;
    r.code = static_cast<unsigned char>(code);
    r.end = p + spelled.size();
    return r;
  }
  if (is(peek(p), bytes::kNameStart)) {
    bool upper;
    const size_t end = nameEnd(p, upper);
    r.name = {data_ + p, end - p};
    p = end;
  }
  if (!r.name.empty() && peek(p) == ';') {
    r.kind = Reference::Kind::Named;
    r.end = p + 1;
  } else {
    r.kind = Reference::Kind::Bare;
    r.end = p;
  }
  return r;
}

void Scratch::grow(size_t size) {
  const size_t room = std::max({2 * room_, size, size_t{256}});
  std::unique_ptr<char[]> bytes(new char[room]);  // not filled: bytes go in once
  if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  room_ = room;
}

template <char... kEnds>
std::string_view Lexer::fold(size_t from, size_t cr, size_t to, size_t& end) {
  // The bytes before the first CR go over in one copy, then each seek copies
  // up to the next byte that may matter and the code here decides what it is.
  scratch_.clear();
  scratch_.append(data_ + from, cr - from);
  const char* p = data_ + cr;
  const char* const stop = data_ + to;
  for (;;) {
    size_t free;
    char* const room = scratch_.room(64, free);
    char* out = room;
    p = bytes::copySeek<'\r', kEnds...>(p, stop, out, room + free - 1);  // one byte kept for an LF
    if (p != stop && *p == '\r') {
      if (out == room + free) throw runtime::assertionFailure("no room kept for the LF of a folded CR");
      *out++ = '\n';  // a lone CR; a CR LF keeps only its LF
      p += p + 1 < stop && p[1] == '\n' ? 2 : 1;
    }
    scratch_.grew(static_cast<size_t>(out - room));
    if (p == stop || ((*p == kEnds) || ...) || *p == 0) break;  // or else the room ran out
  }
  end = offset(p);
  return scratch_.view();
}

std::string_view Lexer::lineFeeds(size_t from, size_t to) {
  const char* cr = static_cast<const char*>(std::memchr(data_ + from, '\r', to - from));
  size_t end;
  return fold<>(from, cr != nullptr ? offset(cr) : to, to, end);
}

template std::string_view Lexer::fold<'<', '&'>(size_t, size_t, size_t, size_t&);

size_t Lexer::findEnd(size_t from, std::string_view marker) {
  // The library's search (the first byte by memchr, then a compare) is as fast
  // as our own was on comment and style text, and a searcher with a skip table
  // is slower for markers of two or three bytes.
  const size_t to = std::min(std::string_view(data_, size_).find(marker, from), size_);
  if (const void* zero = std::memchr(data_ + from, 0, to - from)) {
    size_ = static_cast<size_t>(static_cast<const char*>(zero) - data_);  // the input ends before the marker
    return size_;
  }
  return to;
}

std::string_view Lexer::foldQuoted(size_t start, size_t end) {
  // Every white-space run becomes one space, written before the byte that
  // follows it, or after that byte when it is a "/", and dropped before the
  // closing quote. Each seek copies up to the next byte that may matter, as
  // fold() does; a lone space between two other bytes stays as it is, with
  // no call for it. The value holds no zero byte, and the byte at its end
  // (the closing quote or a zero byte) is no white space, so the scans stop
  // inside the value or at its end.
  scratch_.clear();
  const char* p = data_ + start;
  const char* const stop = data_ + end;
  for (;;) {
    size_t free;
    char* const room = scratch_.room(64, free);
    char* out = room;
    p = bytes::copySeek<'&', ' ', '\t', '\r', '\n'>(p, stop, out, room + free - 1);  // one byte kept for a space
    const bool lone =
        p != stop && *p == ' ' && p + 1 != stop && !is(static_cast<unsigned char>(p[1]), kSpace) && p[1] != '/';
    if (lone) {
      *out++ = ' ';
      ++p;
    }
    scratch_.grew(static_cast<size_t>(out - room));
    if (lone) continue;
    if (p == stop) break;
    const char c = *p;
    if (c == '&') {
      // "&amp;" and "&quot;" are most of a value's references: read here, with no call.
      uint64_t key;
      if (const unsigned k = shortKey(p + 1, key); k != 0) {
        if (const char d = predefinedCharacter(key); d != 0) {
          scratch_.push_back(d);
          p += k + 2;
          continue;
        }
      }
      p = data_ + valueReference(offset(p));
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') continue;  // the room ran out
    bool cr;
    p = bytes::spaceEnd(p, cr);
    if (p == stop) break;
    if (*p == '/') {
      scratch_.append("/ ");
      ++p;
    } else {
      scratch_.push_back(' ');
    }
  }
  return scratch_.view();
}

size_t Lexer::valueReference(size_t at) {
  uint64_t word;
  if (const unsigned k = shortLength(data_ + at + 1, word); k != 0) {
    if (uint32_t code; fastNumber(word, k, code)) {
      if (code < 0x10000) [[likely]] {
        size_t n;
        const uint32_t encoded = utf8Word(code, n);
        scratch_.appendWord(encoded, n);
        return at + k + 2;
      }
      char b[6];
      scratch_.append(b, utf8(code, b));
      return at + k + 2;
    }
    if (const char c = predefinedCharacter(shortKeyOf(word, k)); c != 0) {
      scratch_.push_back(c);
      return at + k + 2;
    }
  }
  const Reference r = reference(at);
  switch (r.kind) {
    case Reference::Kind::Number:
    case Reference::Kind::Predefined: {
      char b[6];
      scratch_.append(b, utf8(r.code, b));
      break;
    }
    case Reference::Kind::Named:
      scratch_.append(r.name);  // in values, other names leave only themselves
      break;
    case Reference::Kind::Bare:
      scratch_.append(data_ + at, r.end - at);
      break;
  }
  return r.end;
}

std::string_view Lexer::unquotedValue(size_t& p, Origin& origin) {
  const size_t start = p;
  while (!is(peek(p), kUnquotedEnd) && data_[p] != '&') ++p;
  if (data_[p] != '&') {
    origin = Origin::Page;
    return {data_ + start, p - start};
  }
  origin = Origin::Scratch;
  scratch_.clear();
  scratch_.append(data_ + start, p - start);
  while (!is(peek(p), kUnquotedEnd)) {
    if (data_[p] != '&') {
      scratch_.push_back(data_[p++]);
      continue;
    }
    p = valueReference(p);
  }
  return scratch_.view();
}

}  // namespace html::detail
