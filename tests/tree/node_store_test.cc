// The node store's numbering, and the links of a document that rely on it.

#include "tree/node_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "html/parse.h"
#include "runtime/failure.h"
#include "support/tree_dump.h"
#include "tree/document.h"

namespace {

// Nodes of 2 and 6 units in chunks of 16 (64 bytes, so that no rounding of
// the memory's hides a node running on): a node that starts near a chunk's
// end runs on past it, the next starts that far into the next chunk, and ids
// go on without a gap, or a leaf's next sibling (the node made after it)
// would be missed. The runs put a 6-unit node at each even offset of a chunk;
// other blocks taken from the same memory lie between the chunks, as the
// document's other stores' do, and must keep what they hold.
TEST(NodeStore, NodesAreNumberedWithoutGapsAcrossChunks) {
  using Store = tree::detail::NodeStore<4, 6>;
  runtime::ChunkMemory memory(0);
  Store store(memory);
  struct Made {
    uint32_t id, units;
    uint32_t* at;
  };
  std::vector<Made> made;
  std::vector<char*> others;
  auto push = [&](uint32_t units) {
    made.push_back({store.size(), units, static_cast<uint32_t*>(store.push(units))});
    others.push_back(memory.take(64));
    std::fill_n(others.back(), 64, 'o');
  };
  for (uint32_t round = 0; round < Store::kChunk / 2; ++round) {
    for (uint32_t k = 0; k < round; ++k) push(2);
    push(6);
  }
  uint32_t end = 0;
  for (const Made& m : made) {
    SCOPED_TRACE(m.id);
    EXPECT_EQ(m.id, end);
    EXPECT_EQ(store.at(m.id), m.at);
    std::iota(m.at, m.at + m.units, m.id);
    end += m.units;
  }
  EXPECT_EQ(store.size(), end);
  // No node overlaps another, nor the memory's other blocks.
  for (const Made& m : made) {
    for (uint32_t k = 0; k < m.units; ++k) EXPECT_EQ(m.at[k], m.id + k);
  }
  for (const char* other : others) EXPECT_EQ(std::string(other, 64), std::string(64, 'o'));
}

/// A tree drawn at random, and what each of its nodes must answer.
struct Model {
  struct Node {
    tree::NodeKind kind;
    std::string text;
    std::vector<size_t> children;
    tree::NodeId id = tree::kNoNode;
  };
  std::vector<Node> nodes;

  // Nodes in document order: each step closes the open element, opens a new
  // one or adds a leaf, so that leaves end elements, follow them and lie
  // before them, and elements start at every offset of the store's chunks.
  explicit Model(size_t count) {
    nodes.push_back({tree::NodeKind::Element, "root", {}});
    std::vector<size_t> open = {0};
    uint32_t state = 2024;
    auto next = [&state](uint32_t n) {
      state = state * 1103515245u + 12345u;
      return (state >> 16) % n;
    };
    while (nodes.size() < count) {
      const uint32_t step = next(8);
      if (step < 2 && open.size() > 1) {
        open.pop_back();
        continue;
      }
      const auto kind = step < 5 ? tree::NodeKind::Element : step == 5 ? tree::NodeKind::Comment : tree::NodeKind::Text;
      nodes[open.back()].children.push_back(nodes.size());
      if (kind == tree::NodeKind::Element) open.push_back(nodes.size());
      nodes.push_back({kind, std::to_string(nodes.size()), {}});
    }
  }

