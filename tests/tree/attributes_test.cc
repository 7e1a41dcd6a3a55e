// The attribute map's slot layout, which is the order markup writes attributes in.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "html/parse.h"
#include "support/tree_dump.h"
#include "support/tree_queries.h"
#include "tree/document.h"
#include "tree/hash.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const tree::AttributeMap& map) {
  Pairs out;
  for (const tree::AttributeMap::Attribute p : map.pairs()) out.emplace_back(p.name(), p.value());
  return out;
}

std::vector<uint32_t> slotsOf(const tree::AttributeMap& map) {
  std::vector<uint32_t> out;
  for (const tree::AttributeMap::Attribute p : map.pairs()) out.push_back(p.slot());
  return out;
}

/// One element whose attributes are set one by one, through its document as every built map is.
class Built {
 public:
  void set(std::string_view name, std::string_view value) { doc_.setAttribute(element_, name, value); }
  tree::AttributeMap map() const { return *doc_.attributeMap(element_); }

 private:
  tree::Document doc_;
  tree::NodeId element_ = doc_.addElement(tree::kNoNode, "a");
};

/// The table as the rules describe it, with every slot present: a model to check against.
class ModelTable {
 public:
  void set(const std::string& name, const std::string& value) {
    size_t s = home(name);
    while (slots_[s]) {
      if (slots_[s]->first == name) {
        slots_[s]->second = value;
        return;
      }
      s = (s + 1) % slots_.size();
    }
    if (slots_.size() * 2 < count_ * 3 || slots_.size() - count_ < 4) {
      std::vector<std::optional<std::pair<std::string, std::string>>> old(slots_.size() * 2);
      old.swap(slots_);
      for (auto& entry : old) {
        if (entry) place(std::move(*entry));
      }
    }
    place({name, value});
    ++count_;
  }
  Pairs pairs() const {
    Pairs out;
    for (const auto& entry : slots_) {
      if (entry) out.push_back(*entry);
    }
    return out;
  }
  size_t slotCount() const { return slots_.size(); }

 private:
  size_t home(const std::string& name) const { return tree::murmur3(name) & (slots_.size() - 1); }
  void place(std::pair<std::string, std::string> entry) {
    size_t s = home(entry.first);
    while (slots_[s]) s = (s + 1) % slots_.size();
    slots_[s] = std::move(entry);
  }
  std::vector<std::optional<std::pair<std::string, std::string>>> slots_ =
      std::vector<std::optional<std::pair<std::string, std::string>>>(64);
  size_t count_ = 0;
};

TEST(Murmur3, KnownAnswers) {
  EXPECT_EQ(tree::murmur3(""), 0u);
  EXPECT_EQ(tree::murmur3("", 1), 0x514E28B7u);
  EXPECT_EQ(tree::murmur3("hello"), 0x248BFA47u);
  EXPECT_EQ(tree::murmur3("The quick brown fox jumps over the lazy dog"), 0x2E4FF723u);
  EXPECT_EQ(tree::murmur3("\xFF\xFF\xFF\xFF"), 0x76293B50u);  // bytes read unsigned
  EXPECT_EQ(tree::murmur3("abc"), 0xB3DD93FAu);               // three-byte tail
}

TEST(AttributeMap, HomeSlots) {
  const std::pair<const char*, uint32_t> kHomes[] = {{"class", 30},  {"id", 33},     {"href", 46},  {"title", 55},
                                                     {"height", 55}, {"data-b", 63}, {"data-c", 63}};
  for (const auto& [name, slot] : kHomes) {
    SCOPED_TRACE(name);
    Built built;
    built.set(name, "v");
    ASSERT_EQ(built.map().size(), 1u);
    EXPECT_EQ(built.map().pairs()[0].slot(), slot);
    EXPECT_EQ(built.map().slotCount(), 64u);
  }
}

TEST(AttributeMap, CollisionsTakeTheNextSlotAndWrap) {
  Built built;
  built.set("title", "t");
  built.set("height", "h");  // same home 55: the next slot
  built.set("data-b", "b");
  built.set("data-c", "c");  // same home 63: wraps to slot 0, so it comes first
  built.set("class", "x");
  EXPECT_EQ(slotsOf(built.map()), (std::vector<uint32_t>{0, 30, 55, 56, 63}));
  EXPECT_EQ(pairsOf(built.map()),
            (Pairs{{"data-c", "c"}, {"class", "x"}, {"title", "t"}, {"height", "h"}, {"data-b", "b"}}));

  Built reversed;  // insertion order decides who gets the home slot
  reversed.set("height", "h");
  reversed.set("title", "t");
  EXPECT_EQ(pairsOf(reversed.map()), (Pairs{{"height", "h"}, {"title", "t"}}));
}

