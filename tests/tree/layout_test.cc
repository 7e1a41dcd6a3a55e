// The worked example of doc/tree-layout.md, word for word, and the limits the
// page states, so the page cannot drift from the code.

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "html/parse.h"
#include "tree/document.h"
#include "tree/map_address.h"

namespace {

using tree::Document;
using tree::kNoNode;
using tree::detail::MapAddress;

TEST(TreeLayout, WorkedExampleAsThePageDrawsIt) {
  constexpr std::string_view kPage = "<div a=1><p>x</p>y</div>";
  const Document doc = html::parsePage(kPage);
  for (const auto& [index, name] : {std::pair{0u, "document"}, {1u, "div"}, {2u, "a"}, {3u, "p"}}) {
    EXPECT_EQ(doc.name(index), name);
  }
  struct Unit {
    tree::NodeId id;
    unsigned k;
    uint32_t word;
  };
  constexpr Unit kUnits[] = {
      {0, 0, 0},   {0, 1, 0x08},  {0, 2, 0xFFFFFFFF}, {0, 3, 0xFFFFFFFF},  // "document"
      {4, 0, 1},   {4, 1, 0x10},  {4, 2, 0xFFFFFFFF}, {4, 3, 0x00000009},  // div, one pair at 8
      {8, 0, 3},   {8, 1, 0x08},  {8, 2, 14},         {8, 3, 0xFFFFFFFF},  // p, next sibling 14
      {12, 0, 12}, {12, 1, 0x61},                                          // "x", last
      {14, 0, 17}, {14, 1, 0x61},                                          // "y", last
  };
  for (const Unit& u : kUnits) {
    SCOPED_TRACE(testing::Message() << "node " << u.id << " unit " << u.k);
    EXPECT_EQ(doc.unit(u.id, u.k), u.word);
  }
  // The words read back as the page says.
  EXPECT_EQ(doc.root(), 4u);  // "document" holds one node, which takes its place
  EXPECT_EQ(doc.firstChild(4), 8u);
  EXPECT_EQ(doc.firstChild(8), 12u);
  EXPECT_EQ(doc.nextSibling(8), 14u);
  EXPECT_EQ(doc.nextSibling(12), kNoNode);
  EXPECT_EQ(doc.nextSibling(14), kNoNode);
  EXPECT_EQ(doc.childCount(4), 2u);
  EXPECT_EQ(doc.text(12), "x");
  EXPECT_EQ(doc.text(14), "y");
  // The pair: name index 2, value "1" at page offset 7, length 1, in the page.
  const tree::AttributeMap map = *doc.attributeMap(4);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.packed()[0].name, 2u);
  EXPECT_EQ(doc.view(map.packed()[0].value).data(), doc.source().data() + 7);
  EXPECT_EQ(map.value(0), "1");
}

// Counting stops at 2^29 - 1 rather than wrapping into the kind bits; a page
// would need 2^29 children to get there.
TEST(TreeLayout, ChildCountStopsAtItsLargestValue) {
  constexpr uint32_t kMany = Document::kManyChildren;
  EXPECT_EQ(kMany, (1u << 29) - 1);
  struct Case {
    uint32_t count, want;
  };
  constexpr Case kCases[] = {{0, 1}, {1, 2}, {kMany - 2, kMany - 1}, {kMany - 1, kMany}, {kMany, kMany}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.count);
    const uint32_t info = Document::withOneMoreChild(c.count << Document::kCountShift);
    EXPECT_EQ(info >> Document::kCountShift, c.want);
    EXPECT_EQ(info & Document::kKindMask, 0u);  // still an element
  }
}

// Each form reads back as itself, with what it holds, at the edges of what it holds.
TEST(TreeLayout, MapAddressFormsReadBack) {
  using Form = MapAddress::Form;
  struct Read {
    Form form;
    uint32_t held;
    bool operator==(const Read&) const = default;
  };
  const auto read = [](MapAddress a) {
    return a.decode<Read>(
        [] {
          return Read{Form::None, 0};
        },
        [](uint32_t at) {
          return Read{Form::OnePair, at};
        },
        [](uint32_t at) {
          return Read{Form::Block, at};
        },
        [](uint32_t index) {
          return Read{Form::BigMap, index};
        });
  };
  constexpr uint32_t kLastPairAddress = (1u << tree::detail::Arena::kMapAddressBits) - 4;
  EXPECT_EQ(MapAddress().word(), 0xFFFFFFFFu);
  EXPECT_TRUE(read(MapAddress()) == (Read{Form::None, 0}));
  for (const uint32_t address : {0u, 12u, kLastPairAddress}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(read(MapAddress::onePair(address)) == (Read{Form::OnePair, address}));
    EXPECT_TRUE(read(MapAddress::block(address)) == (Read{Form::Block, address}));
  }
  for (const uint32_t index : {0u, 1u, 0x7FFFFFFEu}) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(read(MapAddress::bigMap(index)) == (Read{Form::BigMap, index}));
  }
}

}  // namespace
