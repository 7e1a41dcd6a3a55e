#pragma once
// The page as a stream of tokens, read by a state machine over the bytes.
// Markup faults become tokens of their own (or plain text), never errors.
// The common paths are inline here so the tree builder compiles them into its
// own loop; the rare ones live in lexer.cc.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tree::detail {

enum class TokenKind : uint8_t {
  StartTag,   // text: the name as written; hasAttributes: Attribute tokens follow; selfClosing: "/>"
  Attribute,  // text: the name as written; value: the value, references decoded
  TagEnd,     // the ">" or "/>" (selfClosing) that ends an attribute list
  EndTag,     // text: the name as written; anything after it up to ">" is passed over
  Text,       // character data, or a character reference or "&" that is no reference
  Space,      // a run of white space where a token starts
  Comment,    // text: between "<!--" and "-->"
  CData,      // text: between "<![CDATA[" and "]]>"
  Dropped,    // leaves no node: declaration, processing instruction, unknown reference, markup fault
  End,        // end of input
};

/// Where a token's bytes are: unchanged in the page, changed in the lexer's
/// scratch buffer (valid until the next token), or in the static reference table.
enum class Origin : uint8_t { Page, Scratch, Static };

struct Token {
  TokenKind kind = TokenKind::End;
  bool hasAttributes = false;
  bool upperCase = false;  // StartTag: the name holds ASCII upper case
  bool selfClosing = false;  // StartTag without attributes, TagEnd: written "/>", so the element ends at once
  Origin origin = Origin::Page;
  Origin valueOrigin = Origin::Page;
  std::string_view text;
  std::string_view value;
};

/// Byte classes, our own ASCII rules rather than the locale's.
namespace bytes {
enum : uint8_t {
  kNameStart = 1,   // ASCII letter, "_", ":", 0x80-0xFF
  kNameChar = 2,    // name start, digit, ".", "-"
  kSpace = 4,       // space, tab, CR, LF
  kUnquotedEnd = 8, // ends an unquoted attribute value
  kUpper = 16,      // ASCII upper-case letter
  kDigit = 32,      // ASCII digit
};

constexpr std::array<uint8_t, 256> makeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t k = 0;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || c == '_' || c == ':' || c >= 0x80) k |= kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') k |= kNameChar;
    if (c >= '0' && c <= '9') k |= kDigit;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') k |= kSpace;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '"' || c == '\'' || c == '`' || c == '<' ||
        c == '=' || c == '>' || c == 0) {
      k |= kUnquotedEnd;
    }
    if (c >= 'A' && c <= 'Z') k |= kUpper;
    t[static_cast<size_t>(c)] = k;
  }
  return t;
}
inline constexpr std::array<uint8_t, 256> kClass = makeClasses();

inline bool is(unsigned char c, uint8_t k) noexcept { return (kClass[c] & k) != 0; }

/// First position in [p, end) holding a, b, c or a zero byte; end when none does.
inline const char* findAny(const char* p, const char* end, char a, char b, char c) noexcept {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), zero = _mm_setzero_si128();
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, zero)));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == a || *p == b || *p == c || *p == 0) return p;
  }
  return end;
}

#if defined(__SSE2__)
/// Bit k set when byte k is white space; `cr` gets the CRs.
inline unsigned spaceMask(__m128i x, unsigned& cr) noexcept {
  const __m128i r = _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'));
  cr = static_cast<unsigned>(_mm_movemask_epi8(r));
  const __m128i sp = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), r));
  return static_cast<unsigned>(_mm_movemask_epi8(sp));
}
#endif
}  // namespace bytes

#define TREE_LEXER_STATES(X)                                                                  \
  X(Content, "content")        /* waits for the next token of element content */             \
  X(Attributes, "attributes")  /* inside a start tag: waits for an attribute, ">" or "/>" */ \
  X(Fault, "fault")            /* after a markup fault: gives its mark, then content */      \
  X(Finished, "finished")      /* end of input reached */

class Lexer {
 public:
  enum class State : uint8_t {
#define TREE_LEXER_STATE_ENUM(name, text) name,
    TREE_LEXER_STATES(TREE_LEXER_STATE_ENUM)
#undef TREE_LEXER_STATE_ENUM
  };

