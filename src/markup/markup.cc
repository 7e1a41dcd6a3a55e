#include "markup/markup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/bytes.h"
#include "runtime/trace.h"

namespace markup {

namespace {

/// Room kept past every piece, so short runs of spaces can be stored as whole
/// blocks; what lands beyond the cursor is overwritten or cut off later.
constexpr size_t kSlack = 32;

#if defined(__SSE2__)
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
/// Whether the 16 bytes from `p` lie in one page, so that loading them cannot
/// fault even where the piece ends sooner: the bytes past its end are loaded
/// but neither tested nor kept. A sanitizer sees such a load as out of bounds,
/// so its builds load short pieces the slow way.
inline bool wholeBlockReadable(const char* p) {
#if defined(__SANITIZE_ADDRESS__)
  (void)p;
  return false;
#else
  return (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16;
#endif
}

/// The `n` (below 16) bytes from `p`, loaded without reading past them.
inline __m128i loadShort(const char* p, size_t n) {
  char bytes[16] = {};
  std::memcpy(bytes, p, n);
  return load16(bytes);
}
#endif

/// The caller's string as room for the rendering. Its length runs ahead of
/// the bytes written (room is made in growing steps), so each piece costs a
/// bounds check and a copy instead of an append call. In the usual mode the
/// length is cut back to what was written at the end; over a kept buffer it
/// stays, so the room is reused without being zero-filled again.
class Buffer {
 public:
  Buffer(std::string& out, size_t at, bool keepLength)
      : out_(out), start_(at), keepLength_(keepLength), end_(out.data() + out.size()) {}
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  /// Where the rendering starts.
  char* start() const { return out_.data() + start_; }
  char* end() const { return end_; }

  /// Room for `n` bytes from `at` and the slack; returns where `at` is now.
  [[gnu::noinline]] char* grow(char* at, size_t n) {
    const size_t offset = static_cast<size_t>(at - out_.data());
    // Doubling what this rendering has written keeps the zero-fill of resize linear.
    out_.resize(std::max(out_.size(), offset + std::max({n + kSlack, offset - start_, size_t{256}})));
    end_ = out_.data() + out_.size();
    return out_.data() + offset;
  }

  /// The rendering ended at `at`; returns its offset.
  size_t finish(char* at) {
    const size_t used = static_cast<size_t>(at - out_.data());
    if (!keepLength_) out_.resize(used);
    return used;
  }

 private:
  std::string& out_;
  const size_t start_;
  const bool keepLength_;
  char* end_;
};

/// The write position and the end of the room, held in locals for as long as
/// one routine writes: to the compiler a byte stored through the cursor may be
/// any object, so fields of the buffer, or of the tree, would be read again
/// after every store; locals whose address never leaves are not. Routines
/// that write hand the position on by value and get it back the same way.
class Cursor {
 public:
  Cursor(Buffer& buffer, char* at) : buffer_(buffer), at_(at), end_(buffer.end()) {}
  char* position() const { return at_; }
  /// Goes on from where someone else stopped writing into the buffer.
  void resume(char* at) {
    at_ = at;
    end_ = buffer_.end();
  }

  /// Makes room for `n` more bytes; the put functions below rely on it.
  void reserve(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n + kSlack) [[unlikely]] {
      at_ = buffer_.grow(at_, n);
      end_ = buffer_.end();
    }
  }
  void put(char c) { *at_++ = c; }
  void put(std::string_view bytes) {
#if defined(__SSE2__)
    // Tags and names are short: one block, where it can be loaded whole.
    if (bytes.size() - 1 < 16 && wholeBlockReadable(bytes.data())) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at_), load16(bytes.data()));
      at_ += bytes.size();
      return;
    }
#endif
    runtime::copyBytes(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  template <size_t N>
  void put(const char (&literal)[N]) {
    std::memcpy(at_, literal, N - 1);  // a fixed size: a few moves
    at_ += N - 1;
  }
  void spaces(size_t n) {
    if (n <= kSlack) {
      std::memset(at_, ' ', kSlack);  // a fixed size: two stores
    } else {
      std::memset(at_, ' ', n);
    }
    at_ += n;
  }
  char*& at() { return at_; }

 private:
  Buffer& buffer_;
  char* at_;
  char* end_;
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
#endif

/// Copies the runs between replaced bytes as they are, and each replaced byte
/// as its replacement. Texts are mostly runs without any such byte, so a block
/// of 16 is tested and stored at once; the block is stored whole even when it
/// holds a replaced byte, or ends past the text: what lies beyond is written
/// over next. The room made up front covers the rest of the text and a block
/// more; each replacement makes its own room.
template <bool kApostrophe>
[[gnu::always_inline]] inline void putEscaped(Cursor& out, std::string_view text) {
  const EscapeTable& table = kApostrophe ? kTextTable : kAttributeTable;
  const char* p = text.data();
  size_t left = text.size();
  out.reserve(left);
  char* to = out.at();
  while (left != 0) {
#if defined(__SSE2__)
    const size_t take = left < 16 ? left : 16;
    const __m128i block = left >= 16 || wholeBlockReadable(p) ? load16(p) : loadShort(p, left);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
    const unsigned bits = escapedBits<kApostrophe>(block) & (0xFFFFu >> (16 - take));
    if (bits == 0) {
      p += take;
      to += take;
      left -= take;
      continue;
    }
    const size_t clean = static_cast<size_t>(__builtin_ctz(bits));
#else
    size_t clean = 0;
    while (clean < left && table.of[static_cast<unsigned char>(p[clean])].length == 0) {
      to[clean] = p[clean];
      ++clean;
    }
    if (clean == left) {
      to += left;
      break;
    }
#endif
    p += clean;
    to += clean;
    left -= clean + 1;
    const EscapeTable::Replacement& r = table.of[static_cast<unsigned char>(*p++)];
    out.at() = to;
    out.reserve(kReplacementRoom + left);
    to = out.at();
    std::memcpy(to, r.bytes, kReplacementRoom);  // a fixed size: a few moves
    to += r.length;
  }
  out.at() = to;
}

bool isTextKind(tree::NodeKind kind) {
  return kind == tree::NodeKind::Text || kind == tree::NodeKind::VerbatimText;
}

bool isInlineKind(tree::NodeKind kind) { return isTextKind(kind) || kind == tree::NodeKind::Entity; }

void putIndent(Cursor& out, int spaces, bool lineFeed) {
  const size_t n = spaces > 0 ? static_cast<size_t>(spaces) : 0;
  out.reserve(n + 1);
  if (lineFeed) out.put('\n');
  out.spaces(n);
}

/// A leaf: anything but an element.
void putLeaf(Cursor& out, tree::NodeKind kind, std::string_view text) {
  switch (kind) {
    case tree::NodeKind::Element:
      return;
    case tree::NodeKind::Text:
      putEscaped<true>(out, text);
      return;
    case tree::NodeKind::VerbatimText:
      out.reserve(text.size());
      out.put(text);
      return;
    case tree::NodeKind::Comment:
      out.reserve(5);
      out.put("<!-- ");
      putEscaped<true>(out, text);
      out.reserve(4);
      out.put(" -->");
      return;
    case tree::NodeKind::CData:
      out.reserve(text.size() + 12);
      out.put("<![CDATA[");
      out.put(text);
      out.put("]]>");
      return;
    case tree::NodeKind::Entity:
      out.reserve(text.size() + 2);
      out.put('&');
      out.put(text);
      out.put(';');
      return;
  }
}

bool inlineFrom(const tree::Document& doc, tree::NodeId child) {
  for (; child != tree::kNoNode; child = doc.nextSibling(child)) {
    if (isInlineKind(doc.kind(child))) return true;
  }
  return false;
}

/// Writes from `at` on; returns where the element's markup ends. Flattened:
/// the tree's small accessors are compiled into it rather than called.
[[gnu::flatten]] char* putElement(Buffer& buffer, char* at, const tree::Document& doc, tree::NodeId element,
                                  int indent, int indentWidth, bool breakLines, bool afterText) {
  // What the element needs from the tree is read before anything is written:
  // a store through the output's bytes may alias anything, so reads after it
  // would have to go to the tree's tables again.
  const std::string_view tag = doc.tag(element);
  const tree::AttributeMap* map = doc.attributeMap(element);
  const std::span<const tree::AttributeMap::Pair> pairs =
      map != nullptr ? map->pairs() : std::span<const tree::AttributeMap::Pair>();
  tree::NodeId child = doc.firstChild(element);
  const bool inlineContent = child != tree::kNoNode && inlineFrom(doc, child);

  Cursor out(buffer, at);
  if (indent > 0 && !afterText) putIndent(out, indent, breakLines);
  out.reserve(tag.size() + 1);
  out.put('<');
  out.put(tag);
  for (const tree::AttributeMap::Pair& pair : pairs) {
    out.reserve(pair.name().size() + 3);
    out.put(' ');
    out.put(pair.name());
    out.put("=\"");
    putEscaped<false>(out, pair.value());
    out.reserve(1);
    out.put('"');
  }
  if (child == tree::kNoNode) {
    out.reserve(3);
    out.put(" />");
    return out.position();
  }
  const int childIndent = inlineContent ? indent : indent + indentWidth;
  const bool childBreaks = breakLines && !inlineContent;
  out.reserve(1);
  out.put('>');
  bool previousIsText = false;
  // The walk below takes part in the call trace, and counts toward its depth
  // limit, once per element whose children hold elements: leaf elements,
  // most of a page, are written without a frame of their own.
  std::optional<runtime::TraceScope> frame;
  while (child != tree::kNoNode) {
    // Read together, so the child's node is looked up once.
    const tree::NodeKind kind = doc.kind(child);
    const tree::NodeId next = doc.nextSibling(child);
    if (kind == tree::NodeKind::Text) {
      // The most common child by far, written here rather than through a call.
      putEscaped<true>(out, doc.text(child));
      previousIsText = true;
    } else if (kind == tree::NodeKind::Element) {
      if (!frame) frame.emplace(runtime::baseName(__FILE__), __LINE__, __func__);
      out.resume(
          putElement(buffer, out.position(), doc, child, childIndent, indentWidth, childBreaks, previousIsText));
      previousIsText = false;
    } else {
      putLeaf(out, kind, doc.text(child));
      previousIsText = kind == tree::NodeKind::VerbatimText;
    }
    child = next;
  }
  if (!inlineContent) putIndent(out, indent, breakLines);
  out.reserve(tag.size() + 3);
  out.put("</");
  out.put(tag);
  out.put('>');
  return out.position();
}

/// Any node, at the given settings, from `at` on; returns where it ends.
char* putNode(Buffer& buffer, char* at, const tree::Document& doc, tree::NodeId node, int indent, int indentWidth,
              bool breakLines, bool afterText) {
  if (node == tree::kNoNode) return at;
  const tree::NodeKind kind = doc.kind(node);
  if (kind == tree::NodeKind::Element) {
    return putElement(buffer, at, doc, node, indent, indentWidth, breakLines, afterText);
  }
  Cursor out(buffer, at);
  putLeaf(out, kind, doc.text(node));
  return out.position();
}

}  // namespace

std::string renderMarkup(const tree::Document& doc, tree::NodeId node) {
  std::string out;
  appendMarkup(out, doc, node, 0, 2, true, false);
  return out;
}

size_t renderMarkupAt(std::string& buffer, size_t at, const tree::Document& doc, tree::NodeId node) {
  Buffer room(buffer, at, true);
  return room.finish(putNode(room, room.start(), doc, node, 0, 2, true, false));
}

void appendMarkup(std::string& out, const tree::Document& doc, tree::NodeId node, int indent, int indentWidth,
                  bool breakLines, bool afterText) {
  Buffer room(out, out.size(), false);
  room.finish(putNode(room, room.start(), doc, node, indent, indentWidth, breakLines, afterText));
}

void appendIndent(std::string& out, int spaces, bool lineFeed) {
  Buffer room(out, out.size(), false);
  Cursor cursor(room, room.start());
  putIndent(cursor, spaces, lineFeed);
  room.finish(cursor.position());
}

bool hasInlineContent(const tree::Document& doc, tree::NodeId element) {
  return inlineFrom(doc, doc.firstChild(element));
}

void appendEscapedText(std::string& out, std::string_view text) {
  Buffer room(out, out.size(), false);
  Cursor cursor(room, room.start());
  putEscaped<true>(cursor, text);
  room.finish(cursor.position());
}

void appendEscapedAttributeValue(std::string& out, std::string_view value) {
  Buffer room(out, out.size(), false);
  Cursor cursor(room, room.start());
  putEscaped<false>(cursor, value);
  room.finish(cursor.position());
}

}  // namespace markup
