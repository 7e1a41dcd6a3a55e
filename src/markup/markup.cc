#include "markup/markup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/trace.h"

namespace markup {

namespace {

/// Writes into the caller's string through a raw cursor. Room is made in
/// growing steps (the string's length runs ahead and is cut back at the end),
/// so each piece costs one bounds check and a copy instead of an append call.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out), start_(out.size()) { point(start_); }
  ~Writer() { out_.resize(used()); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  /// Makes room for `n` more bytes; the put functions below rely on it.
  void reserve(size_t n) {
    if (static_cast<size_t>(end_ - cursor_) < n) grow(n);
  }
  void put(char c) { *cursor_++ = c; }
  void put(std::string_view bytes) {
    if (bytes.empty()) return;  // an empty view may carry no pointer at all
    std::memcpy(cursor_, bytes.data(), bytes.size());
    cursor_ += bytes.size();
  }
  void spaces(size_t n) {
    std::memset(cursor_, ' ', n);
    cursor_ += n;
  }
  char*& cursor() { return cursor_; }

  void text(std::string_view bytes) {
    reserve(bytes.size());
    put(bytes);
  }

 private:
  size_t used() const { return static_cast<size_t>(cursor_ - out_.data()); }
  void point(size_t at) {
    cursor_ = out_.data() + at;
    end_ = out_.data() + out_.size();
  }
  void grow(size_t n) {
    const size_t at = used();
    // Doubling what this writer has written keeps the zero-fill of resize linear.
    out_.resize(at + std::max({n, at - start_, size_t{256}}));
    point(at);
  }

  std::string& out_;
  const size_t start_;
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
constexpr size_t kLongestReplacement = 6;

void putEscaped(Writer& out, std::string_view text, const EscapeTable& table) {
  // Room for the worst case is made a slice at a time, so a long text never
  // asks for six times its own size at once.
  constexpr size_t kSlice = 4096;
  for (size_t at = 0; at < text.size(); at += kSlice) {
    const std::string_view slice = text.substr(at, kSlice);
    out.reserve(slice.size() * kLongestReplacement);
    char* cursor = out.cursor();
    for (char c : slice) {
      const EscapeTable::Replacement& r = table.of[static_cast<unsigned char>(c)];
      if (r.length == 0) {
        *cursor++ = c;
      } else {
        std::memcpy(cursor, r.bytes, r.length);
        cursor += r.length;
      }
    }
    out.cursor() = cursor;
  }
}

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
      putEscaped(out, doc.text(node), kTextTable);
      return;
    case tree::NodeKind::VerbatimText:
      out.text(doc.text(node));
      return;
    case tree::NodeKind::Comment:
      out.text("<!-- ");
      putEscaped(out, doc.text(node), kTextTable);
      out.text(" -->");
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
  if (indent > 0 && !afterText) putIndent(out, indent, breakLines);
  const bool inlineContent = hasInlineContent(doc, element);
  const std::string_view tag = doc.tag(element);
  out.reserve(tag.size() + 1);
  out.put('<');
  out.put(tag);
  if (const tree::AttributeMap* map = doc.attributeMap(element)) {
    for (const tree::AttributeMap::Pair& pair : map->pairs()) {
      out.reserve(pair.name.size() + 3);
      out.put(' ');
      out.put(pair.name);
      out.put("=\"");
      putEscaped(out, pair.value, kAttributeTable);
      out.text("\"");
    }
  }
  tree::NodeId child = doc.firstChild(element);
  if (child == tree::kNoNode) {
    out.text(" />");
    return;
  }
  const int childIndent = inlineContent ? indent : indent + indentWidth;
  const bool childBreaks = breakLines && !inlineContent;
  out.text(">");
  bool previousIsText = false;
  for (; child != tree::kNoNode; child = doc.nextSibling(child)) {
    const tree::NodeKind kind = doc.kind(child);
    putNode(out, doc, child, kind, childIndent, indentWidth, childBreaks, previousIsText);
    previousIsText = isTextKind(kind);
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
  putEscaped(writer, text, kTextTable);
}

void appendEscapedAttributeValue(std::string& out, std::string_view value) {
  Writer writer(out);
  putEscaped(writer, value, kAttributeTable);
}

}  // namespace markup