  /// Makes the tree through cursors, as the parser does.
  void buildThroughCursors(tree::Document& doc) {
    tree::Document::Children top = doc.childrenOf(nodes[0].id = doc.addElement(tree::kNoNode, nodes[0].text));
    build(doc, top, 0);
  }
  void build(tree::Document& doc, tree::Document::Children& into, size_t parent) {
    for (const size_t c : nodes[parent].children) {
      Node& n = nodes[c];
      if (n.kind != tree::NodeKind::Element) {
        n.id = doc.addLeaf(into, n.kind, doc.keptText(n.text));
        continue;
      }
      tree::Document::Children children = doc.openElement(into, doc.addName(doc.keptText(n.text)));
      n.id = tree::kNoNode;  // known from its parent's links once checked
      build(doc, children, c);
    }
  }
  /// Makes the tree by parent, in document order.
  void buildByParent(tree::Document& doc, size_t at = 0, tree::NodeId parent = tree::kNoNode) {
    Node& n = nodes[at];
    n.id = n.kind == tree::NodeKind::Element ? doc.addElement(parent, n.text) : doc.addLeaf(parent, n.kind, n.text);
    for (const size_t c : n.children) buildByParent(doc, c, n.id);
  }

  /// Checks every node's answers, parents first; an id the building did not give is taken from the links.
  void check(const tree::Document& doc) {
    for (size_t at = 0; at < nodes.size(); ++at) {
      const Node& n = nodes[at];
      SCOPED_TRACE(n.text);
      ASSERT_EQ(doc.kind(n.id), n.kind);
      EXPECT_EQ(n.kind == tree::NodeKind::Element ? doc.tag(n.id) : doc.text(n.id), n.text);
      EXPECT_EQ(doc.childCount(n.id), n.children.size());
      tree::NodeId child = doc.firstChild(n.id);
      for (const size_t c : n.children) {
        ASSERT_NE(child, tree::kNoNode);
        if (nodes[c].id != tree::kNoNode) {
          EXPECT_EQ(child, nodes[c].id);
        }
        nodes[c].id = child;
        child = doc.nextSibling(child);
      }
      EXPECT_EQ(child, tree::kNoNode);  // a last child, followed by what comes after its parent
    }
    EXPECT_EQ(doc.nextSibling(nodes[0].id), tree::kNoNode);
  }
};

// Enough nodes for the store's chunks many times over, through cursors and by
// parent: every first child, next sibling and child count is the tree's.
TEST(Document, LinksHoldAcrossTheStoresChunks) {
  Model model(60'000);
  {
    tree::Document doc;
    model.buildThroughCursors(doc);
    model.check(doc);
  }
  tree::Document doc;
  model.buildByParent(doc);
  model.check(doc);
  EXPECT_GT(doc.memoryBytes(), 60'000u * 8);
}

// A leaf has no link to its next sibling; the one it has is the node made
// after it. A last child is followed by its parent's next sibling, or by the
// next child of an ancestor; neither is its sibling.
TEST(Document, ALastLeafHasNoNextSibling) {
  const tree::Document doc = html::parsePage("<div><p>a</p><p>b<i>c</i></p>d</div>");
  const tree::NodeId div = doc.root();  // the lone top-level element
  ASSERT_EQ(doc.tag(div), "div");
  const tree::NodeId p1 = doc.firstChild(div);
  const tree::NodeId a = doc.firstChild(p1);
  EXPECT_EQ(doc.text(a), "a");
  EXPECT_EQ(doc.nextSibling(a), tree::kNoNode);
  const tree::NodeId p2 = doc.nextSibling(p1);
  const tree::NodeId b = doc.firstChild(p2);
  const tree::NodeId i = doc.nextSibling(b);
  ASSERT_NE(i, tree::kNoNode);
  EXPECT_EQ(doc.tag(i), "i");
  EXPECT_EQ(doc.nextSibling(doc.firstChild(i)), tree::kNoNode);
  EXPECT_EQ(doc.text(doc.nextSibling(p2)), "d");
  EXPECT_EQ(doc.nextSibling(doc.nextSibling(p2)), tree::kNoNode);
}

// So building by parent must keep to document order where no link is kept:
// a first child, or a child after a leaf, made after other nodes is refused,
// and the tree keeps what it had. After an element, whose next sibling is
// linked, any order goes.
TEST(Document, ByParentChildrenGoInDocumentOrder) {
  tree::Document doc;
  const tree::NodeId root = doc.addElement(tree::kNoNode, "div");
  const tree::NodeId p = doc.addElement(root, "p");
  doc.addLeaf(p, tree::NodeKind::Text, "a");
  const tree::NodeId q = doc.addElement(root, "q");
  const tree::NodeId empty = doc.addElement(root, "r");
  doc.addLeaf(root, tree::NodeKind::Text, "c");
  EXPECT_THROW(doc.addLeaf(p, tree::NodeKind::Text, "late"), runtime::Failure);
  EXPECT_THROW(doc.childrenOf(p), runtime::Failure);
  EXPECT_THROW(doc.addElement(q, "late"), runtime::Failure);
  EXPECT_THROW(doc.addLeaf(empty, tree::NodeKind::Text, "late"), runtime::Failure);
  EXPECT_EQ(doc.childCount(p), 1u);
  EXPECT_EQ(doc.firstChild(q), tree::kNoNode);
  EXPECT_EQ(doc.nextSibling(doc.firstChild(p)), tree::kNoNode);

  tree::Document mixed;
  const tree::NodeId top = mixed.addElement(tree::kNoNode, "div");
  const tree::NodeId inner = mixed.addElement(top, "p");
  mixed.addLeaf(inner, tree::NodeKind::Text, "a");
  mixed.addElement(inner, "b");
  mixed.addLeaf(top, tree::NodeKind::Text, "c");  // after an element child, p, though b was made since
  EXPECT_EQ(mixed.text(mixed.nextSibling(inner)), "c");
  EXPECT_EQ(mixed.childCount(top), 2u);
}

// A leaf holds no children: naming one as parent fails rather than making a
// node without parent, and an element is made by its own call. Nothing is made
// by a refused call, so the tree goes on as before.
TEST(Document, BuildingRefusesALeafAsParentAndAnElementAsLeaf) {
  struct Case {
    const char* name;
    void (*build)(tree::Document&, tree::NodeId leaf);
  };
  constexpr Case kCases[] = {
      {"leaf under a leaf", [](tree::Document& d, tree::NodeId l) { d.addLeaf(l, tree::NodeKind::Text, "x"); }},
      {"element under a leaf", [](tree::Document& d, tree::NodeId l) { d.addElement(l, "p"); }},
      {"cursor into a leaf", [](tree::Document& d, tree::NodeId l) { d.childrenOf(l); }},
      {"element as a leaf",
       [](tree::Document& d, tree::NodeId) { d.addLeaf(tree::kNoNode, tree::NodeKind::Element, "p"); }},
  };
  for (const bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "a leaf without parent" : "a leaf child");
    tree::Document doc;
    const tree::NodeId root = doc.addElement(tree::kNoNode, "div");
    doc.addElement(root, "e");  // after an element child, any node made later may follow
    const tree::NodeId leaf = detached ? doc.addLeaf(tree::kNoNode, tree::NodeKind::Comment, "c")
                                       : doc.addLeaf(root, tree::NodeKind::Text, "a");
    // One leaf more puts the next node where the leaf's first child would go,
    // so the check of document order alone would let it through.
    doc.addLeaf(tree::kNoNode, tree::NodeKind::Text, "d");
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      try {
        c.build(doc, leaf);
        ADD_FAILURE() << "not refused";
      } catch (const runtime::Failure& f) {
        EXPECT_EQ(f.kind(), runtime::Failure::Kind::Assertion);
      }
    }
    EXPECT_EQ(doc.addElement(tree::kNoNode, "b"), leaf + 4);  // a refused call makes nothing
    EXPECT_EQ(tree_test::dump(doc, root), detached ? "div(e)" : R"(div(e,"a"))");
    EXPECT_EQ(doc.nextSibling(leaf), tree::kNoNode);
  }
}

}  // namespace