  /// Reads `page` up to its first zero byte; the page must outlive the lexer.
  /// Every scan stops at a zero byte, the string's terminating one at the
  /// latest, and the first one found becomes the end of input.
  explicit Lexer(const std::string& page) noexcept : data_(page.data()), size_(page.size()) {}

  const Token& token() const noexcept { return token_; }
  /// Reads the next token. Fails (range or overflow) on a numeric reference that does not fit 32 bits.
  void advance();
  State state() const noexcept { return state_; }

 private:
  struct Reference;

  /// The byte at `i`, which is at most one past a byte already seen not to be
  /// zero; the string's terminating zero is there at the latest, so no read goes past the end.
  unsigned char peek(size_t i) const noexcept { return static_cast<unsigned char>(data_[i]); }
  size_t skipSpace(size_t p) const noexcept {
    while (bytes::is(peek(p), bytes::kSpace)) ++p;
    return p;
  }
  std::string_view name(size_t& p, bool* upper) const noexcept;
  void setText(TokenKind kind, std::string_view text, Origin origin) noexcept {
    token_.kind = kind;
    token_.text = text;
    token_.origin = origin;
  }

  void content();
  void attribute();
  void markup();
  void startTag();
  void endTag();
  void charData(size_t start, size_t from);
  void space();
  /// Position of the closing `quote` of a value starting at `start`, or of the
  /// zero byte or end that comes first; `same` says the value reads exactly as written.
  size_t quoteEnd(size_t start, char quote, bool& same) const noexcept;

  // Rare paths, in lexer.cc.
  Reference reference(size_t at) const;
  void textReference();
  /// Position of `marker` from `from` on; the end of input when it is missing or a zero byte comes first.
  size_t findEnd(size_t from, std::string_view marker);
  void comment();
  void cdata();
  void declaration();
  void instruction();
  std::string_view foldQuoted(size_t start, size_t end);
  std::string_view unquotedValue(size_t& p);
  /// Appends the value bytes of the reference at `at` to the scratch buffer; returns its end.
  size_t valueReference(size_t at);
  /// The bytes [from, to) with CR LF and lone CR turned into LF, as a copy in the scratch buffer.
  std::string_view lineFeeds(size_t from, size_t to);
  /// Sets a text token for [from, to), normalising line ends when there is a CR.
  void setLines(TokenKind kind, size_t from, size_t to) {
    if (std::memchr(data_ + from, '\r', to - from) == nullptr) {
      setText(kind, {data_ + from, to - from}, Origin::Page);
    } else {
      setText(kind, lineFeeds(from, to), Origin::Scratch);
    }
  }

  const char* data_;
  size_t size_;
  size_t pos_ = 0;
  State state_ = State::Content;
  Token token_;
  std::string scratch_;
};

/// The state's name, for diagnostics.
const char* stateName(Lexer::State state) noexcept;

/// Appends the UTF-8 bytes of `code` (up to 0x7FFFFFFF, in the original layout of up to six bytes).
void appendUtf8(std::string& out, uint32_t code);

// ---- the common paths ------------------------------------------------------

[[gnu::always_inline]] inline void Lexer::advance() {
  token_.hasAttributes = false;
  token_.upperCase = false;
  token_.origin = Origin::Page;
  if (state_ == State::Content) [[likely]] {  // a plain branch predicts better than the jump table
    content();
    return;
  }
  switch (state_) {
    case State::Content:  // waits for the next token of element content
      content();
      return;
    case State::Attributes:  // inside a start tag: waits for an attribute, ">" or "/>"
      attribute();
      return;
    case State::Fault:  // after a markup fault: gives its mark, then content
      token_.kind = TokenKind::Dropped;
      state_ = State::Content;
      return;
    case State::Finished:  // end of input reached
      token_.kind = TokenKind::End;
      return;
  }
}

inline std::string_view Lexer::name(size_t& p, bool* upper) const noexcept {
  const size_t start = p;
  if (!bytes::is(peek(p), bytes::kNameStart)) return {};
  unsigned seenUpper = 0;
  // Byte by byte: names are short, and a vector scan costs more than it saves here.
  for (uint8_t k; ((k = bytes::kClass[peek(p)]) & bytes::kNameChar) != 0; ++p) seenUpper |= k & bytes::kUpper;
  if (upper != nullptr) *upper = seenUpper != 0;
  return {data_ + start, p - start};
}

