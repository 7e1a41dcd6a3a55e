// The tree queries, the building interface and the call depth limit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/parse.h"
#include "runtime/failure.h"
#include "support/tree_dump.h"
#include "support/tree_queries.h"
#include "tree/document.h"
#include "tree/queries.h"

namespace {

std::vector<std::string> textsOf(const tree::Document& doc, const std::vector<tree::NodeId>& nodes) {
  std::vector<std::string> out;
  for (tree::NodeId n : nodes) out.push_back(tree::collectText(doc, n));
  return out;
}

TEST(Queries, FindDescendantsFromTheDocumentRoot) {
  const tree::Document doc = html::parsePage("<!DOCTYPE html>\n<html><body><div>x</div></body></html>\n");
  ASSERT_EQ(doc.tag(doc.root()), "document");
  EXPECT_EQ(doc.childCount(doc.root()), 3u);
  EXPECT_EQ(textsOf(doc, tree_test::findDescendants(doc, doc.root(), "div")), (std::vector<std::string>{"x"}));
}

TEST(Queries, FindDescendantsInDocumentOrderWithoutTheElementItself) {
  const tree::Document doc = html::parsePage("<div>r<p><div>a<div>b</div></div></p><div>c</div></div>");
  ASSERT_EQ(doc.tag(doc.root()), "div");
  EXPECT_EQ(textsOf(doc, tree_test::findDescendants(doc, doc.root(), "div")),
            (std::vector<std::string>{"ab", "b", "c"}));
  EXPECT_TRUE(tree_test::findDescendants(doc, doc.root(), "DIV").empty());  // tags are compared exactly
}

TEST(Queries, NodesThatAreNotElements) {
  const tree::Document doc = html::parsePage("only text");
  EXPECT_EQ(doc.kind(doc.root()), tree::NodeKind::Text);
  EXPECT_TRUE(tree_test::findDescendants(doc, doc.root(), "div").empty());
  EXPECT_EQ(doc.childCount(doc.root()), 0u);
  EXPECT_FALSE(doc.attributeMap(doc.root()));
  EXPECT_EQ(tree::collectText(doc, doc.root()), "only text");
}

TEST(Queries, ChildCountAndCollectText) {
  const tree::Document doc = html::parsePage("<p> Hi there</p>");
  EXPECT_EQ(doc.childCount(doc.root()), 2u);
  EXPECT_EQ(tree::collectText(doc, doc.root()), " Hi there");

  const tree::Document mixed = html::parsePage("<div>a<!--c--><![CDATA[d]]><b>e &amp;</b>\n<br></div>");
  EXPECT_EQ(mixed.childCount(mixed.root()), 6u);  // a, comment, CDATA, b, line feed, br
  EXPECT_EQ(tree::collectText(mixed, mixed.root()), "ae &\n");
}

TEST(Queries, Attributes) {
  const tree::Document doc = html::parsePage(R"(<div><a href="/x" Class="k">t</a><p>u</p></div>)");
  const std::vector<tree::NodeId> links = tree_test::findDescendants(doc, doc.root(), "a");
  ASSERT_EQ(links.size(), 1u);
  const std::optional<tree::AttributeMap> map = doc.attributeMap(links[0]);
  ASSERT_TRUE(map);
  EXPECT_TRUE(tree_test::hasAttribute(*map, "href"));
  EXPECT_TRUE(tree_test::hasAttribute(*map, "Class"));
  EXPECT_FALSE(tree_test::hasAttribute(*map, "class"));
  EXPECT_EQ(tree_test::attributeValue(*map, "href"), "/x");
  try {
    tree_test::attributeValue(*map, "class");
    FAIL() << "no failure";
  } catch (const runtime::Failure& f) {
    EXPECT_EQ(f.kind(), runtime::Failure::Kind::Key);
    EXPECT_EQ(f.message(), "key not found: class");
  }
  EXPECT_FALSE(doc.attributeMap(tree_test::findDescendants(doc, doc.root(), "p")[0]));
}

// The parser lays the maps of a page out one after the other, so a lookup
// that ran one pair past its own map would find the next element's first
// pair: names that only a neighbour holds must not be found, at every size
// of the short scan and past it.
TEST(Queries, LookupStaysInsideItsOwnMap) {
  for (int own = 1; own <= 10; ++own) {
    SCOPED_TRACE(own);
    std::string page = "<div";
    for (int i = 0; i < own; ++i) page += " n" + std::to_string(i) + "=v";
    page += "></div><div class=next></div><div class=last>";
    const tree::Document doc = html::parsePage(page);
    const std::vector<tree::NodeId> divs = tree_test::findDescendants(doc, doc.root(), "div");
    ASSERT_EQ(divs.size(), 3u);
    const std::optional<tree::AttributeMap> map = doc.attributeMap(divs[0]);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), static_cast<size_t>(own));
    EXPECT_TRUE(tree_test::hasAttribute(*map, "n0"));
    EXPECT_FALSE(tree_test::hasAttribute(*map, "class"));
    EXPECT_TRUE(tree_test::hasAttribute(*doc.attributeMap(divs[1]), "class"));
    // The last map of the page has nothing after it.
    EXPECT_FALSE(tree_test::hasAttribute(*doc.attributeMap(divs[2]), "id"));
  }
}

