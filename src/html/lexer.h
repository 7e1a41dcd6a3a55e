#pragma once
// The page's bytes and the scans over them: where a name, a white-space run,
// character data or a quoted value ends, what a character reference stands
// for. The tree builder drives these scans itself, so no token is handed
// over; the common ones are inline here so it compiles them into its loop,
// the rare ones live in lexer.cc. Markup faults are no errors: a scan just
// ends where the bytes stop fitting.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/ascii.h"
#include "runtime/bytes.h"
#include "runtime/padded.h"

namespace html::detail {

/// Byte classes, our own ASCII rules rather than the locale's.
namespace bytes {
enum : uint8_t {
  kNameStart = 1,    // ASCII letter, "_", ":", 0x80-0xFF
  kNameChar = 2,     // name start, digit, ".", "-"
  kSpace = 4,        // space, tab, CR, LF
  kUnquotedEnd = 8,  // ends an unquoted attribute value
  kUpper = 16,       // ASCII upper-case letter
  kDigit = 32,       // ASCII digit
};

constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t k = 0;
    const char b = static_cast<char>(c);
    if (runtime::isAlpha(b) || c == '_' || c == ':' || c >= 0x80) k |= kNameStart | kNameChar;
    if (runtime::isDigit(b) || c == '.' || c == '-') k |= kNameChar;
    if (runtime::isDigit(b)) k |= kDigit;
    if (runtime::isMarkupSpace(b)) k |= kSpace;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '"' || c == '\'' || c == '`' || c == '<' || c == '=' ||
        c == '>' || c == 0) {
      k |= kUnquotedEnd;
    }
    if (runtime::isUpper(b)) k |= kUpper;
    t[static_cast<size_t>(c)] = k;
  }
  return t;
}
inline constexpr std::array<uint8_t, 256> kClass = makeClasses();

inline bool is(unsigned char c, uint8_t k) noexcept { return (kClass[c] & k) != 0; }

/// The scans come in pairs: a vector one (block loads, built when
/// SCRAP_VECTOR) that moves the cursor to the next byte that may matter, and
/// its byte-wise twin, which is the reference for it. Three vector scans also
/// gather a flag over the bytes they pass, as their twins do: nameEnd (upper
/// case), spaceEnd (a CR) and quoteEnd (a byte that changes the value); the
/// tests compare both at every offset of a block. The text they read is padded
/// (runtime::kPadding): a block loaded from any position up to the end, or up
/// to a zero byte the scan stops at, lies inside the padding.

/// First position from `p` holding one of `kBytes` or a zero byte: the end
/// of a padded text at the latest, which has one.
template <char... kBytes>
inline const char* seekBytewise(const char* p) noexcept {
  while (!(((*p == kBytes) || ...) || *p == 0)) ++p;
  return p;
}

/// seekBytewise() that also copies the bytes it passes over to `to`, which
/// moves on with it, while `to` is before `limit`: it stops at the first of
/// `kBytes`, a zero byte, `end`, or where the room runs out.
template <char... kBytes>
inline const char* copySeekBytewise(const char* p, const char* end, char*& to, const char* limit) noexcept {
  for (; p < end && to < limit; ++p) {
    if (((*p == kBytes) || ...) || *p == 0) return p;
    *to++ = *p;
  }
  return p;
}

/// The end of the name whose first byte is at `p`, byte by byte; `upper`
/// tells whether it holds an ASCII upper-case letter.
inline const char* nameEndBytewise(const char* p, bool& upper) noexcept {
  unsigned seenUpper = 0;
  for (uint8_t k; ((k = kClass[static_cast<unsigned char>(*p)]) & kNameChar) != 0; ++p) seenUpper |= k & kUpper;
  upper = seenUpper != 0;
  return p;
}

/// The end of the white-space run from `p`; `cr` tells whether it holds a CR.
inline const char* spaceEndBytewise(const char* p, bool& cr) noexcept {
  unsigned crs = 0;
  for (unsigned char c; is(c = static_cast<unsigned char>(*p), kSpace); ++p) crs |= c == '\r';
  cr = crs != 0;
  return p;
}