[[gnu::always_inline]] inline void Lexer::content() {
  if (pos_ >= size_ || data_[pos_] == 0) {
    size_ = pos_;  // a zero byte ends the input
    state_ = State::Finished;
    token_.kind = TokenKind::End;
    return;
  }
  const auto c = static_cast<unsigned char>(data_[pos_]);
  if (c == '<') {
    markup();
  } else if (c == '&') {
    textReference();
  } else if (bytes::is(c, bytes::kSpace)) {
    space();
  } else {
    charData(pos_, pos_);
  }
}

[[gnu::always_inline]] inline void Lexer::charData(size_t start, size_t from) {
  const char* end = data_ + size_;
  const char* stop = bytes::findAny(data_ + from, end, '<', '&', '\r');
  if (stop != end && *stop == '\r') {
    stop = bytes::findAny(stop, end, '<', '&', '<');
    const auto to = static_cast<size_t>(stop - data_);
    setText(TokenKind::Text, lineFeeds(start, to), Origin::Scratch);
    pos_ = to;
    return;
  }
  setText(TokenKind::Text, {data_ + start, static_cast<size_t>(stop - data_) - start}, Origin::Page);
  pos_ = static_cast<size_t>(stop - data_);
}

[[gnu::always_inline]] inline void Lexer::space() {
  size_t to = pos_;
  unsigned cr = 0;
#if defined(__SSE2__)
  while (size_ - to >= 16) {
    unsigned crs;
    const unsigned stop = ~bytes::spaceMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + to)), crs) & 0xFFFFu;
    if (stop != 0) {
      const unsigned n = static_cast<unsigned>(__builtin_ctz(stop));
      cr |= crs & ((1u << n) - 1);
      to += n;
      goto done;
    }
    cr |= crs;
    to += 16;
  }
#endif
  for (unsigned char c; bytes::is(c = peek(to), bytes::kSpace); ++to) cr |= c == '\r';
#if defined(__SSE2__)
done:
#endif
  if (cr != 0) {
    setText(TokenKind::Space, lineFeeds(pos_, to), Origin::Scratch);
  } else {
    setText(TokenKind::Space, {data_ + pos_, to - pos_}, Origin::Page);
  }
  pos_ = to;
}

[[gnu::always_inline]] inline void Lexer::markup() {
  const unsigned char next = peek(pos_ + 1);
  if (bytes::is(next, bytes::kNameStart)) {
    startTag();
  } else if (next == '/') {
    endTag();
  } else if (next == '!') {
    if (peek(pos_ + 2) == '-' && peek(pos_ + 3) == '-') {
      comment();
    } else if (std::string_view(data_ + pos_, size_ - pos_).substr(0, 9) == "<![CDATA[") {
      cdata();
    } else {
      declaration();
    }
  } else if (next == '?') {
    instruction();
  } else {
    charData(pos_, pos_ + 1);  // this "<" opens nothing and stays in the text
  }
}

[[gnu::always_inline]] inline void Lexer::startTag() {
  size_t p = pos_ + 1;
  bool upper = false;
  const std::string_view tag = name(p, &upper);
  setText(TokenKind::StartTag, tag, Origin::Page);
  token_.upperCase = upper;
  token_.selfClosing = false;
  p = skipSpace(p);
  const unsigned char c = peek(p);
  if (c == '>') {
    ++p;
  } else if (bytes::is(c, bytes::kNameStart)) {
    token_.hasAttributes = true;
    state_ = State::Attributes;
  } else if (c == '/' && peek(p + 1) == '>') {
    p += 2;
    token_.selfClosing = true;
  } else {
    state_ = State::Fault;  // the rest of the tag is read as content
  }
  pos_ = p;
}

[[gnu::always_inline]] inline void Lexer::endTag() {
  size_t p = pos_ + 2;
  setText(TokenKind::EndTag, name(p, nullptr), Origin::Page);
  if (peek(p) != '>') {
    // Whatever stands between the name and the next ">" is passed over, as
    // browsers do; the end of input ends the tag too.
    p = static_cast<size_t>(bytes::findAny(data_ + p, data_ + size_, '>', '>', '>') - data_);
    if (p == size_ || data_[p] == 0) {
      pos_ = p;
      return;
    }
  }
  pos_ = p + 1;
}

