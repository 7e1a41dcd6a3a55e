#pragma once
// A parsed page: the nodes, linked by index, and the texts they hold.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/chunk_memory.h"
#include "runtime/chunked_list.h"
#include "runtime/padded.h"
#include "tree/arena.h"
#include "tree/attribute_map.h"
#include "tree/node.h"

namespace tree {

namespace detail {
class Builder;
}  // namespace detail

/// A parsed page. Owns the page bytes, the nodes and every text the parse had
/// to change; views handed out by a Document point into it and die with it.
/// Every text it hands out (tags, texts, attribute names and values) has
/// runtime::kPadding readable bytes after it, in the same allocation: the
/// page is padded, and so are the arena's chunks and the static table.
class Document {
 public:
  explicit Document(runtime::PaddedString source = {});
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  NodeId root() const noexcept { return root_; }
  void setRoot(NodeId id) noexcept { root_ = id; }
  /// Building is over: memory set aside for more nodes goes back to the system.
  void finishBuilding() noexcept {
    if (memory_) memory_->releaseUnused();
  }
  std::string_view source() const noexcept { return source_->view(); }

  /// Building. `parent` kNoNode, or a node that is no element, makes a node without parent.
  NodeId addElement(NodeId parent, std::string_view tag);
  NodeId addLeaf(NodeId parent, NodeKind kind, std::string_view text);
  /// Creates the element's map on first use; fails (assertion) for a node that is no element.
  /// Views set on it must be the document's own (see setAttribute()).
  AttributeMap& attributes(NodeId element);
  /// Sets an attribute from copies of `name` and `value` kept by the document.
  void setAttribute(NodeId element, std::string_view name, std::string_view value);
  /// Copies bytes into the document and returns a view that lives as long as it.
  std::string_view keep(std::string_view bytes);

  NodeKind kind(NodeId id) const noexcept { return static_cast<NodeKind>(nodes_[id].info & kKindMask); }
  bool isElement(NodeId id) const noexcept { return kind(id) == NodeKind::Element; }
  /// Tag of an element, text of any other node.
  std::string_view tag(NodeId id) const noexcept {
    const Node& n = nodes_[id];
    if ((n.info & kKindMask) == 0) {
      const ElementData& e = elements_[n.ref];
      return resolve(e.tagRef, e.tagInfo);
    }
    return resolve(n.ref, n.info);
  }
  std::string_view text(NodeId id) const noexcept { return tag(id); }
  NodeId firstChild(NodeId id) const noexcept { return isElement(id) ? elements_[nodes_[id].ref].first : kNoNode; }
  NodeId nextSibling(NodeId id) const noexcept { return nodes_[id].next; }
  uint32_t childCount(NodeId id) const noexcept { return isElement(id) ? elements_[nodes_[id].ref].count : 0; }
  const AttributeMap* attributeMap(NodeId id) const noexcept {
    if (!isElement(id)) return nullptr;
    const uint32_t a = elements_[nodes_[id].ref].attrs;
    return a == kNoNode ? nullptr : &maps_[a];
  }
  size_t nodeCount() const noexcept { return nodes_.size(); }

  /// Bytes of memory the tree holds beyond the page itself (nodes, maps, kept texts).
  size_t memoryBytes() const noexcept;

 private:
  friend class detail::Builder;

 public:
  // A text is (ref, info): info holds the node kind in its low 3 bits, where the
  // bytes are in the next 2 and the length above; ref says where by `Where`.
  // Only the document and its builder pack texts; the packing is public so
  // its limits can be tested.
  enum class Where : uint32_t { Source, Kept, Static, View };
  static constexpr uint32_t kKindMask = 7;
  static constexpr unsigned kWhereShift = 3, kLengthShift = 5;
  static constexpr uint32_t kMaxShortLength = 0xFFFFFFFFu >> kLengthShift;

  struct TextRef {
    uint32_t ref;
    uint32_t info;
  };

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
    uint32_t ref;   // text: as `Where` says; element: index into elements_
    uint32_t info;  // kind | where | length
    NodeId next;
  };
  struct ElementData {
    uint32_t tagRef;
    uint32_t tagInfo;
    NodeId first;
    uint32_t count;
    uint32_t attrs;  // index into maps_, or kNoNode
  };
  std::string_view resolve(uint32_t ref, uint32_t info) const noexcept {
    const size_t length = info >> kLengthShift;
    switch (static_cast<Where>((info >> kWhereShift) & 3)) {
      case Where::Source: return {page_ + ref, length};
      case Where::Kept: return {arena_.at(ref), length};
      case Where::Static: return {static_ + ref, length};
      case Where::View: return views_[ref];
    }
    return {};
  }
  /// Where to find `bytes`: in the page, or else in a copy the document keeps.
  TextRef refer(std::string_view bytes);
  /// Copies changed bytes into the document.
  TextRef keepRef(std::string_view bytes);
  TextRef staticRef(std::string_view bytes) const noexcept;
  /// Appends a node under `parent` after `last` (its current last child, kNoNode for none).
  NodeId append(NodeId parent, NodeId& last, NodeKind kind, TextRef text);
  NodeId lastChildOf(NodeId parent) const noexcept;

  /// Views handed out by Document point into source_, arena_ or static tables; they die with it.
  std::unique_ptr<runtime::PaddedString> source_;  // heap-held so views survive moves
  const char* page_;                     // source_->data()
  const char* static_;                   // the static reference bytes
  std::unique_ptr<runtime::ChunkMemory> memory_;  // heap-held: the stores below point at it
  runtime::ChunkedList<Node, 10> nodes_;
  runtime::ChunkedList<ElementData, 9> elements_;
  runtime::ChunkedList<AttributeMap, 8> maps_;
  detail::Arena arena_;
  std::vector<std::string_view> views_;
  NodeId root_ = kNoNode;
  NodeId lastParent_ = kNoNode, lastAppended_ = kNoNode;  // speeds up addElement/addLeaf runs
};

}  // namespace tree