TEST(AttributeMap, SetTwiceKeepsTheSlotAndTakesTheLastValue) {
  Built built;
  built.set("title", "1");
  built.set("height", "2");
  built.set("title", "3");
  const tree::AttributeMap map = built.map();
  EXPECT_EQ(pairsOf(map), (Pairs{{"title", "3"}, {"height", "2"}}));
  ASSERT_TRUE(map.find("title"));
  EXPECT_EQ(*map.find("title"), "3");
  EXPECT_FALSE(map.find("Title"));  // exact, case-sensitive
  EXPECT_FALSE(map.find("heigh"));
}

TEST(AttributeMap, GrowsAtThe44thNameInOldSlotOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 44; ++i) names.push_back("n" + std::to_string(i));
  Built built;
  ModelTable model;
  for (int i = 0; i < 43; ++i) {
    built.set(names[i], "v");
    model.set(names[i], "v");
  }
  EXPECT_EQ(built.map().slotCount(), 64u);
  built.set(names[0], "again");  // a present name never grows the table
  model.set(names[0], "again");
  EXPECT_EQ(built.map().slotCount(), 64u);
  built.set(names[43], "v");
  model.set(names[43], "v");
  EXPECT_EQ(built.map().slotCount(), 128u);
  EXPECT_EQ(built.map().size(), 44u);
  EXPECT_EQ(pairsOf(built.map()), model.pairs());
  for (const std::string& n : names) EXPECT_TRUE(built.map().find(n)) << n;
}

// A map keeps only its number of names: the table's size must follow from it
// as growing by the rules gives it, through several doublings.
TEST(AttributeMap, SlotCountFollowsFromTheNumberOfNames) {
  ModelTable model;
  EXPECT_EQ(tree::detail::slotsFor(0), 64u);
  for (uint32_t count = 1; count <= 3000; ++count) {
    model.set("n" + std::to_string(count), "");
    ASSERT_EQ(tree::detail::slotsFor(count), model.slotCount()) << count;
  }
}

// Random runs with repeats and several doublings: maps set one by one, the
// parser's maps and the model must agree pair for pair.
TEST(AttributeMap, AgreesWithTheModelAndWithTheParser) {
  std::mt19937 random(7);
  std::vector<std::string> pool = {"class", "id", "href", "title", "height", "data-b", "data-c"};
  for (int i = 0; i < 400; ++i) pool.push_back("a" + std::to_string(i));
  for (const int count : {1, 5, 43, 44, 45, 90, 200, 700}) {
    SCOPED_TRACE(count);
    Built built;
    ModelTable model;
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i) values.push_back(std::to_string(i));
    std::string page = "<a";
    for (int i = 0; i < count; ++i) {
      const std::string& name = pool[random() % pool.size()];
      const std::string& value = values[i];
      built.set(name, value);
      model.set(name, value);
      page += " " + name + "=" + value;
    }
    page += ">";
    const tree::AttributeMap map = built.map();
    EXPECT_EQ(pairsOf(map), model.pairs());
    EXPECT_EQ(map.slotCount(), model.slotCount());
    const tree::Document doc = html::parsePage(page);
    const std::optional<tree::AttributeMap> parsed = doc.attributeMap(doc.root());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(pairsOf(*parsed), model.pairs());
    EXPECT_EQ(parsed->slotCount(), model.slotCount());
    EXPECT_EQ(slotsOf(*parsed), slotsOf(map));
    for (const auto& [name, value] : model.pairs()) {
      ASSERT_TRUE(parsed->find(name)) << name;
      EXPECT_EQ(*parsed->find(name), value);
    }
    EXPECT_FALSE(parsed->find("absent"));
  }
}

