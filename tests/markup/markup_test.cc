#include "markup/markup.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "markup/blocks.h"
#include "runtime/padded.h"
#include "tree/document.h"
#include "tree/hash.h"

namespace markup {
namespace {

using tree::Document;
using tree::kNoNode;
using tree::NodeId;
using tree::NodeKind;

uint32_t home(std::string_view name, uint32_t slots) { return tree::murmur3(name) & (slots - 1); }

TEST(Markup, WorkedExampleAttributesAndBlockChildren) {
  Document doc;
  NodeId div = doc.addElement(kNoNode, "div");
  doc.setAttribute(div, "id", "main");
  doc.setAttribute(div, "class", "box");
  NodeId p = doc.addElement(div, "p");
  doc.addLeaf(p, NodeKind::Text, "Fish & chips");
  doc.addElement(div, "br");
  doc.addLeaf(div, NodeKind::Comment, "note");

  ASSERT_EQ(home("class", 64), 30u);
  ASSERT_EQ(home("id", 64), 33u);
  EXPECT_EQ(renderMarkup(doc, div),
            "<div class=\"box\" id=\"main\">\n"
            "  <p>Fish &amp; chips</p>\n"
            "  <br /><!-- note -->\n"
            "</div>");
}

TEST(Markup, WorkedExampleSpacesWithoutLineFeedsInsideInlineContent) {
  Document doc;
  NodeId ul = doc.addElement(kNoNode, "ul");
  NodeId li = doc.addElement(ul, "li");
  NodeId b = doc.addElement(li, "b");
  doc.addLeaf(b, NodeKind::Text, "New");
  doc.addLeaf(li, NodeKind::Text, " offer");
  EXPECT_EQ(renderMarkup(doc, ul), "<ul>\n  <li>  <b>New</b> offer</li>\n</ul>");
}

std::string renderTag(const std::vector<std::pair<std::string_view, std::string_view>>& attributes) {
  Document doc;
  NodeId a = doc.addElement(kNoNode, "a");
  for (const auto& [name, value] : attributes) doc.setAttribute(a, name, value);
  return renderMarkup(doc, a);
}

TEST(Markup, AttributesInSlotOrder) {
  ASSERT_EQ(home("href", 64), 46u);
  ASSERT_EQ(home("title", 64), 55u);
  ASSERT_EQ(home("height", 64), 55u);
  ASSERT_EQ(home("data-b", 64), 63u);
  ASSERT_EQ(home("data-c", 64), 63u);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string_view, std::string_view>> set;
    const char* want;
  };
  const Case cases[] = {
      {"home slot, not source order", {{"href", "/x"}, {"class", "c"}}, "<a class=\"c\" href=\"/x\" />"},
      {"collision keeps insertion order", {{"title", "t"}, {"height", "h"}}, "<a title=\"t\" height=\"h\" />"},
      {"collision, other order", {{"height", "h"}, {"title", "t"}}, "<a height=\"h\" title=\"t\" />"},
      {"probe wraps to slot 0", {{"data-b", "b"}, {"data-c", "c"}}, "<a data-c=\"c\" data-b=\"b\" />"},
      {"reset keeps the slot, shows the last value",
       {{"href", "1"}, {"class", "c"}, {"href", "2"}},
       "<a class=\"c\" href=\"2\" />"},
      {"empty value without storage", {{"disabled", std::string_view{}}}, "<a disabled=\"\" />"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renderTag(c.set), c.want);
  }
}

// Names whose home slots are all distinct in 64 and in 128 slots, so either
// layout is a plain sort by home slot and the two orders tell the tables apart.
std::vector<std::string> distinctHomeNames(size_t count) {
  std::vector<std::string> names;
  std::vector<bool> used64(64), used128(128);
  for (int i = 0; names.size() < count; ++i) {
    std::string name = "n" + std::to_string(i);
    const uint32_t h64 = home(name, 64), h128 = home(name, 128);
    if (used64[h64] || used128[h128]) continue;
    used64[h64] = used128[h128] = true;
    names.push_back(std::move(name));
  }
  return names;
}

std::string expectedTag(std::vector<std::string> names, uint32_t slots) {
  std::sort(names.begin(), names.end(),
            [slots](const std::string& x, const std::string& y) { return home(x, slots) < home(y, slots); });
  std::string out = "<a";
  for (const std::string& name : names) out += " " + name + "=\"v\"";
  return out + " />";
}

TEST(Markup, OrderFollowsThe128SlotTableFromThe44thName) {
  const std::vector<std::string> names = distinctHomeNames(44);
  Document doc;
  NodeId a = doc.addElement(kNoNode, "a");
  std::vector<std::string> set;
  for (const std::string& name : names) {
    doc.setAttribute(a, name, "v");
    set.push_back(name);
    if (set.size() == 43) {
      EXPECT_EQ(doc.attributes(a).slotCount(), 64u);
      EXPECT_EQ(renderMarkup(doc, a), expectedTag(set, 64));
    }
  }
  EXPECT_EQ(doc.attributes(a).slotCount(), 128u);
  EXPECT_EQ(renderMarkup(doc, a), expectedTag(set, 128));
  EXPECT_NE(expectedTag(set, 128), expectedTag(set, 64));  // the case would prove nothing otherwise
}

TEST(Markup, EscapingTablesForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    std::string wantText = byte, wantValue = byte;
    switch (b) {
      case '<':
        wantText = wantValue = "&lt;";
        break;
      case '>':
        wantText = wantValue = "&gt;";
        break;
      case '&':
        wantText = wantValue = "&amp;";
        break;
      case '"':
        wantText = wantValue = "&quot;";
        break;
      case '\'':
        wantText = "&apos;";
        break;  // attribute values keep the apostrophe
      default:
        break;
    }
    std::string text = "[", value = "[";
    appendEscapedText(text, byte);
    appendEscapedAttributeValue(value, byte);
    EXPECT_EQ(text, "[" + wantText);
    EXPECT_EQ(value, "[" + wantValue);
  }
  std::string mixed;
  appendEscapedText(mixed, "a<b>&\"c'd\xC3\xBC");
  EXPECT_EQ(mixed, "a&lt;b&gt;&amp;&quot;c&apos;d\xC3\xBC");

