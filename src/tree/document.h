#pragma once
// A parsed page: the nodes, linked by index, and the texts they hold.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/chunk_memory.h"
#include "runtime/chunked_list.h"
#include "runtime/padded.h"
#include "tree/arena.h"
#include "tree/map_address.h"
#include "tree/map_block.h"
#include "tree/node.h"
#include "tree/node_store.h"
#include "tree/text_ref.h"

namespace tree {

namespace detail {
class SlotTable;
}  // namespace detail
class AttributeMap;

/// A parsed page. Owns the page bytes, the nodes and every text the parse had
/// to change; views handed out by a Document point into it and die with it.
/// Every text it hands out has runtime::kPadding readable bytes after it.
/// Its layout, with a worked example: doc/tree-layout.md.
class Document {
 private:
  struct Node;
  struct ElementData;

 public:
  /// Where a node's text lies, packed for the node; view() reads it back.
  using TextRef = tree::TextRef;

  /// Where the next child of an element goes: after its last child. The
  /// default cursor is nowhere: a node made into it is discarded.
  class Children {
   public:
    Children() = default;
    bool discards() const noexcept { return parent_ == nullptr; }

   private:
    friend class Document;
    Children(Node* parent, uint32_t* link, bool afterLeaf) noexcept
        : parent_(parent), link_(link), afterLeaf_(afterLeaf) {}
    Node* parent_ = nullptr;  // the element's node, which counts its children
    // What the next child clears bits of, so that linking takes no branch (doc/tree-layout.md).
    uint32_t* link_ = nullptr;
    bool afterLeaf_ = false;
  };

  /// `staticBytes`: a padded block that outlives the document, for staticText() (the reader's reference table).
  explicit Document(runtime::PaddedString source = {}, const char* staticBytes = nullptr);

  NodeId root() const noexcept { return root_; }
  void setRoot(NodeId id) noexcept { root_ = id; }
  /// Building is over: memory set aside for more nodes goes back to the system.
  void finishBuilding() noexcept {
    if (memory_) memory_->releaseUnused();
  }
  std::string_view source() const noexcept { return source_->view(); }
  /// The page with its padding, for the scans that build the tree.
  const runtime::PaddedString& paddedSource() const noexcept { return *source_; }

  /// Building by parent (tests, benchmarks): a node as the last child of
  /// `parent`, an element, or without parent when `parent` is kNoNode. Fails
  /// (assertion) for a parent that is no element, and for a first child, or
  /// one after a leaf, that would not be the node made next.
  NodeId addElement(NodeId parent, std::string_view tag) { return addByParent(parent, NodeKind::Element, tag); }
  /// A leaf of `kind`, which is no element (fails, assertion).
  NodeId addLeaf(NodeId parent, NodeKind kind, std::string_view text);
  /// The element's map, made with no pairs on first use; fails (assertion) for a node that is no element.
  AttributeMap attributes(NodeId element);
  /// Sets an attribute from copies of `name` and `value` kept by the document,
  /// by the rules of detail::SlotTable; the element's map is laid out anew in
  /// the arena, so a map read before keeps what it held.
  void setAttribute(NodeId element, std::string_view name, std::string_view value);
  /// Copies bytes into the document and returns a view that lives as long as it.
  std::string_view keep(std::string_view bytes);