// A tag of one pair is laid out apart from the slot table; one with two or
// three pairs of a few names (so some repeat, down to one pair) goes through it.
TEST(AttributeMap, FewPairsWithRepeatedNamesAgreeWithTheModel) {
  const std::vector<std::string> names = {"id", "class", "href"};
  for (int count = 1; count <= 3; ++count) {
    int combinations = 1;
    for (int i = 0; i < count; ++i) combinations *= static_cast<int>(names.size());
    for (int pick = 0; pick < combinations; ++pick) {
      ModelTable model;
      Built built;
      std::string page = "<a";
      for (int i = 0, left = pick; i < count; ++i, left /= static_cast<int>(names.size())) {
        const std::string& name = names[left % names.size()];
        model.set(name, std::to_string(i));
        built.set(name, std::to_string(i));
        page += " " + name + "=" + std::to_string(i);
      }
      SCOPED_TRACE(page);
      const tree::Document doc = html::parsePage(page + "><b>");
      const std::optional<tree::AttributeMap> parsed = doc.attributeMap(doc.root());
      ASSERT_TRUE(parsed);
      EXPECT_EQ(pairsOf(*parsed), model.pairs());
      EXPECT_EQ(slotsOf(*parsed), slotsOf(built.map()));
      EXPECT_EQ(parsed->size(), model.pairs().size());
    }
  }
}

// Maps too big for a compact address (hundreds of pairs) are found through a
// list of their own: several of them, between small ones, each keep their pairs.
TEST(AttributeMap, BigMapsAmongSmallOnes) {
  std::string page;
  std::vector<ModelTable> models(6);
  for (size_t m = 0; m < models.size(); ++m) {
    page += "<a";
    const int count = m % 2 == 0 ? 300 + static_cast<int>(m) : 2;
    for (int i = 0; i < count; ++i) {
      const std::string name = "n" + std::to_string(i), value = std::to_string(m) + "." + std::to_string(i);
      models[m].set(name, value);
      page += " " + name + "=" + value;
    }
    page += "></a>";
  }
  const tree::Document doc = html::parsePage(page);
  size_t m = 0;
  for (const tree::NodeId n : tree_test::findDescendants(doc, doc.root(), "a")) {
    const std::optional<tree::AttributeMap> parsed = doc.attributeMap(n);
    ASSERT_TRUE(parsed);
    ASSERT_LT(m, models.size());
    EXPECT_EQ(pairsOf(*parsed), models[m].pairs()) << "map " << m;
    EXPECT_EQ(parsed->slotCount(), models[m].slotCount());
    ++m;
  }
  EXPECT_EQ(m, models.size());
}

// The parser looks names of up to sixteen bytes up by their bytes once it has
// hashed them: names of every length, some alike in their first eight or
// sixteen bytes, some in the page's last bytes (no lookup there), read many
// times over, must land where the model puts them.
TEST(AttributeMap, NamesHashedBeforeLandWhereTheModelPutsThem) {
  std::vector<std::string> names;
  for (size_t length = 1; length <= 20; ++length) {
    for (const char last : {'a', 'b'}) names.push_back(std::string(length - 1, 'n') + last);
  }
  std::string page, tail;
  ModelTable model;
  for (int round = 0; round < 3; ++round) {
    page += "<a";
    for (size_t i = 0; i < names.size(); ++i) page += " " + names[i] + "=" + std::to_string(i);
    page += "></a>";
  }
  // The same names once more in a map of their own at the very end, where no eight bytes can be read past them.
  for (size_t i = 0; i < names.size(); ++i) {
    model.set(names[i], std::to_string(i));
    tail += " " + names[i] + "=" + std::to_string(i);
  }
  const tree::Document doc = html::parsePage(page + "<a" + tail);
  size_t maps = 0;
  for (const tree::NodeId n : tree_test::findDescendants(doc, doc.root(), "a")) {
    const std::optional<tree::AttributeMap> parsed = doc.attributeMap(n);
    ASSERT_TRUE(parsed);
    ++maps;
    EXPECT_EQ(pairsOf(*parsed), model.pairs()) << "map " << maps;
  }
  EXPECT_EQ(maps, 4u);
  // A name that ends the page: its bytes are all the page has left (the
  // copy has no room beyond them, so a sanitizer sees any read past them).
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ModelTable alone;
    alone.set(name, "");
    const std::string written = "<a " + name;
    const tree::Document one = html::parsePage(std::string(written.data(), written.size()));
    ASSERT_TRUE(one.attributeMap(one.root()));
    EXPECT_EQ(pairsOf(*one.attributeMap(one.root())), alone.pairs());
  }
}