  // Long texts are escaped in slices: specials on both sides of every slice border.
  std::string text, want;
  for (int i = 0; i < 3000; ++i) {
    text += "ab<";
    want += "ab&lt;";
  }
  std::string out = "x";
  appendEscapedText(out, text);
  EXPECT_EQ(out, "x" + want);
}

/// Byte by byte, straight from the two tables.
std::string escapedOneByOne(std::string_view text, bool apostrophe) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += apostrophe ? "&apos;" : "'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Texts are tested a block of bytes at a time: every special byte at every
// position of texts around the block size, alone and in pairs, must come out
// as the byte-by-byte escaping has it.
TEST(Markup, EscapingAtEveryPositionOfABlock) {
  const std::string specials = "<>&\"'";
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (char special : specials) {
        std::string text(length, 'x');
        text[at] = special;
        text[length - 1 - at] = special == '<' ? '\'' : '<';
        SCOPED_TRACE(text);
        std::string gotText = "=", gotValue = "=";
        appendEscapedText(gotText, text);
        appendEscapedAttributeValue(gotValue, text);
        EXPECT_EQ(gotText, "=" + escapedOneByOne(text, true));
        EXPECT_EQ(gotValue, "=" + escapedOneByOne(text, false));
      }
    }
  }
}

// Short pieces are loaded 16 bytes at once, past their end. Bytes from
// outside a document that end right before a page that cannot be read are
// copied into padded room first (by the document, or by the escaping
// functions): tags, names, texts and values there, with every special byte at
// every position, come out as the byte-by-byte model has them.
TEST(Markup, PiecesEndingBeforeAnUnreadablePage) {
  const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* area = mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  char* const end = static_cast<char*>(area) + pageSize;
  ASSERT_EQ(mprotect(end, pageSize, PROT_NONE), 0);
  const std::string specials = "<>&\"'";
  for (size_t length = 1; length <= 24; ++length) {
    char* const bytes = end - length;
    std::memset(bytes, 'n', length);
    const std::string_view name(bytes, length);
    const std::string n(name);
    {
      SCOPED_TRACE(n);
      Document doc;
      NodeId e = doc.addElement(kNoNode, name);
      doc.setAttribute(e, name, "v");
      doc.addLeaf(e, NodeKind::VerbatimText, name);
      EXPECT_EQ(renderMarkup(doc, e), "<" + n + " " + n + "=\"v\">" + n + "</" + n + ">");
    }
    for (size_t at = 0; at < length; ++at) {
      for (char special : specials) {
        std::memset(bytes, 'x', length);
        bytes[at] = special;
        const std::string_view text(bytes, length);
        SCOPED_TRACE(std::string(text));
        std::string gotText = "=", gotValue = "=";
        appendEscapedText(gotText, text);
        appendEscapedAttributeValue(gotValue, text);
        EXPECT_EQ(gotText, "=" + escapedOneByOne(text, true));
        EXPECT_EQ(gotValue, "=" + escapedOneByOne(text, false));
        Document doc;
        NodeId p = doc.addElement(kNoNode, "p");
        doc.setAttribute(p, "title", text);
        doc.addLeaf(p, NodeKind::Text, text);
        EXPECT_EQ(renderMarkup(doc, p),
                  "<p title=\"" + escapedOneByOne(text, false) + "\">" + escapedOneByOne(text, true) + "</p>");
      }
    }
  }
  munmap(area, 2 * pageSize);
}

