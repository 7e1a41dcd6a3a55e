#pragma once
// The element tree: nodes owned by one Document, linked by index.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tree {

enum class NodeKind : uint8_t { Element, Text, VerbatimText, CData, Entity, Comment };

/// Index of a node in its Document.
using NodeId = uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

/// MurmurHash3, x86 32-bit variant; the attribute map's home slots depend on it.
uint32_t murmur3(std::string_view bytes, uint32_t seed = 0) noexcept;

/// An element's attributes. Behaves exactly like an open-addressing table of
/// 64 slots (growing by doubling) with linear probing, because slot order is
/// the order in which markup writes attributes; only the pairs are stored.
/// Views passed to set() must outlive the map (the Document keeps them).
class AttributeMap {
 public:
  struct Pair {
    std::string_view name;
    std::string_view value;
    uint32_t slot;
  };

  /// Replaces the value of a present name in place, else inserts in the first free slot from home.
  void set(std::string_view name, std::string_view value);
  /// The value held under `name`, or nullptr.
  const std::string_view* find(std::string_view name) const noexcept;
  size_t size() const noexcept { return pairs_.size(); }
  uint32_t slotCount() const noexcept { return slotCount_; }
  /// Pairs in ascending slot order.
  const std::vector<Pair>& pairs() const noexcept { return pairs_; }

 private:
  bool occupied(uint32_t slot) const noexcept { return (used_[slot >> 6] >> (slot & 63)) & 1; }
  void place(std::string_view name, std::string_view value);

  uint32_t slotCount_ = 64;
  std::vector<uint64_t> used_ = std::vector<uint64_t>(1, 0);  // one bit per slot
  std::vector<Pair> pairs_;                                    // sorted by slot
};

/// A parsed page. Owns the page bytes, the nodes and every text the parse had
/// to change; views handed out by a Document point into it and die with it.
class Document {
 public:
  explicit Document(std::string source = {});
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  NodeId root() const noexcept { return root_; }
  void setRoot(NodeId id) noexcept { root_ = id; }
  std::string_view source() const noexcept { return *source_; }

  /// Building. `parent` kNoNode makes a node without parent.
  NodeId addElement(NodeId parent, std::string_view tag);
  NodeId addLeaf(NodeId parent, NodeKind kind, std::string_view text);
  /// Creates the element's map on first use.
  AttributeMap& attributes(NodeId element);
  /// Copies bytes into the document and returns a view that lives as long as it.
  std::string_view keep(std::string_view bytes);

  NodeKind kind(NodeId id) const noexcept { return nodes_[id].kind; }
  bool isElement(NodeId id) const noexcept { return nodes_[id].kind == NodeKind::Element; }
  /// Tag of an element, text of any other node.
  std::string_view tag(NodeId id) const noexcept { return nodes_[id].text; }
  std::string_view text(NodeId id) const noexcept { return nodes_[id].text; }
  NodeId firstChild(NodeId id) const noexcept { return nodes_[id].firstChild; }
  NodeId nextSibling(NodeId id) const noexcept { return nodes_[id].nextSibling; }
  uint32_t childCount(NodeId id) const noexcept { return nodes_[id].childCount; }
  const AttributeMap* attributeMap(NodeId id) const noexcept {
    const uint32_t a = nodes_[id].attrs;
    return a == kNoNode ? nullptr : &maps_[a];
  }
  size_t nodeCount() const noexcept { return nodes_.size(); }

 private:
  struct Node {
    std::string_view text;
    NodeId firstChild = kNoNode;
    NodeId lastChild = kNoNode;
    NodeId nextSibling = kNoNode;
    uint32_t childCount = 0;
    uint32_t attrs = kNoNode;
    NodeKind kind = NodeKind::Element;
  };
  NodeId add(NodeId parent, NodeKind kind, std::string_view text);

  std::unique_ptr<std::string> source_;  // heap-held so views survive moves
  std::vector<Node> nodes_;
  std::vector<AttributeMap> maps_;
  std::vector<std::unique_ptr<char[]>> kept_;
  NodeId root_ = kNoNode;
};

/// Parses page text into a tree; never fails on malformed markup.
Document parsePage(std::string page);

/// Every element below `element` (never itself) with exactly this tag, in
/// document order. A node that is not an element has no descendants.
std::vector<NodeId> findDescendants(const Document& doc, NodeId element, std::string_view tag);
/// Children of every kind for an element; 0 for any other node.
uint32_t childCount(const Document& doc, NodeId node);
/// The element's map, or nullptr when its start tag carried no attributes.
const AttributeMap* attributeMap(const Document& doc, NodeId element);
bool hasAttribute(const AttributeMap& map, std::string_view name);
/// Fails with "key not found: " + name when absent.
std::string_view attributeValue(const AttributeMap& map, std::string_view name);
/// Texts of all Text and Entity nodes of the subtree, concatenated in document order.
std::string collectText(const Document& doc, NodeId node);

}  // namespace tree