/// Whether the byte at `p`, inside a value before its closing `quote`, keeps
/// the value from reading as written: "&", a tab, CR or LF, or a space
/// followed by a space, a "/", the closing quote or a zero byte.
inline bool changesValue(const char* p, char quote) noexcept {
  const char c = *p;
  if (c == '&' || c == '\t' || c == '\r' || c == '\n') return true;
  const char next = p[1];  // the padding at the latest
  return c == ' ' && (next == ' ' || next == '/' || next == quote || next == 0);
}

/// Position of the closing `quote` of a value from `p`, or of the zero byte
/// that comes first (the end of input has one); `same` is cleared when a
/// byte before it changesValue().
inline const char* quoteEndBytewise(const char* p, char quote, bool& same) noexcept {
  for (; *p != quote && *p != 0; ++p) {
    if (changesValue(p, quote)) same = false;
  }
  return p;
}

#if defined(SCRAP_VECTOR)
using runtime::load16;

/// seekBytewise() sixteen bytes at a time; a zero byte is a stop, so the scan ends inside the padding at the latest.
template <char... kBytes>
inline const char* seekVector(const char* p) noexcept {
  for (;; p += 16) {
    const __m128i x = load16(p);
    const __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()), (_mm_cmpeq_epi8(x, _mm_set1_epi8(kBytes)) | ...));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
}

/// copySeekBytewise() sixteen bytes at a time while a whole block fits the
/// room: each block is stored whole, and `to` moves on only over the bytes
/// before the stop; the byte-wise twin takes the last bytes of the room.
template <char... kBytes>
inline const char* copySeekVector(const char* p, const char* end, char*& to, const char* limit) noexcept {
  while (p < end && limit - to >= 16) {
    const __m128i x = load16(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), x);
    const __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()), (_mm_cmpeq_epi8(x, _mm_set1_epi8(kBytes)) | ...));
    const int mask = _mm_movemask_epi8(hit);
    const size_t left = static_cast<size_t>(end - p);
    if (mask != 0 || left <= 16) {
      const size_t n = mask != 0 ? static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) : 16;
      const size_t take = n < left ? n : left;
      to += take;
      return p + take;
    }
    p += 16;
    to += 16;
  }
  return copySeekBytewise<kBytes...>(p, end, to, limit);
}

/// Bit k set when byte k is white space; `cr` gets the CRs.
inline unsigned spaceMask(__m128i x, unsigned& cr) noexcept {
  const __m128i r = _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'));
  cr = static_cast<unsigned>(_mm_movemask_epi8(r));
  const __m128i sp =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                   _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), r));
  return static_cast<unsigned>(_mm_movemask_epi8(sp));
}

/// Signed lanes of `x` in [low, low + count) as all-ones.
inline __m128i inRange(__m128i x, char low, int count) noexcept {
  const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - static_cast<unsigned char>(low))));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(0x80 + count)));
}

/// Bit k set when byte k is no name character; `upper` gets the ASCII upper-case letters.
inline unsigned nameStopMask(__m128i x, unsigned& upper) noexcept {
  const __m128i letter = inRange(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 26);
  const __m128i digitColon = inRange(x, '0', 11);  // "0"-"9" and ":"
  const __m128i dashDot = inRange(x, '-', 2);      // "-" and "."
  const __m128i under = _mm_cmpeq_epi8(x, _mm_set1_epi8('_'));
  const __m128i high = _mm_cmplt_epi8(x, _mm_setzero_si128());  // 0x80-0xFF
  const __m128i name = _mm_or_si128(_mm_or_si128(letter, digitColon), _mm_or_si128(_mm_or_si128(dashDot, under), high));
  upper = static_cast<unsigned>(_mm_movemask_epi8(inRange(x, 'A', 26)));
  return ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFFu;
}

/// nameEndBytewise() sixteen bytes at a time; a zero byte is no name character, so the name stops there.
inline const char* nameEndVector(const char* p, bool& upper) noexcept {
  unsigned seenUpper = 0;
  for (;; p += 16) {  // names are short: mostly one round, with no branch on each byte
    unsigned up;
    const unsigned stop = nameStopMask(load16(p), up);
    if (stop != 0) {
      const unsigned n = static_cast<unsigned>(__builtin_ctz(stop));
      upper = seenUpper != 0 || (up & ((1u << n) - 1)) != 0;
      return p + n;
    }
    seenUpper |= up;
  }
}