  /// Building through cursors, for the parser: the texts first, then the nodes that hold them.
  /// `length` bytes at `at` in the page (through a view when they lie too
  /// far in or run too long for a compact reference; never a copy).
  TextRef pageText(size_t at, size_t length) {
    // The first test alone passes every text of a page of up to kMaxShortLength bytes.
    if ((at | length) <= kMaxShortLength || fitsPageRef(at, length)) [[likely]]
      return pack(Where::Source, static_cast<uint32_t>(at), length);
    return viewText({page_ + at, length});
  }
  /// A copy of changed bytes, kept by the document.
  TextRef keptText(std::string_view bytes);
  /// Bytes of the static block the document was made with.
  TextRef staticText(std::string_view bytes) const noexcept {
    return staticTextAt(static_cast<uint32_t>(bytes.data() - static_), bytes.size());
  }
  /// `length` bytes at `offset` in the static block.
  TextRef staticTextAt(uint32_t offset, size_t length) const noexcept { return pack(Where::Static, offset, length); }
  std::string_view view(TextRef text) const noexcept { return resolve(text.ref_, text.info_); }
  /// Where the children of `element` go, after those it has; by the rules of
  /// building by parent, checked here, and kept while the cursor is used.
  Children childrenOf(NodeId element);
  /// A new element, its tag named by addName(), as the last child of `into`
  /// (none when `into` is nowhere); returns where its children go.
  Children openElement(Children& into, uint32_t tag) {
    if (into.discards()) [[unlikely]]
      return {};
    NodeId id;
    Node* node = makeElement(tag, id);
    link(into, id);
    into.link_ = &elementOf(*node).next;
    into.afterLeaf_ = false;
    return before(*node);
  }
  /// A new leaf of `kind` (no element) as the last child of `into`; kNoNode when `into` is nowhere.
  NodeId addLeaf(Children& into, NodeKind kind, TextRef text) {
    if (into.discards()) [[unlikely]]
      return kNoNode;
    NodeId id;
    Node* node = makeLeaf(kind, text, id);
    link(into, id);
    into.link_ = &node->info;
    into.afterLeaf_ = true;
    return id;
  }
  /// Copies the pairs of `table` into the arena as the map of the element whose children go to `of` (not nowhere).
  void setAttributes(const Children& of, detail::SlotTable& table) { storeAttributes(elementOf(*of.parent_), table); }
  /// Makes `pair` the only one of that element's map, as setAttributes() would
  /// from a table holding it alone; false, with nothing set, when it needs a block.
  bool setOnlyAttribute(const Children& of, detail::Pair pair) {
    return storeOnePair(elementOf(*of.parent_), pair);
  }
  /// A new index for the text of a tag or an attribute name, which elements
  /// and pairs hold in place of the text: the builder makes one per distinct
  /// name, so a page's elements and pairs share a few.
  uint32_t addName(TextRef name) {
    names_.push_back(name);
    return static_cast<uint32_t>(names_.size() - 1);
  }
  /// The name that addName() gave `index`.
  std::string_view name(uint32_t index) const noexcept { return view(names_[index]); }

  NodeKind kind(NodeId id) const noexcept { return static_cast<NodeKind>(node(id).info & kKindMask); }
  bool isElement(NodeId id) const noexcept { return kind(id) == NodeKind::Element; }
  /// The tag of an element.
  std::string_view tag(NodeId element) const noexcept { return name(node(element).ref); }
  /// The text of a node that is no element.
  std::string_view text(NodeId leaf) const noexcept {
    const Node& n = node(leaf);
    return resolve(n.ref, n.info);
  }
  NodeId firstChild(NodeId id) const noexcept {
    // An element with children (a count of at least one, kind bits zero) has the next node made first.
    const uint32_t info = node(id).info;
    return (info & kKindMask) == 0 && info >= kOneChild ? id + kElementUnits : kNoNode;
  }
  NodeId nextSibling(NodeId id) const noexcept {
    const Node& n = node(id);
    if ((n.info & kKindMask) == 0) return elementOf(n).next;
    return (n.info & kLast) == 0 ? id + kLeafUnits : kNoNode;  // a leaf's next sibling is the node made after it
  }
  uint32_t childCount(NodeId id) const noexcept {
    if (!isElement(id)) return 0;
    const uint32_t count = node(id).info >> kCountShift;
    return count != kManyChildren ? count : countChildren(id);
  }
  /// The element's map, or none when its start tag carried no attributes (or it is no element).
  std::optional<AttributeMap> attributeMap(NodeId id) const noexcept;

  /// Bytes of memory the tree holds beyond the page itself (nodes, maps, kept texts).
  size_t memoryBytes() const noexcept;

