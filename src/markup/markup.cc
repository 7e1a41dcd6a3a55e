#include "markup/markup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "markup/blocks.h"
#include "runtime/failure.h"
#include "runtime/padded.h"
#include "runtime/trace.h"

namespace markup {

namespace {

using detail::kSlack;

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

/// Fails the rendering: a piece did not fit the room made for it. Out of
/// line, so the checks that lead here stay a compare and a branch.
[[noreturn, gnu::noinline, gnu::cold]] void roomOverrun(size_t piece, size_t room) {
  throw runtime::assertionFailure("markup piece of " + std::to_string(piece) + " bytes written where room for " +
                                  std::to_string(room) + " was made");
}

/// The write position and the end of the room, held in locals for as long as
/// one routine writes: to the compiler a byte stored through the cursor may be
/// any object, so fields of the buffer, or of the tree, would be read again
/// after every store; locals whose address never leaves are not. Routines
/// that write hand the position on by value and get it back the same way.
///
/// Room is made by an estimate (reserve) and then written without growing,
/// so every piece is checked against the end of that estimate, in every
/// build: an estimate too small fails the rendering instead of writing past
/// the buffer.
class Cursor {
 public:
  Cursor(Buffer& buffer, char* at) : buffer_(buffer), at_(at), end_(buffer.end()), room_(at) {}
  char* position() const { return at_; }
  /// Goes on from where someone else stopped writing into the buffer.
  void resume(char* at) {
    at_ = at;
    end_ = buffer_.end();
    room_ = at;
  }

  /// Makes room for `n` more bytes; the put functions below rely on it.
  void reserve(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n + kSlack) [[unlikely]] {
      at_ = buffer_.grow(at_, n);
      end_ = buffer_.end();
    }
    room_ = at_ + n;
  }
  /// `n` bytes from `to` (at or after the cursor) lie in the room the last
  /// reserve() made; the slack past it takes the block stores.
  void claim(const char* to, size_t n) const {
    if (n > static_cast<size_t>(room_ - to)) [[unlikely]] {
      roomOverrun(n, static_cast<size_t>(room_ - to));
    }
  }
  void put(char c) {
    claim(at_, 1);
    *at_++ = c;
  }
  void put(std::string_view bytes) {
    claim(at_, bytes.size());
    at_ = detail::copyPiece(at_, bytes);
  }
  template <size_t N>
  void put(const char (&literal)[N]) {
    claim(at_, N - 1);
    std::memcpy(at_, literal, N - 1);  // a fixed size: a few moves
    at_ += N - 1;
  }
  void spaces(size_t n) {
    claim(at_, n);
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
  char* room_;  // the end of the room the last reserve() made; never before at_
};

/// Copies the runs between replaced bytes as they are, and each replaced byte
/// as its replacement. The room made up front covers the whole text; each
/// replacement makes its own room.
template <bool kApostrophe>
[[gnu::always_inline]] inline void putEscaped(Cursor& out, std::string_view text) {
  const detail::EscapeTable& table = kApostrophe ? detail::kTextTable : detail::kAttributeTable;
  constexpr size_t kReplacementRoom = sizeof detail::EscapeTable::Replacement::bytes;
  const char* p = text.data();
  size_t left = text.size();
  out.reserve(left);
  char* to = out.at();
  for (;;) {
    const size_t clean = detail::copyClean<kApostrophe>(to, p, left);
    out.claim(to, clean);
    p += clean;
    to += clean;
    left -= clean;
    if (left == 0) break;
    const detail::EscapeTable::Replacement& r = table.of[static_cast<unsigned char>(*p++)];
    --left;
    out.at() = to;
    out.reserve(kReplacementRoom + left);
    to = out.at();
    out.claim(to, kReplacementRoom);
    std::memcpy(to, r.bytes, kReplacementRoom);  // a fixed size: a few moves
    to += r.length;
  }
  out.at() = to;
}

bool isTextKind(tree::NodeKind kind) { return kind == tree::NodeKind::Text || kind == tree::NodeKind::VerbatimText; }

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
[[gnu::flatten]] char* putElement(Buffer& buffer, char* at, const tree::Document& doc, tree::NodeId element, int indent,
                                  int indentWidth, bool breakLines, bool afterText) {
  // What the element needs from the tree is read before anything is written:
  // a store through the output's bytes may alias anything, so reads after it
  // would have to go to the tree's tables again.
  const std::string_view tag = doc.tag(element);
  const std::optional<tree::AttributeMap> map = doc.attributeMap(element);
  const size_t pairs = map ? map->size() : 0;
  tree::NodeId child = doc.firstChild(element);
  const bool inlineContent = child != tree::kNoNode && inlineFrom(doc, child);

  Cursor out(buffer, at);
  if (indent > 0 && !afterText) putIndent(out, indent, breakLines);
  out.reserve(tag.size() + 1);
  out.put('<');
  out.put(tag);
  for (size_t i = 0; i < pairs; ++i) {
    const std::string_view name = map->name(i);
    out.reserve(name.size() + 3);
    out.put(' ');
    out.put(name);
    out.put("=\"");
    putEscaped<false>(out, map->value(i));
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
      if (SCRAP_TRACE_FRAME(kFrame); !frame) frame.emplace(kFrame);
      out.resume(putElement(buffer, out.position(), doc, child, childIndent, indentWidth, childBreaks, previousIsText));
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

/// Escapes any bytes, not only a document's: the scans read whole blocks, so a padded copy first.
template <bool kApostrophe>
void appendEscaped(std::string& out, std::string_view bytes) {
  const runtime::PaddedString padded(bytes);
  Buffer room(out, out.size(), false);
  Cursor cursor(room, room.start());
  putEscaped<kApostrophe>(cursor, padded.view());
  room.finish(cursor.position());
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

void appendEscapedText(std::string& out, std::string_view text) { appendEscaped<true>(out, text); }

void appendEscapedAttributeValue(std::string& out, std::string_view value) { appendEscaped<false>(out, value); }

}  // namespace markup