/// spaceEndBytewise() sixteen bytes at a time; a zero byte is no white space, so the run stops there.
inline const char* spaceEndVector(const char* p, bool& cr) noexcept {
  unsigned crs = 0;
  for (;; p += 16) {
    unsigned here;
    const unsigned stop = ~spaceMask(load16(p), here) & 0xFFFFu;
    if (stop != 0) {
      const unsigned n = static_cast<unsigned>(__builtin_ctz(stop));
      cr = (crs | (here & ((1u << n) - 1))) != 0;
      return p + n;
    }
    crs |= here;
  }
}

/// quoteEndBytewise() sixteen bytes at a time. The block only finds the
/// bytes that may change the value (a space, "&", or a control byte)
/// before the first quote or zero byte; changesValue() decides each, and once
/// one has, the rest of the value is only searched for its end. Kept out of
/// line: compiled into the attribute loop it crowds out the builder's own
/// inlining, which costs more than the call.
[[gnu::noinline]] inline const char* quoteEndVector(const char* p, char quote, bool& same) noexcept {
  const __m128i vq = _mm_set1_epi8(quote);
  for (;; p += 16) {  // a zero byte is a stop, so the scan ends inside the padding at the latest
    const __m128i x = load16(p);
    const auto stops = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, vq), _mm_cmpeq_epi8(x, _mm_setzero_si128()))));
    if (same) {
      // Controls, "&", and a space that a space, "/", the quote or a zero byte follows.
      const __m128i y = load16(p + 1);
      const __m128i follows = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(y, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(y, _mm_set1_epi8('/'))),
          _mm_or_si128(_mm_cmpeq_epi8(y, vq), _mm_cmpeq_epi8(y, _mm_setzero_si128())));
      const __m128i space = _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), follows);
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
      const __m128i maybe = _mm_or_si128(_mm_or_si128(space, control), _mm_cmpeq_epi8(x, _mm_set1_epi8('&')));
      const unsigned before = (stops & (0u - stops)) - 1;  // lanes before the first stop; all when none
      for (auto m = static_cast<unsigned>(_mm_movemask_epi8(maybe)) & before; m != 0; m &= m - 1) {
        if (changesValue(p + __builtin_ctz(m), quote)) {
          same = false;
          break;
        }
      }
    }
    if (stops != 0) return p + __builtin_ctz(stops);
  }
}
#endif

/// The scans the lexer runs: the vector ones where they are built.
template <char... kBytes>
inline const char* seek(const char* p) noexcept {
#if defined(SCRAP_VECTOR)
  return seekVector<kBytes...>(p);
#else
  return seekBytewise<kBytes...>(p);
#endif
}
template <char... kBytes>
inline const char* copySeek(const char* p, const char* end, char*& to, const char* limit) noexcept {
#if defined(SCRAP_VECTOR)
  return copySeekVector<kBytes...>(p, end, to, limit);
#else
  return copySeekBytewise<kBytes...>(p, end, to, limit);
#endif
}
inline const char* nameEnd(const char* p, bool& upper) noexcept {
#if defined(SCRAP_VECTOR)
  return nameEndVector(p, upper);
#else
  return nameEndBytewise(p, upper);
#endif
}
inline const char* spaceEnd(const char* p, bool& cr) noexcept {
#if defined(SCRAP_VECTOR)
  return spaceEndVector(p, cr);
#else
  return spaceEndBytewise(p, cr);
#endif
}
inline const char* quoteEnd(const char* p, char quote, bool& same) noexcept {
#if defined(SCRAP_VECTOR)
  // Most values end in their first block with no byte there that may change
  // them: those take no call, and the others start over in the loop.
  const __m128i x = load16(p);
  const auto stops = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(quote)), _mm_cmpeq_epi8(x, _mm_setzero_si128()))));
  const auto maybe = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(' ')), x), _mm_cmpeq_epi8(x, _mm_set1_epi8('&')))));
  if (stops != 0 && (maybe & ((stops & (0u - stops)) - 1)) == 0) return p + __builtin_ctz(stops);
  return quoteEndVector(p, quote, same);
#else
  return quoteEndBytewise(p, quote, same);
#endif
}
}  // namespace bytes