// A page holds few names in many pairs, so the pairs of a name hold the
// index of its first occurrence: four bytes a pair, in whichever element.
// Distinct names never share one, and names set on a parsed element read
// back as written.
TEST(AttributeMap, PairsOfANameShareTheIndexOfItsFirstOccurrence) {
  const std::string longer = "data-longer-than-sixteen";
  tree::Document doc =
      html::parsePage("<div class=a id=x><p class=b " + longer + "=1></p><p " + longer + "=2 class=c></p></div>");
  const tree::NodeId div = doc.root(), first = doc.firstChild(div), second = doc.nextSibling(first);
  const auto indexOf = [&doc](tree::NodeId element, std::string_view name) {
    const tree::AttributeMap map = *doc.attributeMap(element);
    for (size_t i = 0; i < map.size(); ++i) {
      if (map.name(i) == name) return map.packed()[i].name;
    }
    ADD_FAILURE() << name;
    return ~uint32_t{0};
  };
  EXPECT_EQ(indexOf(first, "class"), indexOf(div, "class"));
  EXPECT_EQ(indexOf(second, "class"), indexOf(div, "class"));
  EXPECT_NE(indexOf(div, "id"), indexOf(div, "class"));
  EXPECT_NE(indexOf(first, longer), indexOf(div, "class"));
  EXPECT_EQ(indexOf(second, longer), indexOf(first, longer));

  // Names longer than sixteen bytes are looked up by hash in a few slots:
  // many of one length share slots, and each must still read back as itself.
  std::string many = "<p";
  Pairs manyPairs;
  for (int i = 0; i < 40; ++i) {
    const std::string name = longer + std::to_string(10 + i);
    many += " " + name + "=" + std::to_string(i);
    manyPairs.emplace_back(name, std::to_string(i));
  }
  const tree::Document manyDoc = html::parsePage(many + ">");
  ModelTable manyModel;
  for (const auto& [name, value] : manyPairs) manyModel.set(name, value);
  EXPECT_EQ(pairsOf(*manyDoc.attributeMap(manyDoc.root())), manyModel.pairs());
  // Two names of one length and one murmur3: only their bytes tell them apart.
  const tree::Document twins = html::parsePage(
      "<div><p data-longer-than-sixteen-0019479=1></p><p data-longer-than-sixteen-0038895=2></p></div>");
  EXPECT_EQ(pairsOf(*twins.attributeMap(twins.nextSibling(twins.firstChild(twins.root())))),
            (Pairs{{"data-longer-than-sixteen-0038895", "2"}}));

  doc.setAttribute(first, "class", "B");
  doc.setAttribute(first, "title", "t");
  doc.setAttribute(second, longer, "3");
  const std::vector<std::pair<tree::NodeId, Pairs>> expected = {
      {div, {{"class", "a"}, {"id", "x"}}},
      {first, {{"class", "B"}, {longer, "1"}, {"title", "t"}}},
      {second, {{longer, "3"}, {"class", "c"}}},
  };
  for (const auto& [element, pairs] : expected) {
    ModelTable model;
    for (const auto& [name, value] : pairs) model.set(name, value);
    EXPECT_EQ(pairsOf(*doc.attributeMap(element)), model.pairs()) << tree_test::dump(doc, element);
  }
}

// A parsed map may be changed afterwards through the Document. Its pairs take
// exactly their room in the arena, so the map is laid out anew: neither its
// neighbours nor a copy read before change.
TEST(AttributeMap, ChangingAParsedMap) {
  tree::Document doc = html::parsePage(R"(<div><a href="1" class="c"></a><a href="2"></a></div>)");
  const tree::NodeId first = doc.firstChild(doc.root());
  const tree::NodeId second = doc.nextSibling(first);
  const tree::AttributeMap before = *doc.attributeMap(first);
  doc.setAttribute(first, "href", "one");
  doc.setAttribute(first, "id", "new");
  EXPECT_EQ(tree_test::dump(doc, doc.root()), R"(div(a[class="c" id="new" href="one"],a[href="2"]))");
  EXPECT_EQ(*doc.attributeMap(second)->find("href"), "2");
  EXPECT_EQ(pairsOf(before), (Pairs{{"class", "c"}, {"href", "1"}}));
}

}  // namespace