// The block copies against their byte-wise twins: every awkward byte at every
// offset of three blocks, at the piece's end, past it or before more, in
// padded bytes as a document's texts are.
TEST(Markup, BlockCopiesAgreeWithTheirBytewiseTwins) {
  // The replaced bytes, their neighbours (the compares fold pairs of them), and bytes a text often holds.
  constexpr std::string_view kAwkward[] = {"<", ">", "&",  "\"", "'", "=",    "?",    "%", "$",
                                           "#", "!", "\r", "\n", "/", "\x80", "\xFF", "x", std::string_view("\0", 1),
                                           " ", "\t"};
  for (std::string_view awkward : kAwkward) {
    for (size_t at = 0; at < 48; ++at) {
      for (const size_t tail : {size_t{0}, size_t{1}, size_t{17}}) {
        std::string text(at, 'x');
        text += awkward;
        text += std::string(tail, 'y');
        const runtime::PaddedString padded(text);
        SCOPED_TRACE(testing::PrintToString(text));
        // Pieces that run to the text's end, and pieces that end just after
        // the awkward byte, right before it or a few bytes before it.
        for (size_t from = 0; from < text.size(); ++from) {
          for (const size_t before : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, size_t{15}}) {
            if (before > at + 1) continue;
            const size_t end = before == 0 ? text.size() : at + 2 - before;
            if (end < from) continue;
            const std::string_view piece = padded.view().substr(from, end - from);
            std::string gotRoom(128, '#'), wantRoom(128, '#');
            char* const got = gotRoom.data();
            char* const want = wantRoom.data();
            ASSERT_EQ(detail::copyPiece(got, piece) - got, detail::copyPieceBytewise(want, piece) - want);
            ASSERT_EQ(std::string_view(got, piece.size()), std::string_view(want, piece.size()));
            size_t n = detail::copyClean<true>(got, piece.data(), piece.size());
            ASSERT_EQ(n, detail::copyCleanBytewise<true>(want, piece.data(), piece.size()));
            ASSERT_EQ(std::string_view(got, n), std::string_view(want, n));
            n = detail::copyClean<false>(got, piece.data(), piece.size());
            ASSERT_EQ(n, detail::copyCleanBytewise<false>(want, piece.data(), piece.size()));
            ASSERT_EQ(std::string_view(got, n), std::string_view(want, n));
          }
        }
      }
    }
  }
}

TEST(Markup, EscapingInsideTheTree) {
  Document doc;
  NodeId p = doc.addElement(kNoNode, "p");
  doc.setAttribute(p, "title", "it's \"<b>\"\n&");
  doc.addLeaf(p, NodeKind::Text, "it's\t\x01\xFF");
  EXPECT_EQ(renderMarkup(doc, p), "<p title=\"it's &quot;&lt;b&gt;&quot;\n&amp;\">it&apos;s\t\x01\xFF</p>");
}