/// What a character reference ("&" onwards) stands for.
struct Reference {
  enum class Kind : uint8_t {
    Number,      // "&#" digits or "&#x" hex digits, ";" optional: `code`
    Predefined,  // "&lt;" "&gt;" "&amp;" "&apos;" "&quot;": `code` is the character
    Named,       // another name followed by ";": `name`
    Bare,        // "&" with a name (possibly empty) but no ";": stays as written
  };
  Kind kind;
  uint32_t code = 0;
  std::string_view name;
  size_t end;  // position after the reference
};

/// A text as a scan found it: unchanged in the page, changed in the lexer's
/// scratch buffer (valid until the next scan that changes bytes), or in the
/// static reference table.
enum class Origin : uint8_t { Page, Scratch, Static };

/// The bytes a scan changed, in room that grows without being filled first:
/// only the bytes written touch memory, however long a folded text grows.
class Scratch {
 public:
  std::string_view view() const noexcept { return {bytes_.get(), size_}; }
  void clear() noexcept { size_ = 0; }
  /// Free room after the bytes held, at least `atLeast` bytes; `size` gets
  /// its length. grew() counts the bytes written there.
  char* room(size_t atLeast, size_t& size) {
    if (room_ - size_ < atLeast) grow(size_ + atLeast);
    size = room_ - size_;
    return bytes_.get() + size_;
  }
  void grew(size_t n) noexcept { size_ += n; }
  void append(const char* bytes, size_t n) {
    if (n == 0) return;  // no room may have been made yet
    size_t free;
    std::memcpy(room(n, free), bytes, n);
    size_ += n;
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  /// Appends the first `n` bytes (one to four) of `word`, its first byte in
  /// the low one: a single store, whatever `n` is.
  void appendWord(uint32_t word, size_t n) {
    size_t free;
    std::memcpy(room(4, free), &word, 4);
    size_ += n;
  }
  void push_back(char c) {
    size_t free;
    *room(1, free) = c;
    ++size_;
  }

 private:
  void grow(size_t size);
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t room_ = 0;
};

/// The page and the scans over it. Positions index the page; every scan stops
/// at a zero byte (the padding's first at the latest), and the first zero
/// byte a scan meets becomes the end of input.
class Lexer {
 public:
  /// The page must outlive the lexer.
  explicit Lexer(const runtime::PaddedString& page) noexcept : data_(page.data()), size_(page.size()) {}
  explicit Lexer(runtime::PaddedString&&) = delete;

  const char* data() const noexcept { return data_; }
  /// The end of input as far as the scans know it; the byte there is zero.
  size_t size() const noexcept { return size_; }
  /// The byte at `i`, which is at most one past a byte already seen not to be
  /// zero; the padding is there at the latest, so no read goes past it.
  unsigned char peek(size_t i) const noexcept { return static_cast<unsigned char>(data_[i]); }
  /// A zero byte at `p` ends the input there.
  void endAt(size_t p) noexcept { size_ = p; }

  size_t skipSpace(size_t p) const noexcept {
    while (bytes::is(peek(p), bytes::kSpace)) ++p;
    return p;
  }
  /// The end of the name that starts at `p` (a name start); `upper` tells
  /// whether it holds ASCII upper case.
  size_t nameEnd(size_t p, bool& upper) const noexcept { return offset(bytes::nameEnd(data_ + p, upper)); }
  /// The end of the white-space run from `p`; `cr` tells whether it holds a CR.
  size_t spaceEnd(size_t p, bool& cr) const noexcept { return offset(bytes::spaceEnd(data_ + p, cr)); }
  /// Where character data from `from` on stops being page bytes as they
  /// are: at the next "<", "&", zero byte or end of input, or at a CR, from
  /// which foldText() goes on.
  size_t textStop(size_t from) const noexcept {
    return offset(bytes::seek<'<', '&', '\r'>(data_ + from));
  }
  /// Position of the closing `quote` of a value starting at `start`, or of the
  /// zero byte that comes first; `same` says the value reads exactly as written.
  size_t quoteEnd(size_t start, char quote, bool& same) const noexcept {
    return offset(bytes::quoteEnd(data_ + start, quote, same));
  }
  /// Position after an end tag whose name ends at `p`: whatever stands between
  /// the name and the next ">" is passed over, as browsers do; the end of input ends the tag too.
  size_t endTagEnd(size_t p) const noexcept {
    if (peek(p) == '>') return p + 1;
    p = offset(bytes::seek<'>'>(data_ + p));
    return p == size_ || data_[p] == 0 ? p : p + 1;
  }