  /// The k-th 4-byte unit of node `id` (k below 2 for a leaf, 4 for an
  /// element), as doc/tree-layout.md draws it; for tests of the layout.
  uint32_t unit(NodeId id, unsigned k) const noexcept { return static_cast<const uint32_t*>(nodes_.at(id))[k]; }

  // The info word of a node (doc/tree-layout.md). Only the document packs
  // it; the packing is public so its limits can be tested.
  // Leaf: kind (3 bits) | Where (2) | kLast (1) | length (26).
  // Element: kind (3 bits, zero) | children counted (29, saturating at kManyChildren).
  enum class Where : uint32_t { Source, Kept, Static, View };
  static constexpr uint32_t kKindMask = 7;
  static constexpr unsigned kWhereShift = 3, kLengthShift = 6;
  static constexpr uint32_t kMaxShortLength = 0xFFFFFFFFu >> kLengthShift;
  static constexpr unsigned kCountShift = 3;
  static constexpr uint32_t kManyChildren = 0xFFFFFFFFu >> kCountShift, kOneChild = 1u << kCountShift;
  static_assert(static_cast<uint32_t>(NodeKind::Comment) <= kKindMask && kCountShift == kWhereShift);

  /// The one packing of a text into (ref, info), which resolve() reads back.
  static constexpr TextRef pack(Where where, uint32_t ref, size_t length) noexcept {
    return {ref, static_cast<uint32_t>(where) << kWhereShift | static_cast<uint32_t>(length) << kLengthShift};
  }
  /// Whether `length` bytes at `offset` in the page fit a compact reference.
  static constexpr bool fitsPageRef(size_t offset, size_t length) noexcept {
    return offset <= 0xFFFFFFFFu && length <= kMaxShortLength;
  }
  /// An element's info with one more child counted. The count stops at
  /// kManyChildren; from there childCount() counts along the list.
  static constexpr uint32_t withOneMoreChild(uint32_t info) noexcept {
    const uint32_t more = info + kOneChild;
    // The kind bits are zero, so the count wraps to zero only past kManyChildren.
    return more >= kOneChild ? more : kManyChildren << kCountShift;
  }

 private:
  /// A leaf whole, and the start of an element, whose ElementData follows (doc/tree-layout.md).
  struct Node {
    uint32_t ref;
    uint32_t info;
  };
  // A leaf made last has it; it goes when a sibling follows, which is the node made next.
  static constexpr uint32_t kLast = 1u << (kLengthShift - 1);
  static_assert(kLast == 1u << (kWhereShift + 2) && kLengthShift == kWhereShift + 3,
                "kLast lies between Where and the length");
  /// The rest of an element, after its node: one store.
  struct ElementData {
    NodeId next;
    detail::MapAddress attrs;
  };
  /// An element in the store: its node, then the rest.
  struct Element {
    Node node;
    ElementData data;
  };
  // The store holds plain values, so the memory under it goes as one, with
  // nothing to destroy first; node ids count its 4-byte units.
  static constexpr uint32_t kLeafUnits = sizeof(Node) / 4, kElementUnits = sizeof(Element) / 4;
  static_assert(sizeof(Node) == 8 && sizeof(Element) == 16 && alignof(Element) == 4);
  static_assert(std::is_trivially_destructible_v<Element> && std::is_trivially_destructible_v<std::string_view>);

  const Node& node(NodeId id) const noexcept { return *static_cast<const Node*>(nodes_.at(id)); }
  Node& node(NodeId id) noexcept { return *static_cast<Node*>(nodes_.at(id)); }
  // An element's node is the first member of the Element made there.
  static const ElementData& elementOf(const Node& element) noexcept {
    return reinterpret_cast<const Element&>(element).data;
  }
  static ElementData& elementOf(Node& element) noexcept { return reinterpret_cast<Element&>(element).data; }

