#include "markup/markup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/trace.h"

namespace markup {

namespace {

/// Room kept past every piece, so short runs of spaces can be stored as whole
/// blocks; what lands beyond the cursor is overwritten or cut off later.
constexpr size_t kSlack = 32;

/// Copies `n` bytes. Most pieces here are tags, names and short texts, for
/// which two overlapping fixed-size moves beat a call to memcpy.
inline void copyBytes(char* to, const char* from, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(to, from, n);
      return;
    }
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    // 1 to 3 bytes: first, middle and last cover them all.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

/// Writes into the caller's string through a raw cursor. Room is made in
/// growing steps (the string's length runs ahead of what is written), so each
/// piece costs one bounds check and a copy instead of an append call. In the
/// usual mode the length is cut back to what was written at the end; over a
/// kept buffer it stays, so the room is reused without being zero-filled again.
class Writer {
 public:
  explicit Writer(std::string& out, bool keepLength = false)
      : out_(out), start_(keepLength ? 0 : out.size()), keepLength_(keepLength) {
    point(start_);
  }
  ~Writer() {
    if (!keepLength_) out_.resize(used());
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// Makes room for `n` more bytes; the put functions below rely on it.
  void reserve(size_t n) {
    if (static_cast<size_t>(end_ - cursor_) < n + kSlack) grow(n + kSlack);
  }
  void put(char c) { *cursor_++ = c; }
  void put(std::string_view bytes) {
    copyBytes(cursor_, bytes.data(), bytes.size());
    cursor_ += bytes.size();
  }
  template <size_t N>
  void put(const char (&literal)[N]) {
    std::memcpy(cursor_, literal, N - 1);  // a fixed size: a few moves
    cursor_ += N - 1;
  }
  void spaces(size_t n) {
    if (n <= kSlack) {
      std::memset(cursor_, ' ', kSlack);  // a fixed size: two stores
    } else {
      std::memset(cursor_, ' ', n);
    }
    cursor_ += n;
  }
  char*& cursor() { return cursor_; }

  void text(std::string_view bytes) {
    reserve(bytes.size());
    put(bytes);
  }

  size_t used() const { return static_cast<size_t>(cursor_ - out_.data()); }

 private:
  void point(size_t at) {
    cursor_ = out_.data() + at;
    end_ = out_.data() + out_.size();
  }
  [[gnu::noinline]] void grow(size_t n) {
    const size_t at = used();
    // Doubling what this writer has written keeps the zero-fill of resize linear.
    out_.resize(at + std::max({n, at - start_, size_t{256}}));
    point(at);
  }

  std::string& out_;
  const size_t start_;
  const bool keepLength_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

/// The escaped form of each byte: length 0 keeps the byte as it is.
struct EscapeTable {
  struct Replacement {
    uint8_t length = 0;
    char bytes[7] = {};
  };
  Replacement of[256];
};

constexpr EscapeTable makeTable(bool apostrophe) {
  EscapeTable table;
  auto set = [&table](char c, std::string_view with) {
    EscapeTable::Replacement& r = table.of[static_cast<unsigned char>(c)];
    r.length = static_cast<uint8_t>(with.size());
    for (size_t i = 0; i < with.size(); ++i) r.bytes[i] = with[i];
  };
  set('<', "&lt;");
  set('>', "&gt;");
  set('&', "&amp;");
  set('"', "&quot;");
  if (apostrophe) set('\'', "&apos;");
  return table;
}

constexpr EscapeTable kTextTable = makeTable(true);
constexpr EscapeTable kAttributeTable = makeTable(false);
constexpr size_t kReplacementRoom = sizeof EscapeTable::Replacement::bytes;

#if defined(__SSE2__)
/// One bit per byte of `v` that the table replaces.
template <bool kApostrophe>
inline unsigned escapedBits(__m128i v) {
  __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
  if constexpr (kApostrophe) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const char* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load4(const char* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_cvtsi32_si128(word);
}
inline void store4(char* p, __m128i v) {
  const int32_t word = _mm_cvtsi128_si32(v);
  std::memcpy(p, &word, 4);
}
#endif

/// Copies the runs between replaced bytes as they are, and each replaced byte
/// as its replacement. Texts are mostly runs without any such byte, so whole
/// blocks are tested and stored at once; a short text, or the tail of a long
/// one, is loaded as two overlapping blocks that lie inside it, never past its
/// end. A block is stored whole even when it holds a replaced byte: what lies
/// past that byte is written over next. The room made up front covers the rest
/// of the text and a block more; each replacement makes its own room.
template <bool kApostrophe>
[[gnu::always_inline]] inline void putEscaped(Writer& out, std::string_view text) {
  const EscapeTable& table = kApostrophe ? kTextTable : kAttributeTable;
  const char* p = text.data();
  const char* const end = p + text.size();
  out.reserve(text.size());
  char* to = out.cursor();
  while (p != end) {
    const size_t left = static_cast<size_t>(end - p);
    size_t clean = 0;  // bytes from `p` on that stay as they are
#if defined(__SSE2__)
    if (left >= 16) {
      const __m128i block = load16(p);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
      const unsigned bits = escapedBits<kApostrophe>(block);
      if (bits == 0) {
        p += 16;
        to += 16;
        continue;
      }
      clean = static_cast<size_t>(__builtin_ctz(bits));
    } else if (left >= 8) {
      // Bytes 0-7 in the low half, the last 8 in the high half.
      const __m128i head = load8(p), tail = load8(end - 8);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to), head);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to + left - 8), tail);
      const unsigned bits = escapedBits<kApostrophe>(_mm_unpacklo_epi64(head, tail));
      if (bits == 0) {
        to += left;
        break;
      }
      clean = (bits & 0xFF) != 0 ? static_cast<size_t>(__builtin_ctz(bits)) : left - 8 + __builtin_ctz(bits >> 8);
    } else if (left >= 4) {
      const __m128i head = load4(p), tail = load4(end - 4);
      store4(to, head);
      store4(to + left - 4, tail);
      const unsigned bits = escapedBits<kApostrophe>(_mm_unpacklo_epi32(head, tail)) & 0xFF;
      if (bits == 0) {
        to += left;
        break;
      }
      clean = (bits & 0xF) != 0 ? static_cast<size_t>(__builtin_ctz(bits)) : left - 4 + __builtin_ctz(bits >> 4);
    } else
#endif
    {
      while (clean < left && table.of[static_cast<unsigned char>(p[clean])].length == 0) {
        to[clean] = p[clean];
        ++clean;
      }
      if (clean == left) {
        to += left;
        break;
      }
    }
    p += clean;
    to += clean;
    const EscapeTable::Replacement& r = table.of[static_cast<unsigned char>(*p++)];
    out.cursor() = to;
    out.reserve(kReplacementRoom + static_cast<size_t>(end - p));
    to = out.cursor();
    std::memcpy(to, r.bytes, kReplacementRoom);  // a fixed size: a few moves
    to += r.length;
  }
  out.cursor() = to;
}

void putEscapedText(Writer& out, std::string_view text) { putEscaped<true>(out, text); }
void putEscapedValue(Writer& out, std::string_view value) { putEscaped<false>(out, value); }

bool isTextKind(tree::NodeKind kind) {
  return kind == tree::NodeKind::Text || kind == tree::NodeKind::VerbatimText;
}

void putIndent(Writer& out, int spaces, bool lineFeed) {
  const size_t n = spaces > 0 ? static_cast<size_t>(spaces) : 0;
  out.reserve(n + 1);
  if (lineFeed) out.put('\n');
  out.spaces(n);
}

void putElement(Writer& out, const tree::Document& doc, tree::NodeId element, int indent, int indentWidth,
                bool breakLines, bool afterText);

/// Any node; leaves are written here so that only elements recurse.
void putNode(Writer& out, const tree::Document& doc, tree::NodeId node, tree::NodeKind kind, int indent,
             int indentWidth, bool breakLines, bool afterText) {
  switch (kind) {
    case tree::NodeKind::Text:
      putEscapedText(out, doc.text(node));
      return;
    case tree::NodeKind::VerbatimText:
      out.text(doc.text(node));
      return;
    case tree::NodeKind::Comment:
      out.reserve(5);
      out.put("<!-- ");
      putEscapedText(out, doc.text(node));
      out.reserve(4);
      out.put(" -->");
      return;
    case tree::NodeKind::CData: {
      const std::string_view text = doc.text(node);
      out.reserve(text.size() + 12);
      out.put("<![CDATA[");
      out.put(text);
      out.put("]]>");
      return;
    }
    case tree::NodeKind::Entity: {
      const std::string_view name = doc.text(node);
      out.reserve(name.size() + 2);
      out.put('&');
      out.put(name);
      out.put(';');
      return;
    }
    case tree::NodeKind::Element:
      putElement(out, doc, node, indent, indentWidth, breakLines, afterText);
      return;
  }
}

void putElement(Writer& out, const tree::Document& doc, tree::NodeId element, int indent, int indentWidth,
                bool breakLines, bool afterText) {
  SCRAP_TRACE();
  // What the element needs from the tree is read before anything is written:
  // a store through the output's bytes may alias anything, so reads after it
  // would have to go to the tree's tables again.
  const std::string_view tag = doc.tag(element);
  const tree::AttributeMap* map = doc.attributeMap(element);
  tree::NodeId child = doc.firstChild(element);
  const bool inlineContent = child != tree::kNoNode && hasInlineContent(doc, element);
  if (indent > 0 && !afterText) putIndent(out, indent, breakLines);
  out.reserve(tag.size() + 1);
  out.put('<');
  out.put(tag);
  if (map != nullptr) {
    for (const tree::AttributeMap::Pair& pair : map->pairs()) {
      out.reserve(pair.name().size() + 3);
      out.put(' ');
      out.put(pair.name());
      out.put("=\"");
      putEscaped<false>(out, pair.value());
      out.reserve(1);
      out.put('"');
    }
  }
  if (child == tree::kNoNode) {
    out.reserve(3);
    out.put(" />");
    return;
  }
  const int childIndent = inlineContent ? indent : indent + indentWidth;
  const bool childBreaks = breakLines && !inlineContent;
  out.reserve(1);
  out.put('>');
  bool previousIsText = false;
  while (child != tree::kNoNode) {
    // Read together, so the child's node is looked up once.
    const tree::NodeKind kind = doc.kind(child);
    const tree::NodeId next = doc.nextSibling(child);
    if (kind == tree::NodeKind::Text) {
      // The most common child by far, written here rather than through a call.
      putEscaped<true>(out, doc.text(child));
      previousIsText = true;
    } else if (kind == tree::NodeKind::Element) {
      putElement(out, doc, child, childIndent, indentWidth, childBreaks, previousIsText);
      previousIsText = false;
    } else {
      putNode(out, doc, child, kind, childIndent, indentWidth, childBreaks, previousIsText);
      previousIsText = kind == tree::NodeKind::VerbatimText;
    }
    child = next;
  }
  if (!inlineContent) putIndent(out, indent, breakLines);
  out.reserve(tag.size() + 3);
  out.put("</");
  out.put(tag);
  out.put('>');
}

}  // namespace