  // Rare paths, in lexer.cc.
  /// Fails (range or overflow) on a numeric reference that does not fit 32 bits.
  Reference reference(size_t at) const;
  /// Position of `marker` from `from` on; the end of input when it is missing or a zero byte comes first.
  size_t findEnd(size_t from, std::string_view marker);
  /// Character data from `from` whose first CR is at `cr`, with CR LF and
  /// lone CR as LF, in the scratch buffer: copied in the pass that finds its
  /// end (the next "<", "&", zero byte or end of input), which `end` gets.
  std::string_view foldText(size_t from, size_t cr, size_t& end) { return fold<'<', '&'>(from, cr, size_, end); }
  /// The bytes [from, to), known to hold no zero byte, with CR LF and lone CR as LF, in the scratch buffer.
  std::string_view lineFeeds(size_t from, size_t to);
  /// A quoted value [start, end) with its white space folded and references decoded, in the scratch buffer.
  std::string_view foldQuoted(size_t start, size_t end);
  /// An unquoted value from `p` on, which moves to its end; in the scratch
  /// buffer when it holds a reference, in the page otherwise.
  std::string_view unquotedValue(size_t& p, Origin& origin);

 private:
  size_t offset(const char* p) const noexcept { return static_cast<size_t>(p - data_); }
  /// The bytes from `from` up to the first of `kEnds`, zero byte or `to`,
  /// with line ends folded, in the scratch buffer; their first CR is at `cr`.
  template <char... kEnds>
  std::string_view fold(size_t from, size_t cr, size_t to, size_t& end);
  /// Appends the value bytes of the reference at `at` to the scratch buffer; returns its end.
  size_t valueReference(size_t at);

  const char* data_;
  size_t size_;
  Scratch scratch_;
};

/// Writes the UTF-8 bytes of `code` (up to 0x7FFFFFFF, in the original
/// layout of up to six bytes) to `out`; returns how many.
inline size_t utf8(uint32_t code, char (&out)[6]) noexcept {
  size_t n;
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    n = 2;
  } else if (code < 0x10000) {  // surrogates too, as plain three-byte sequences
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    n = 3;
  } else if (code < 0x200000) {
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    n = 4;
  } else if (code < 0x4000000) {
    out[0] = static_cast<char>(0xF8 | (code >> 24));
    n = 5;
  } else {
    out[0] = static_cast<char>(0xFC | ((code >> 30) & 1));
    n = 6;
  }
  for (size_t i = 1; i < n; ++i) out[i] = static_cast<char>(0x80 | ((code >> (6 * (n - 1 - i))) & 0x3F));
  return n;
}

/// utf8() of a `code` below 0x10000 as the low bytes of a word, its first
/// byte in the low one, and their count in `n`: no loop, no copy.
inline uint32_t utf8Word(uint32_t code, size_t& n) noexcept {
  if (code < 0x80) {
    n = 1;
    return code;
  }
  const uint32_t last = 0x80 | (code & 0x3F);
  if (code < 0x800) {
    n = 2;
    return (0xC0 | (code >> 6)) | last << 8;
  }
  n = 3;
  return (0xE0 | (code >> 12)) | (0x80 | ((code >> 6) & 0x3F)) << 8 | last << 16;
}

namespace swar {
inline constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = kOnes * 0x80;
/// The high bit of each byte of `x` that lies in [lo, hi]; every byte of `x` must be below 0x80.
constexpr uint64_t between(uint64_t x, uint8_t lo, uint8_t hi) noexcept {
  return (x + kOnes * (0x80u - lo)) & ~(x + kOnes * (0x7Fu - hi)) & kHigh;
}
}  // namespace swar

/// The eight bytes from `p` as `word`, from its low byte on; returns how
/// many of them come before a ";" among them, one to seven, or 0 when no ";"
/// stands there after at least one byte. `p` must have eight readable bytes.
inline unsigned shortLength(const char* p, uint64_t& word) noexcept {
  std::memcpy(&word, p, 8);
  const uint64_t x = word ^ 0x3B3B3B3B3B3B3B3Bu;  // zero bytes where ";" stands
  const uint64_t semicolons = (x - 0x0101010101010101u) & ~x & 0x8080808080808080u;
  const unsigned k = semicolons == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(semicolons)) / 8;
  return k - 1 >= 7 ? 0 : k;
}