  std::string_view resolve(uint32_t ref, uint32_t info) const noexcept {
    const size_t length = info >> kLengthShift;
    switch (static_cast<Where>((info >> kWhereShift) & 3)) {
      case Where::Source:
        return {page_ + ref, length};
      case Where::Kept:
        return {arena_.at(ref), length};
      case Where::Static:
        return {static_ + ref, length};
      case Where::View:
        return views_[ref];
    }
    return {};
  }
  /// Where to find `bytes`: in the page, or else in a copy the document keeps.
  TextRef refer(std::string_view bytes);
  /// A text through views_: `bytes` lie in the page or in the arena, padded both.
  TextRef viewText(std::string_view bytes);

  /// The one way nodes are made: unlinked, then linked as a last child.
  Node* makeElement(uint32_t tag, NodeId& id) {
    id = nodes_.size();
    return &(new (nodes_.push(kElementUnits)) Element{{tag, static_cast<uint32_t>(NodeKind::Element)}, {kNoNode, {}}})
                ->node;
  }
  Node* makeLeaf(NodeKind kind, TextRef text, NodeId& id) {
    id = nodes_.size();
    return new (nodes_.push(kLeafUnits)) Node{text.ref_, text.info_ | kLast | static_cast<uint32_t>(kind)};
  }
  /// The one way a map is made from a table's layout.
  void storeAttributes(ElementData& element, detail::SlotTable& table);
  /// Most maps hold one pair: it goes without a header, its address marked, and
  /// its slot is its name's home slot. False when the pair gets no such address.
  bool storeOnePair(ElementData& element, detail::Pair pair) {
    uint32_t address;
    char* at = arena_.allocateAddressed(sizeof(detail::Pair), alignof(detail::Pair), address);
    if (address == detail::Arena::kNoAddress) [[unlikely]]
      return false;
    std::construct_at(reinterpret_cast<detail::Pair*>(at), pair);
    element.attrs = detail::MapAddress::onePair(address);
    return true;
  }
  /// Where the first child of `element` goes.
  static Children before(Node& element) noexcept { return Children(&element, &element.info, true); }
  /// Links node `id`, the node made last, after the last child of `into`;
  /// the caller then points `into` at the new node's link.
  static void link(Children& into, NodeId id) noexcept {
    // A first child, or one after a leaf, is the node made after its parent or elder sibling.
    *into.link_ &= into.afterLeaf_ ? ~kLast : id;
    into.parent_->info = withOneMoreChild(into.parent_->info);
  }
  NodeId addByParent(NodeId parent, NodeKind kind, std::string_view text);
  /// The children of `element` counted along their list.
  uint32_t countChildren(NodeId element) const noexcept;
  /// The last child of `element`, or kNoNode.
  NodeId lastChild(NodeId element) const noexcept;

  /// Views handed out by Document point into source_, the stores below or static tables; they die with it.
  std::unique_ptr<runtime::PaddedString> source_;  // heap-held so views survive moves
  const char* page_;                               // source_->data()
  const char* static_;                             // the static reference bytes
  /// Tags and attribute names by the index elements and pairs hold. A page
  /// has a few dozen, read on every lookup: one array, one load from the document.
  std::vector<TextRef> names_;
  /// The one owner of the memory under every store below; heap-held, as the stores point at it.
  std::unique_ptr<runtime::ChunkMemory> memory_;
  detail::NodeStore<11, kElementUnits> nodes_;
  detail::Arena arena_;                              // kept texts and attribute pairs
  runtime::ChunkedList<std::string_view, 4> views_;  // texts too long or too far in for a compact reference
  runtime::ChunkedList<const char*, 4> bigMaps_;     // maps too big for a compact address
  NodeId root_ = kNoNode;
  // Building by parent remembers the child it linked last: tests add runs of children.
  NodeId lastParent_ = kNoNode, lastChild_ = kNoNode;
};

/// An element's attributes, as read from its document. Behaves exactly like an
/// open-addressing table of 64 slots (growing by doubling) with linear probing,
/// because slot order is the order in which markup writes attributes; only the
/// pairs are stored, in the document's arena (detail::SlotTable lays them out).
/// A view the document makes on demand: it owns nothing and lives no longer
/// than its document (nor past a move of it).
class AttributeMap {
 public:
  using Pair = detail::Pair;