inline size_t Lexer::quoteEnd(size_t start, char quote, bool& same) const noexcept {
  // A value reads as written unless it holds "&", a tab, CR or LF, or a space
  // followed by a space, a "/" or the closing quote.
  size_t i = start;
#if defined(__SSE2__)
  const __m128i vq = _mm_set1_epi8(quote), vsp = _mm_set1_epi8(' '), vsl = _mm_set1_epi8('/'), vz = _mm_setzero_si128();
  const __m128i vamp = _mm_set1_epi8('&'), vtab = _mm_set1_epi8('\t'), vcr = _mm_set1_epi8('\r'),
                vlf = _mm_set1_epi8('\n');
  while (size_ - i >= 17) {  // one byte more, so a space in the last lane can look at its successor
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + i));
    const auto q = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, vq), _mm_cmpeq_epi8(x, vz))));
    const auto sp = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vsp)));
    const auto sl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vsl)));
    const __m128i odd = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, vamp), _mm_cmpeq_epi8(x, vtab)),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, vcr), _mm_cmpeq_epi8(x, vlf)));
    const auto bad = static_cast<unsigned>(_mm_movemask_epi8(odd));
    const unsigned c = static_cast<unsigned char>(data_[i + 16]);
    const unsigned nextIsStop = (c == ' ' || c == '/' || c == static_cast<unsigned char>(quote) || c == 0) ? 0x8000u : 0;
    const unsigned follows = ((sp | sl | q) >> 1) | nextIsStop;  // bit k: byte k+1 is a space, "/", the quote or zero
    const unsigned before = q != 0 ? (q & (0u - q)) - 1 : 0xFFFFu;  // lanes before the first quote
    if (((bad | (sp & follows)) & before) != 0) same = false;
    if (q != 0) return i + static_cast<size_t>(__builtin_ctz(q));
    i += 16;
  }
#endif
  for (; i < size_; ++i) {
    const char c = data_[i];
    if (c == quote || c == 0) return i;
    if (c == '&' || c == '\t' || c == '\r' || c == '\n') same = false;
    const char next = data_[i + 1];  // the terminating zero at the latest
    if (c == ' ' && (next == ' ' || next == '/' || next == quote || next == 0)) same = false;
  }
  return size_;
}

[[gnu::always_inline]] inline void Lexer::attribute() {
  size_t p = pos_;
  const unsigned char c = peek(p);
  if (c == '>' || (c == '/' && peek(p + 1) == '>')) {
    token_.kind = TokenKind::TagEnd;
    token_.selfClosing = c == '/';
    state_ = State::Content;
    pos_ = c == '/' ? p + 2 : p + 1;
    return;
  }
  const std::string_view key = name(p, nullptr);
  if (key.empty()) {  // no attribute here: the list ends and the rest is content
    token_.kind = TokenKind::Dropped;
    state_ = State::Content;
    return;
  }
  setText(TokenKind::Attribute, key, Origin::Page);
  token_.value = {};
  token_.valueOrigin = Origin::Page;
  const size_t afterName = p;
  if (peek(p) != '=') p = skipSpace(p);
  if (peek(p) != '=') {
    // Without "=" the value is empty; unless ">" or white space follows, the list ends here.
    if (peek(p) != '>' && p == afterName) state_ = State::Fault;
    pos_ = p;
    return;
  }
  ++p;
  if (bytes::is(peek(p), bytes::kSpace)) p = skipSpace(p);
  const unsigned char q = peek(p);
  if (q == '"' || q == '\'') {
    const size_t start = p + 1;
    bool same = true;
    const size_t end = quoteEnd(start, static_cast<char>(q), same);
    if (same) {
      token_.value = {data_ + start, end - start};
    } else {
      token_.value = foldQuoted(start, end);
      token_.valueOrigin = Origin::Scratch;
    }
    if (end == size_ || data_[end] == 0) {
      state_ = State::Fault;  // no closing quote
      size_ = end;
      p = end;
    } else {
      p = end + 1;
    }
  } else {
    token_.value = unquotedValue(p);  // may be empty: the list goes on
    if (token_.value.data() == scratch_.data()) token_.valueOrigin = Origin::Scratch;
  }
  pos_ = bytes::is(peek(p), bytes::kSpace) ? skipSpace(p) : p;
}

}  // namespace tree::detail