/// The `k` bytes of `word` before its ";" and that ";", zeros above: the ";"
/// keeps keys of different lengths apart. Left to the paths that look keys
/// up, as the numbers read from the word itself.
inline uint64_t shortKeyOf(uint64_t word, unsigned k) noexcept { return word & (~uint64_t{0} >> (8 * (7 - k))); }

/// The bytes from `p` up to a ";" among the first eight, one to seven of
/// them, and that ";", as `key` (shortKeyOf()); returns how many bytes come
/// before the ";", or 0 when no ";" stands there after at least one byte.
/// `p` must have eight readable bytes.
inline unsigned shortKey(const char* p, uint64_t& key) noexcept {
  uint64_t word;
  const unsigned k = shortLength(p, word);
  if (k != 0) key = shortKeyOf(word, k);
  return k;
}

/// A numeric reference in its short shape, read from the bytes after its "&"
/// up to its ";" (`length` of them, one to seven, in `key` from its low byte
/// on; what lies above them is ignored): "#" and decimal digits, or "#x" and hex digits. Sets
/// `code` and returns true for those; false for any other bytes, which
/// Lexer::reference() reads, and is compared with. Six digits at most, so no
/// value leaves 32 bits. The digits are checked and added up all at once:
/// a branch on each digit's kind would be a guess at every byte.
inline bool shortNumber(uint64_t key, unsigned length, uint32_t& code) noexcept {
  using namespace swar;
  if ((key & 0xFF) != '#') return false;
  const bool hex = ((key >> 8) & 0xFF) == 'x';
  const unsigned skip = hex ? 2 : 1;
  if (length <= skip) return false;  // "&#;" and "&#x;" are no numbers
  // The digits in the top bytes, the last one in the top byte: one shift
  // drops what lies above them and leaves zeros below.
  const unsigned up = 8 * (8 - (length - skip));
  const uint64_t digits = (key >> (8 * skip)) << up;
  const uint64_t lanes = kHigh << up;       // the high bits of the digits' bytes
  if ((digits & lanes) != 0) return false;  // a byte from 0x80 on: no digit, and between() needs none
  const uint64_t decimal = between(digits, '0', '9');
  const uint64_t letter = hex ? between(digits | kOnes * 0x20, 'a', 'f') : 0;
  if (((decimal | letter) & lanes) != lanes) return false;
  // Digit values, zeros below them; then pairs, fours and eights of them
  // joined, each product adding a lane's leading half, scaled, to its other
  // half, where no sum carries out.
  const uint64_t base = hex ? 16 : 10;
  uint64_t v = (digits & kOnes * 0x0F) + (letter >> 7) * 9;
  v = ((v * (1 + (base << 8))) >> 8) & 0x00FF00FF00FF00FFu;
  v = ((v * (1 + (base * base << 16))) >> 16) & 0x0000FFFF0000FFFFu;
  v = (v * (1 + (base * base * base * base << 32))) >> 32;
  code = static_cast<uint32_t>(v);
  return true;
}

/// The character of "&lt;", "&gt;", "&amp;", "&apos;" or "&quot;" from its
/// `key` as shortKey() reads it, or 0 for any other: what Lexer::reference()
/// makes of those bytes, without its tests.
inline char predefinedCharacter(uint64_t key) noexcept {
  constexpr auto keyOf = [](std::string_view s) {
    uint64_t v = 0;
    for (size_t i = 0; i < s.size(); ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    return v;
  };
  switch (key) {
    case keyOf("lt;"):
      return '<';
    case keyOf("gt;"):
      return '>';
    case keyOf("amp;"):
      return '&';
    case keyOf("apos;"):
      return '\'';
    case keyOf("quot;"):
      return '"';
    default:
      return 0;
  }
}

/// shortNumber(), unless built with SCRAP_NO_SHORT_NUMBERS, which leaves
/// every reference to Lexer::reference(): the fuzz target that compares two
/// builds builds its byte-wise twin so, and compares the two readings too.
inline bool fastNumber(uint64_t key, unsigned length, uint32_t& code) noexcept {
#if !defined(SCRAP_NO_SHORT_NUMBERS)
  return shortNumber(key, length, code);
#else
  (void)key, (void)length, (void)code;
  return false;
#endif
}

}  // namespace html::detail