  /// The map over `count` pairs of `doc` in ascending slot order, in a block
  /// as detail::MapBlock lays it out, or alone when `count` is 1.
  AttributeMap(const Document& doc, const Pair* pairs, uint32_t count) noexcept
      : doc_(&doc), pairs_(pairs), size_(count) {}
  /// The map of one pair, laid at `pair` without a header: a lone pair's slot
  /// is its name's home slot, and whoever points at it knows it is alone.
  static AttributeMap onePair(const Document& doc, const char* pair) noexcept {
    return {doc, reinterpret_cast<const Pair*>(pair), 1};
  }
  /// The map whose block is at `block`.
  static AttributeMap atBlock(const Document& doc, const char* block) noexcept {
    const detail::MapBlock::Contents c = detail::MapBlock::read(block);
    return {doc, c.pairs, c.count};
  }

  /// The value held under `name`, if it is there.
  std::optional<std::string_view> find(std::string_view name) const noexcept;
  size_t size() const noexcept { return size_; }
  uint32_t slotCount() const noexcept { return detail::slotsFor(size_); }
  /// The name, value and slot of the i-th pair in ascending slot order.
  std::string_view name(size_t i) const noexcept { return doc_->name(pairs_[i].name); }
  std::string_view value(size_t i) const noexcept { return doc_->view(pairs_[i].value); }
  uint32_t slot(size_t i) const noexcept { return size_ == 1 ? loneSlot() : detail::MapBlock::slot(pairs_, size_, i); }
  /// One pair of a map as read back.
  class Attribute {
   public:
    Attribute(const AttributeMap& map, size_t i) noexcept : map_(&map), i_(i) {}
    std::string_view name() const noexcept { return map_->name(i_); }
    std::string_view value() const noexcept { return map_->value(i_); }
    uint32_t slot() const noexcept { return map_->slot(i_); }

   private:
    const AttributeMap* map_;
    size_t i_;
  };
  /// The pairs in ascending slot order, for walking them with a range for.
  class Pairs;
  Pairs pairs() const noexcept;

  /// The packed pairs, for laying the map out anew.
  const Pair* packed() const noexcept { return pairs_; }

 private:
  /// The slot of a map's only pair, whether or not its block has a header: its name's home slot.
  uint32_t loneSlot() const noexcept;

  const Document* doc_;
  const Pair* pairs_;  // sorted by slot, in the document's arena
  uint32_t size_;
};
/// Holds a copy of its map, so a range for over a map made on the spot stays valid.
class AttributeMap::Pairs {
 public:
  class Iterator {
   public:
    Iterator(const AttributeMap& map, size_t i) noexcept : map_(&map), i_(i) {}
    Attribute operator*() const noexcept { return {*map_, i_}; }
    Iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const noexcept { return i_ == other.i_; }

   private:
    const AttributeMap* map_;
    size_t i_;
  };
  explicit Pairs(const AttributeMap& map) noexcept : map_(map) {}
  Iterator begin() const noexcept { return {map_, 0}; }
  Iterator end() const noexcept { return {map_, map_.size()}; }
  Attribute operator[](size_t i) const noexcept { return {map_, i}; }

 private:
  AttributeMap map_;
};
inline AttributeMap::Pairs AttributeMap::pairs() const noexcept { return Pairs(*this); }

static_assert(std::is_trivially_copyable_v<AttributeMap> && std::is_trivially_destructible_v<AttributeMap>);

inline std::optional<AttributeMap> Document::attributeMap(NodeId id) const noexcept {
  using Map = std::optional<AttributeMap>;
  if (!isElement(id)) return std::nullopt;
  return elementOf(node(id)).attrs.decode<Map>(
      [] { return Map(); }, [&](uint32_t at) { return Map(AttributeMap::onePair(*this, arena_.at(at))); },
      [&](uint32_t at) { return Map(AttributeMap::atBlock(*this, arena_.at(at))); },
      [&](uint32_t index) { return Map(AttributeMap::atBlock(*this, bigMaps_[index])); });
}

}  // namespace tree