TEST(Markup, LeafKinds) {
  struct Case {
    const char* name;
    NodeKind kind;
    std::string_view text;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {"text is escaped", NodeKind::Text, "a<b", "a&lt;b"},
      {"verbatim text is raw", NodeKind::VerbatimText, "a<b&c", "a<b&c"},
      {"comment gets one space each side", NodeKind::Comment, "x", "<!-- x -->"},
      {"comment keeps its own spaces too", NodeKind::Comment, " x ", "<!--  x  -->"},
      {"comment text is escaped", NodeKind::Comment, "a<b", "<!-- a&lt;b -->"},
      {"cdata is raw", NodeKind::CData, "<&>", "<![CDATA[<&>]]>"},
      {"entity name is raw", NodeKind::Entity, "amp", "&amp;"},
      {"empty text without storage", NodeKind::Text, std::string_view{}, ""},
      {"empty comment without storage", NodeKind::Comment, std::string_view{}, "<!--  -->"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Document doc;
    NodeId node = doc.addLeaf(kNoNode, c.kind, c.text);
    EXPECT_EQ(renderMarkup(doc, node), c.want);
  }
  Document doc;
  EXPECT_EQ(renderMarkup(doc, kNoNode), "");
}

TEST(Markup, EmptyElements) {
  Document doc;
  NodeId root = doc.addElement(kNoNode, "div");
  NodeId absent = doc.addElement(root, "a");
  NodeId empty = doc.addElement(root, "a");
  doc.attributes(empty);  // a map with no pairs
  NodeId p = doc.addElement(root, "p");
  doc.addLeaf(p, NodeKind::Text, "");
  NodeId q = doc.addElement(root, "q");
  doc.addLeaf(q, NodeKind::Comment, "");

  ASSERT_TRUE(doc.attributeMap(empty));
  EXPECT_EQ(renderMarkup(doc, absent), "<a />");
  EXPECT_EQ(renderMarkup(doc, empty), "<a />");
  EXPECT_EQ(renderMarkup(doc, p), "<p></p>");
  // A comment is no inline content: the closing tag goes on its own line.
  EXPECT_EQ(renderMarkup(doc, q), "<q><!--  -->\n</q>");
}

TEST(Markup, NestingWithoutInlineContentIndentsEveryLevel) {
  Document doc;
  NodeId a = doc.addElement(kNoNode, "a");
  NodeId b = doc.addElement(a, "b");
  NodeId c = doc.addElement(b, "c");
  doc.addElement(c, "d");
  doc.addElement(a, "e");
  EXPECT_EQ(renderMarkup(doc, a), "<a>\n  <b>\n    <c>\n      <d />\n    </c>\n  </b>\n  <e />\n</a>");
}

TEST(Markup, ElementsBelowInlineContentGetSpacesButNoLineFeeds) {
  Document doc;
  NodeId div = doc.addElement(kNoNode, "div");
  NodeId p = doc.addElement(div, "p");
  doc.addLeaf(p, NodeKind::Text, "x");
  NodeId span = doc.addElement(p, "span");  // after a text: nothing in front
  NodeId i = doc.addElement(span, "i");     // block parent below inline content: spaces only
  doc.addLeaf(i, NodeKind::Text, "y");
  NodeId em = doc.addElement(p, "em");  // after an element: its indent in front
  doc.addLeaf(em, NodeKind::Text, "z");
  doc.addLeaf(p, NodeKind::VerbatimText, "<raw>");
  doc.addElement(p, "s");  // after verbatim text: nothing in front
  doc.addLeaf(p, NodeKind::Entity, "amp");
  doc.addElement(p, "u");  // after an entity: its indent in front
  doc.addLeaf(p, NodeKind::Comment, "c");
  doc.addElement(p, "v");  // after a comment: its indent in front
  EXPECT_EQ(renderMarkup(doc, div),
            "<div>\n"
            "  <p>x<span>    <i>y</i>  </span>  <em>z</em><raw><s />&amp;  <u /><!-- c -->  <v /></p>\n"
            "</div>");
}

TEST(Markup, AppendMarkupSettings) {
  Document doc;
  NodeId ul = doc.addElement(kNoNode, "ul");
  doc.addElement(ul, "li");
  struct Case {
    const char* name;
    int indent, width;
    bool breaks, afterText;
    const char* want;
  };
  const Case cases[] = {
      {"indented, breaking", 4, 3, true, false, "\n    <ul>\n       <li />\n    </ul>"},
      {"indented, not breaking", 4, 3, false, false, "    <ul>       <li />    </ul>"},
      {"after a text", 4, 3, true, true, "<ul>\n       <li />\n    </ul>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "#";
    appendMarkup(out, doc, ul, c.indent, c.width, c.breaks, c.afterText);
    EXPECT_EQ(out, std::string("#") + c.want);
  }
  std::string out;
  appendIndent(out, 3, true);
  appendIndent(out, 2, false);
  appendIndent(out, 0, true);
  EXPECT_EQ(out, "\n     \n");
}

TEST(Markup, HasInlineContent) {
  Document doc;
  NodeId none = doc.addElement(kNoNode, "a");
  NodeId blocks = doc.addElement(kNoNode, "b");
  doc.addElement(blocks, "c");
  doc.addLeaf(blocks, NodeKind::Comment, "x");
  doc.addLeaf(blocks, NodeKind::CData, "x");
  EXPECT_FALSE(hasInlineContent(doc, none));
  EXPECT_FALSE(hasInlineContent(doc, blocks));
  for (NodeKind kind : {NodeKind::Text, NodeKind::VerbatimText, NodeKind::Entity}) {
    NodeId e = doc.addElement(kNoNode, "d");
    doc.addElement(e, "c");
    doc.addLeaf(e, kind, "");
    EXPECT_TRUE(hasInlineContent(doc, e));
  }
}

// Names and texts of every length up to past the sizes copied as blocks, and
// indents past the spaces written as one block, built by hand to compare.
TEST(Markup, PiecesOfEveryLength) {
  for (size_t length = 1; length <= 40; ++length) {
    SCOPED_TRACE(length);
    Document doc;
    const std::string_view name = doc.keep(std::string(length, 't'));
    const std::string_view text = doc.keep(std::string(length, 'x'));
    NodeId e = doc.addElement(kNoNode, name);
    doc.setAttribute(e, name, text);
    doc.addLeaf(e, NodeKind::Text, text);
    const std::string n(name), t(text);
    EXPECT_EQ(renderMarkup(doc, e), "<" + n + " " + n + "=\"" + t + "\">" + t + "</" + n + ">");

    std::string out;
    appendMarkup(out, doc, e, static_cast<int>(length), 2, true, false);
    EXPECT_EQ(out, "\n" + std::string(length, ' ') + renderMarkup(doc, e));
  }
}

// Rendering over a kept buffer gives renderMarkup's bytes after what the
// buffer holds in front, whether it holds a longer rendering from before or
// none yet, and keeps the bytes in front.
TEST(Markup, RenderIntoAKeptBuffer) {
  Document doc;
  NodeId big = doc.addElement(kNoNode, "div");
  for (int i = 0; i < 300; ++i) doc.addLeaf(doc.addElement(big, "p"), NodeKind::Text, "a<b");
  NodeId small = doc.addElement(kNoNode, "br");
  std::string buffer;
  for (size_t at : {0, 5, 0, 700}) {
    for (NodeId node : {small, big, small, big, kNoNode}) {
      if (buffer.size() < at) buffer.resize(at);
      buffer.replace(0, at, std::string(at, '#'));
      const size_t end = renderMarkupAt(buffer, at, doc, node);
      ASSERT_GE(buffer.size(), end);
      EXPECT_EQ(buffer.substr(0, end), std::string(at, '#') + renderMarkup(doc, node));
    }
  }
}

/// The rendering steps as written, appending piece by piece to a growing string.
void appendModel(std::string& out, const Document& doc, NodeId node, int indent, int width, bool breaks,
                 bool afterText) {
  if (node == kNoNode) return;
  const bool element = doc.kind(node) == NodeKind::Element;
  const std::string_view text = element ? doc.tag(node) : doc.text(node);
  switch (doc.kind(node)) {
    case NodeKind::Text:
      out += escapedOneByOne(text, true);
      return;
    case NodeKind::VerbatimText:
      out += text;
      return;
    case NodeKind::Comment:
      out += "<!-- " + escapedOneByOne(text, true) + " -->";
      return;
    case NodeKind::CData:
      out += "<![CDATA[" + std::string(text) + "]]>";
      return;
    case NodeKind::Entity:
      out += "&" + std::string(text) + ";";
      return;
    case NodeKind::Element:
      break;
  }
  const auto indentBy = [&out](int spaces, bool lineFeed) {
    if (lineFeed) out += '\n';
    out += std::string(static_cast<size_t>(spaces), ' ');
  };
  if (indent > 0 && !afterText) indentBy(indent, breaks);
  const bool inlineContent = hasInlineContent(doc, node);
  out += "<" + std::string(text);
  if (const auto map = doc.attributeMap(node)) {
    for (size_t i = 0; i < map->size(); ++i) {
      out += " " + std::string(map->name(i)) + "=\"" + escapedOneByOne(map->value(i), false) + "\"";
    }
  }
  NodeId child = doc.firstChild(node);
  if (child == kNoNode) {
    out += " />";
    return;
  }
  out += ">";
  bool previousIsText = false;
  for (; child != kNoNode; child = doc.nextSibling(child)) {
    appendModel(out, doc, child, inlineContent ? indent : indent + width, width, breaks && !inlineContent,
                previousIsText);
    previousIsText = doc.kind(child) == NodeKind::Text || doc.kind(child) == NodeKind::VerbatimText;
  }
  if (!inlineContent) indentBy(indent, breaks);
  out += "</" + std::string(text) + ">";
}

// Long runs of close tags, one after another or each after an indent, with
// tags and names around and past the sizes copied as blocks: every rendering
// (renderMarkup, appendMarkup at other settings after bytes already there,
// and over a kept buffer) against the steps done one by one. The room for each
// piece is made up front, so a piece whose room was left out runs past it here.
TEST(Markup, DeepRunsOfCloseTagsAgreeWithTheModel) {
  enum class Content { None, Text, Comment, Verbatim };
  for (const size_t depth : {1, 2, 17, 100, 400}) {
    for (const size_t tagLength : {1, 4, 15, 16, 17, 33, 300}) {
      for (const Content content : {Content::None, Content::Text, Content::Comment, Content::Verbatim}) {
        SCOPED_TRACE("depth " + std::to_string(depth) + ", tag " + std::to_string(tagLength) + ", content " +
                     std::to_string(static_cast<int>(content)));
        Document doc;
        const std::string_view tag = doc.keep(std::string(tagLength, 's'));
        const NodeId top = doc.addElement(kNoNode, tag);
        NodeId parent = top;
        for (size_t level = 0; level < depth; ++level) {
          doc.setAttribute(parent, "x", "");
          if (content == Content::Text) doc.addLeaf(parent, NodeKind::Text, "t<");
          if (content == Content::Comment) doc.addLeaf(parent, NodeKind::Comment, "c");
          if (content == Content::Verbatim) doc.addLeaf(parent, NodeKind::VerbatimText, "v");
          if (level + 1 < depth) parent = doc.addElement(parent, tag);
        }
        std::string want;
        appendModel(want, doc, top, 0, 2, true, false);
        ASSERT_EQ(renderMarkup(doc, top), want);
        for (const auto& [indent, width, breaks, afterText] :
             {std::tuple{3, 2, true, false}, {0, 0, false, false}, {40, 5, false, false}, {7, 1, true, true}}) {
          std::string got = "#", model = "#";
          appendMarkup(got, doc, top, indent, width, breaks, afterText);
          appendModel(model, doc, top, indent, width, breaks, afterText);
          ASSERT_EQ(got, model) << indent << " " << width << " " << breaks << " " << afterText;
        }
        // A kept buffer that is empty, holds a short rendering, or a longer one.
        for (std::string kept : {std::string(), std::string(5, '#'), std::string(want.size() + 100, '#')}) {
          const size_t at = std::min<size_t>(5, kept.size());
          const size_t end = renderMarkupAt(kept, at, doc, top);
          ASSERT_EQ(kept.substr(at, end - at), want);
        }
      }
    }
  }
}

TEST(MarkupDeathTest, DeepSubtreeEndsAtTheCallDepthLimit) {
  Document doc;
  NodeId top = doc.addElement(kNoNode, "div");
  NodeId parent = top;
  for (int i = 0; i < 2500; ++i) parent = doc.addElement(parent, "div");
  EXPECT_EXIT(renderMarkup(doc, top), testing::ExitedWithCode(1), "call depth limit reached");
}

}  // namespace
}  // namespace markup
