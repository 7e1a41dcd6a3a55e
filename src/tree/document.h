#pragma once
// A parsed page: the nodes, linked by index, and the texts they hold.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/chunk_memory.h"
#include "runtime/chunked_list.h"
#include "runtime/padded.h"
#include "tree/arena.h"
#include "tree/attribute_map.h"
#include "tree/node.h"
#include "tree/text_ref.h"

namespace tree {

namespace detail {
class SlotTable;
}  // namespace detail

/// A parsed page. Owns the page bytes, the nodes and every text the parse had
/// to change; views handed out by a Document point into it and die with it.
/// Every text it hands out (tags, texts, attribute names and values) has
/// runtime::kPadding readable bytes after it, in the same allocation: the
/// page is padded, and so are the arena's chunks and the static table.
///
/// Nodes are made in two ways that share one code path: by parent (tests,
/// benchmarks), or through a Children cursor that says where the next child
/// of an open element goes (the parser, which appends in document order).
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
    Children(Node* parent, NodeId* link) noexcept : parent_(parent), link_(link) {}
    Node* parent_ = nullptr;  // the element's node, which counts its children
    NodeId* link_ = nullptr;  // the parent's first-child field, then its last child's next-sibling field
  };

  explicit Document(runtime::PaddedString source = {});

  NodeId root() const noexcept { return root_; }
  void setRoot(NodeId id) noexcept { root_ = id; }
  /// Building is over: memory set aside for more nodes goes back to the system.
  void finishBuilding() noexcept {
    if (memory_) memory_->releaseUnused();
  }
  std::string_view source() const noexcept { return source_->view(); }
  /// The page with its padding, for the scans that build the tree.
  const runtime::PaddedString& paddedSource() const noexcept { return *source_; }

  /// Building by parent. `parent` kNoNode, or a node that is no element, makes a node without parent.
  NodeId addElement(NodeId parent, std::string_view tag) { return addLeaf(parent, NodeKind::Element, tag); }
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
  /// `length` bytes at `at` in the page (a copy when they lie too far in for a compact reference).
  TextRef pageText(size_t at, size_t length) {
    // The first test alone passes every text of a page of up to kMaxShortLength bytes.
    if ((at | length) <= kMaxShortLength || fitsPageRef(at, length)) [[likely]]
      return pack(Where::Source, static_cast<uint32_t>(at), length);
    return keptText({page_ + at, length});
  }
  /// A copy of changed bytes, kept by the document.
  TextRef keptText(std::string_view bytes);
  /// Bytes of the static reference table (entities::staticBytes()).
  TextRef staticText(std::string_view bytes) const noexcept {
    return staticTextAt(static_cast<uint32_t>(bytes.data() - static_), bytes.size());
  }
  /// `length` bytes at `offset` in the static reference table.
  TextRef staticTextAt(uint32_t offset, size_t length) const noexcept { return pack(Where::Static, offset, length); }
  std::string_view view(TextRef text) const noexcept { return resolve(text.ref_, text.info_); }
  /// Where the children of `element` (an element) go, after those it has.
  Children childrenOf(NodeId element) noexcept;
  /// A new element as the last child of `into` (none when `into` is nowhere); returns where its children go.
  Children addElement(Children& into, TextRef tag) {
    if (into.discards()) [[unlikely]]
      return {};
    NodeId id;
    Node* node;
    ElementData* data = makeElement(tag, id, node);
    link(into, node, id);
    return Children(node, &data->first);
  }
  /// A new leaf as the last child of `into`; kNoNode when `into` is nowhere.
  NodeId addLeaf(Children& into, NodeKind kind, TextRef text) {
    if (into.discards()) [[unlikely]]
      return kNoNode;
    NodeId id;
    Node* node = makeLeaf(kind, text, id);
    link(into, node, id);
    return id;
  }
  /// Copies the pairs of `table` into the arena as the map of the element whose children go to `of` (not nowhere).
  void setAttributes(const Children& of, detail::SlotTable& table) { storeAttributes(elementOf(*of.parent_), table); }
  /// A new index for an attribute name's text, which pairs hold in place of
  /// the text: the builder makes one per distinct name, so a page's pairs share a few.
  uint32_t addName(TextRef name) {
    names_.push_back(name);
    return static_cast<uint32_t>(names_.size() - 1);
  }
  /// The attribute name that addName() gave `index`.
  std::string_view attributeName(uint32_t index) const noexcept { return view(names_[index]); }

  NodeKind kind(NodeId id) const noexcept { return static_cast<NodeKind>(node(id).info & kKindMask); }
  bool isElement(NodeId id) const noexcept { return kind(id) == NodeKind::Element; }
  /// Tag of an element, text of any other node.
  std::string_view tag(NodeId id) const noexcept {
    const Node& n = node(id);
    return resolve(n.ref, (n.info & kKindMask) == 0 ? elementOf(n).tagInfo : n.info);
  }
  std::string_view text(NodeId id) const noexcept { return tag(id); }
  NodeId firstChild(NodeId id) const noexcept { return isElement(id) ? elementOf(node(id)).first : kNoNode; }
  NodeId nextSibling(NodeId id) const noexcept { return node(id).next; }
  uint32_t childCount(NodeId id) const noexcept {
    if (!isElement(id)) return 0;
    const uint32_t count = node(id).info >> kCountShift;
    return count != kManyChildren ? count : countChildren(id);
  }
  std::optional<AttributeMap> attributeMap(NodeId id) const noexcept {
    if (!isElement(id)) return std::nullopt;
    const uint32_t a = elementOf(node(id)).attrs;
    if (a == kNoMap) return std::nullopt;
    return AttributeMap::atBlock(*this, (a & kBigMap) == 0 ? arena_.at(a) : bigMaps_[a & ~kBigMap]);
  }
  /// The number of nodes made. Node ids are not all below it: an element takes two slots of the store.
  size_t nodeCount() const noexcept { return nodeCount_; }

  /// Bytes of memory the tree holds beyond the page itself (nodes, maps, kept texts).
  size_t memoryBytes() const noexcept;

  // A text is (ref, info): info holds the node kind in its low 3 bits, where the
  // bytes are in the next 2 and the length above; ref says where by `Where`.
  // Only the document packs texts; the packing is public so its limits can be tested.
  enum class Where : uint32_t { Source, Kept, Static, View };
  static constexpr uint32_t kKindMask = 7;
  static constexpr unsigned kWhereShift = 3, kLengthShift = 5;
  static constexpr uint32_t kMaxShortLength = 0xFFFFFFFFu >> kLengthShift;

  /// The one packing of a text into (ref, info), which resolve() reads back.
  static constexpr TextRef pack(Where where, uint32_t ref, size_t length) noexcept {
    return {ref, static_cast<uint32_t>(where) << kWhereShift | static_cast<uint32_t>(length) << kLengthShift};
  }
  /// Whether `length` bytes at `offset` in the page fit a compact reference.
  static constexpr bool fitsPageRef(size_t offset, size_t length) noexcept {
    return offset <= 0xFFFFFFFFu && length <= kMaxShortLength;
  }

 private:
  struct Node {
    uint32_t ref;   // text: as `Where` says; element: its tag's, as `Where` says
    uint32_t info;  // text: kind | where | length; element: kind | number of children (up to kManyChildren)
    NodeId next;
  };
  // An element counts its children in the bits of its node that a text's
  // place takes, so the rest of it fits one more slot. The count stops at
  // kManyChildren; from there childCount() counts along the list.
  static constexpr unsigned kCountShift = 3;
  static constexpr uint32_t kManyChildren = 0xFFFFFFFFu >> kCountShift;
  static constexpr uint32_t kNoMap = 0xFFFFFFFFu, kBigMap = 0x80000000u;
  /// The rest of an element, in the slot after its node: one store, and the
  /// tag's place beside the node it belongs to.
  struct ElementData {
    uint32_t tagInfo;  // kind bits zero | where | length
    NodeId first;
    // The element's map in the arena (AttributeMap::blockBytes()) by its
    // address, kBigMap and an index into bigMaps_, or kNoMap.
    uint32_t attrs;
  };
  /// A slot of the node store: a node, or the rest of the element in the slot before.
  union Slot {
    Node node;
    ElementData element;
  };
  // The stores hold plain values, so the memory under them goes as one, with
  // nothing to destroy first, and a move is a move of each member.
  static_assert(sizeof(Slot) == 12);
  static_assert(std::is_trivially_destructible_v<Slot> && std::is_trivially_destructible_v<std::string_view>);

  const Node& node(NodeId id) const noexcept { return nodes_[id].node; }
  Node& node(NodeId id) noexcept { return nodes_[id].node; }
  // An element's two slots lie in one chunk, and a union's member sits where the union does.
  static const ElementData& elementOf(const Node& element) noexcept {
    return reinterpret_cast<const Slot*>(&element)[1].element;
  }
  static ElementData& elementOf(Node& element) noexcept { return reinterpret_cast<Slot*>(&element)[1].element; }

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

  /// The one way nodes are made: unlinked, then linked as a last child.
  ElementData* makeElement(TextRef tag, NodeId& id, Node*& node) {
    Slot* slots = nodes_.push(id, 2);
    ++nodeCount_;
    slots[0].node = Node{tag.ref_, static_cast<uint32_t>(NodeKind::Element), kNoNode};
    slots[1].element = ElementData{tag.info_, kNoNode, kNoMap};
    node = &slots[0].node;
    return &slots[1].element;
  }
  Node* makeLeaf(NodeKind kind, TextRef text, NodeId& id) {
    Slot* slot = nodes_.push(id);
    ++nodeCount_;
    slot->node = Node{text.ref_, text.info_ | static_cast<uint32_t>(kind), kNoNode};
    return &slot->node;
  }
  /// The one way a map is made from a table's layout.
  void storeAttributes(ElementData& element, detail::SlotTable& table);
  static void link(Children& into, Node* node, NodeId id) noexcept {
    *into.link_ = id;
    into.link_ = &node->next;
    // An element's kind bits are zero, so the count wraps to zero only past kManyChildren.
    constexpr uint32_t kOneChild = 1u << kCountShift;
    if ((into.parent_->info += kOneChild) < kOneChild) [[unlikely]]
      into.parent_->info = kManyChildren << kCountShift;
  }
  /// The children of `element` counted along their list.
  uint32_t countChildren(NodeId element) const noexcept;

  /// Views handed out by Document point into source_, the stores below or static tables; they die with it.
  std::unique_ptr<runtime::PaddedString> source_;  // heap-held so views survive moves
  const char* page_;                               // source_->data()
  const char* static_;                             // the static reference bytes
  /// Attribute names by the index pairs hold. A page has a few dozen, read
  /// on every lookup: one array, one load from the document.
  std::vector<TextRef> names_;
  /// The one owner of the memory under every store below; heap-held, as the stores point at it.
  std::unique_ptr<runtime::ChunkMemory> memory_;
  runtime::ChunkedList<Slot, 10> nodes_;
  detail::Arena arena_;                              // kept texts and attribute pairs
  runtime::ChunkedList<std::string_view, 4> views_;  // kept texts too long for a compact reference
  runtime::ChunkedList<const char*, 4> bigMaps_;     // maps too big for a compact address
  size_t nodeCount_ = 0;
  NodeId root_ = kNoNode;
  NodeId cursorParent_ = kNoNode;  // childrenOf() remembers its last answer: tests add runs of children
  Children cursor_;
};

inline std::string_view AttributeMap::name(size_t i) const noexcept { return doc_->attributeName(pairs_[i].name); }
inline std::string_view AttributeMap::value(size_t i) const noexcept { return doc_->view(pairs_[i].value); }

}  // namespace tree