// The two kinds the parse never makes still take part in the queries.
TEST(Queries, BuiltTreeWithEveryKind) {
  tree::Document doc("<page bytes>");
  const tree::NodeId root = doc.addElement(tree::kNoNode, "div");
  doc.setRoot(root);
  const tree::NodeId a = doc.addElement(root, "a");
  doc.setAttribute(a, "href", std::string("/built"));
  doc.addLeaf(a, tree::NodeKind::Text, "link");
  doc.addLeaf(a, tree::NodeKind::Comment, "c");
  doc.addLeaf(root, tree::NodeKind::Entity, "amp");
  doc.addLeaf(root, tree::NodeKind::VerbatimText, "raw");
  doc.addLeaf(root, tree::NodeKind::Text, doc.source().substr(1, 4));
  EXPECT_EQ(tree_test::dump(doc, root), R"(div(a[href="/built"]("link",comment"c"),entity"amp",verbatim"raw","page"))");
  EXPECT_EQ(tree::collectText(doc, root), "linkamppage");
  EXPECT_EQ(doc.childCount(root), 4u);
  EXPECT_EQ(tree_test::findDescendants(doc, root, "a"), (std::vector<tree::NodeId>{a}));
}

// A text's length shares a 32-bit word with its kind and where it lies: the
// longest length a compact reference takes must fit whole, and one byte more
// must be refused, or a long text would wrap (a link of 2^26 + 100 bytes
// would print 100 of them).
TEST(Document, CompactReferencesEndAtTheirLengthField) {
  using D = tree::Document;
  constexpr size_t kLongest = (size_t{1} << 26) - 1;
  EXPECT_EQ(D::kMaxShortLength, kLongest);
  EXPECT_TRUE(D::fitsPageRef(0, kLongest));
  EXPECT_TRUE(D::fitsPageRef(0xFFFFFFFFu, kLongest));
  EXPECT_FALSE(D::fitsPageRef(0, kLongest + 1));
  EXPECT_FALSE(D::fitsPageRef(0x100000000u, 0));
  EXPECT_FALSE(D::fitsPageRef(0x100000000u, kLongest + 1));
  // Leaves made from the largest packings keep every field apart: the kind,
  // and the last-leaf bit, which only the last of them has.
  constexpr D::Where kWheres[] = {D::Where::Source, D::Where::Kept, D::Where::Static, D::Where::View};
  D doc;
  D::Children into = doc.childrenOf(doc.addElement(tree::kNoNode, "p"));
  std::vector<tree::NodeId> leaves;
  for (const D::Where where : kWheres) {
    leaves.push_back(doc.addLeaf(into, tree::NodeKind::Comment, D::pack(where, 0xFFFFFFFFu, kLongest)));
  }
  for (size_t i = 0; i < leaves.size(); ++i) {
    SCOPED_TRACE(static_cast<int>(kWheres[i]));
    const uint32_t info = doc.unit(leaves[i], 1);
    EXPECT_EQ(doc.unit(leaves[i], 0), 0xFFFFFFFFu);
    EXPECT_EQ(info >> D::kLengthShift, kLongest);
    EXPECT_EQ(static_cast<D::Where>((info >> D::kWhereShift) & 3), kWheres[i]);
    EXPECT_EQ(info & D::kKindMask, static_cast<uint32_t>(tree::NodeKind::Comment));
    EXPECT_EQ(info >> (D::kWhereShift + 2) & 1, i + 1 == leaves.size() ? 1u : 0u);
  }
}