std::string renderMarkup(const tree::Document& doc, tree::NodeId node) {
  std::string out;
  appendMarkup(out, doc, node, 0, 2, true, false);
  return out;
}

std::string_view renderMarkupInto(std::string& buffer, const tree::Document& doc, tree::NodeId node) {
  if (node == tree::kNoNode) return {};
  Writer writer(buffer, true);
  putNode(writer, doc, node, doc.kind(node), 0, 2, true, false);
  return std::string_view(buffer.data(), writer.used());
}

void appendMarkup(std::string& out, const tree::Document& doc, tree::NodeId node, int indent, int indentWidth,
                  bool breakLines, bool afterText) {
  if (node == tree::kNoNode) return;
  Writer writer(out);
  putNode(writer, doc, node, doc.kind(node), indent, indentWidth, breakLines, afterText);
}

void appendIndent(std::string& out, int spaces, bool lineFeed) {
  Writer writer(out);
  putIndent(writer, spaces, lineFeed);
}

bool hasInlineContent(const tree::Document& doc, tree::NodeId element) {
  for (tree::NodeId child = doc.firstChild(element); child != tree::kNoNode; child = doc.nextSibling(child)) {
    const tree::NodeKind kind = doc.kind(child);
    if (isTextKind(kind) || kind == tree::NodeKind::Entity) return true;
  }
  return false;
}

void appendEscapedText(std::string& out, std::string_view text) {
  Writer writer(out);
  putEscapedText(writer, text);
}

void appendEscapedAttributeValue(std::string& out, std::string_view value) {
  Writer writer(out);
  putEscapedValue(writer, value);
}

}  // namespace markup