// A page text too long for a compact reference is read through a view of
// the page: every byte of it, and no copy of the page in the tree.
TEST(Document, PageTextsPastTheCompactLengthAreViewsOfThePage) {
  constexpr size_t kLonger = size_t{1} << 26;  // one more than a compact reference holds
  tree::Document doc(std::string(kLonger + 2, 'x'));
  const size_t before = doc.memoryBytes();
  const std::string_view text = doc.view(doc.pageText(1, kLonger));
  EXPECT_EQ(static_cast<const void*>(text.data()), static_cast<const void*>(doc.source().data() + 1));
  EXPECT_EQ(text.size(), kLonger);
  EXPECT_LT(doc.memoryBytes(), before + kLonger);
}

// Building by parent and through cursors is one path: mixed, the children
// land in order (by parent after a cursor, the end it remembered has moved
// on), and a node made into nowhere is not made at all.
TEST(Queries, BuildingByParentAndThroughCursorsMix) {
  tree::Document doc("page");
  const tree::NodeId root = doc.addElement(tree::kNoNode, "div");
  doc.addLeaf(root, tree::NodeKind::Text, "1");
  tree::Document::Children into = doc.childrenOf(root);
  doc.addLeaf(into, tree::NodeKind::Text, doc.keptText("2"));
  tree::Document::Children inner = doc.openElement(into, doc.addName(doc.pageText(0, 4)));
  doc.addLeaf(inner, tree::NodeKind::Comment, doc.pageText(1, 2));
  doc.addLeaf(root, tree::NodeKind::Text, "3");
  tree::Document::Children later = doc.childrenOf(root);
  doc.addLeaf(later, tree::NodeKind::Text, doc.keptText("4"));

  tree::Document::Children nowhere;
  EXPECT_EQ(doc.addLeaf(nowhere, tree::NodeKind::Text, doc.keptText("x")), tree::kNoNode);
  EXPECT_TRUE(doc.openElement(nowhere, doc.addName(doc.keptText("y"))).discards());
  EXPECT_EQ(tree_test::dump(doc, root), R"(div("1","2",page(comment"ag"),"3","4"))");
  EXPECT_EQ(doc.childCount(root), 5u);
  EXPECT_EQ(doc.addElement(tree::kNoNode, "z"), 18u);  // after 3 elements and 3 leaves: nothing made nowhere
}

// What the parse benchmark reports per page byte: each part the tree holds
// counts, the page does not.
TEST(Queries, MemoryBytesCountTheTreeButNotThePage) {
  const size_t page = 1 << 20;
  tree::Document doc(std::string(page, 'p'));
  const tree::NodeId root = doc.addElement(tree::kNoNode, "div");
  doc.setRoot(root);
  doc.addLeaf(root, tree::NodeKind::Text, doc.source());
  const size_t nodes = doc.memoryBytes();
  EXPECT_GT(nodes, 0u);
  EXPECT_LT(nodes, page);

  doc.keep(std::string(100'000, 'k'));
  const size_t kept = doc.memoryBytes();
  EXPECT_GE(kept, nodes + 100'000);

  std::vector<std::string_view> names;
  for (int i = 0; i < 100; ++i) names.push_back(doc.keep("n" + std::to_string(i)));
  const size_t before = doc.memoryBytes();
  for (std::string_view name : names) doc.setAttribute(root, name, "v");
  EXPECT_GE(doc.memoryBytes(), before + names.size() * sizeof(tree::AttributeMap::Pair));
}

std::string nested(int depth) {
  std::string page;
  for (int i = 0; i < depth; ++i) page += "<div>";
  page += "deep";
  return page;
}

TEST(Depth, NineHundredLevelsParse) {
  const tree::Document doc = html::parsePage(nested(900));
  EXPECT_EQ(tree_test::findDescendants(doc, doc.root(), "div").size(), 899u);
  EXPECT_EQ(tree::collectText(doc, doc.root()), "deep");
}

TEST(DepthDeathTest, ElevenHundredLevelsEndTheRun) {
  EXPECT_EXIT(html::parsePage(nested(1100)), testing::ExitedWithCode(1),
              "^Traceback \\(most recent call last\\)\n.*"
              "Error: call depth limit reached in a debug build \\(2000 function calls\\)\\. ");
}

}  // namespace
