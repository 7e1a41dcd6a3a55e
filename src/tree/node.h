#pragma once
// The element tree: nodes owned by one Document, linked by index.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/memory.h"

namespace tree {

enum class NodeKind : uint8_t { Element, Text, VerbatimText, CData, Entity, Comment };

/// Index of a node in its Document.
using NodeId = uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

/// MurmurHash3, x86 32-bit variant; the attribute map's home slots depend on it.
inline uint32_t murmur3(std::string_view bytes, uint32_t seed = 0) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t len = bytes.size();
  constexpr uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  uint32_t h = seed;
  size_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t k;
    std::memcpy(&k, data + i, 4);  // little-endian, as on every target we build for
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  uint32_t k = 0;
  switch (len & 3) {
    case 3: k ^= static_cast<uint32_t>(data[i + 2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(data[i + 1]) << 8; [[fallthrough]];
    case 1:
      k ^= data[i];
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  h ^= static_cast<uint32_t>(len);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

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

  AttributeMap() = default;
  AttributeMap(const AttributeMap& other);
  AttributeMap& operator=(const AttributeMap& other);
  AttributeMap(AttributeMap&& other) noexcept { take(other); }
  AttributeMap& operator=(AttributeMap&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~AttributeMap() { release(); }

  /// Replaces the value of a present name in place, else inserts in the first
  /// free slot from home, doubling the table first when it is full enough
  /// (detail::SlotTable holds the rules). Costs a pass over the pairs: for building, not for parsing.
  void set(std::string_view name, std::string_view value);
  /// The value held under `name`, or nullptr.
  const std::string_view* find(std::string_view name) const noexcept;
  size_t size() const noexcept { return size_; }
  uint32_t slotCount() const noexcept { return uint32_t{1} << slotShift_; }
  /// Pairs in ascending slot order.
  std::span<const Pair> pairs() const noexcept { return {pairs_, size_}; }

  /// A map over pairs kept elsewhere (already in slot order, laid out by the rules
  /// of set()); they must outlive it. A later set() copies them first.
  static AttributeMap borrowing(Pair* pairs, uint32_t count, uint32_t slotCount) noexcept {
    AttributeMap map;
    map.pairs_ = pairs;
    map.size_ = count;
    map.slotShift_ = static_cast<uint8_t>(std::countr_zero(slotCount));
    return map;
  }
  /// Heap bytes the map owns (borrowed pairs are not counted).
  size_t ownedBytes() const noexcept { return capacity() * sizeof(Pair); }

 private:
  /// Owned pairs grow by doubling from four, so their room follows from their number.
  uint32_t capacity() const noexcept { return owned_ ? std::bit_ceil(std::max<uint32_t>(size_, 4)) : 0; }
  void reserve(uint32_t count);
  void release() noexcept {
    if (owned_) delete[] pairs_;
    pairs_ = nullptr;
    owned_ = false;
  }
  void take(AttributeMap& other) noexcept {
    pairs_ = other.pairs_;
    size_ = other.size_;
    slotShift_ = other.slotShift_;
    owned_ = other.owned_;
    other.pairs_ = nullptr;
    other.size_ = 0;
    other.slotShift_ = kFirstSlotShift;
    other.owned_ = false;
  }

  static constexpr uint8_t kFirstSlotShift = 6;  // 64 slots

  // Sixteen bytes, as a page has one map for about every hundred bytes.
  Pair* pairs_ = nullptr;  // sorted by slot
  uint32_t size_ = 0;
  uint8_t slotShift_ = kFirstSlotShift;  // the slot count's power of two
  bool owned_ = false;                   // false: pairs_ is borrowed (or absent)
};
static_assert(sizeof(AttributeMap) == 16);

namespace detail {
class Builder;

/// Where a document's chunks come from: a few large blocks, the first sized
/// from the page, so a big tree is mapped in a handful of blocks (huge pages
/// where the system has them) rather than page by page from the heap. Chunks
/// are never given back singly; the blocks go with the document.
class ChunkMemory {
 public:
  /// `expected`: the bytes the tree will likely need.
  explicit ChunkMemory(size_t expected) : nextBlock_(expected < kSmallest ? kSmallest : expected) {}
  /// `size` bytes aligned to 64, never null.
  char* take(size_t size) {
    size = (size + 63) & ~size_t{63};
    if (static_cast<size_t>(end_ - next_) < size) [[unlikely]]
      addBlock(size);
    char* at = next_;
    next_ += size;
    return at;
  }
  /// Gives back the pages of the last block that no chunk has taken yet.
  void releaseUnused() noexcept { runtime::releasePages(next_, end_); }

 private:
  static constexpr size_t kSmallest = size_t{64} << 10;
  void addBlock(size_t size);

  std::vector<runtime::Block> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t nextBlock_;
};

/// A growing array in fixed chunks that never move: no copy on growth, so the
/// peak size is the final size and element addresses stay valid.
template <class T, unsigned kShift>
class ChunkedArray {
 public:
  static constexpr uint32_t kChunk = 1u << kShift;
  explicit ChunkedArray(ChunkMemory& memory) : memory_(&memory) {}
  ChunkedArray(ChunkedArray&& other) noexcept
      : chunks_(std::move(other.chunks_)), memory_(other.memory_), next_(other.next_), end_(other.end_),
        size_(other.size_) {
    other.chunks_.clear();
    other.next_ = other.end_ = nullptr;
    other.size_ = 0;
  }
  ChunkedArray& operator=(ChunkedArray&&) = delete;
  ~ChunkedArray() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (T* chunk : chunks_) std::destroy_n(chunk, kChunk);
    }
  }

  T& operator[](uint32_t i) noexcept { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  const T& operator[](uint32_t i) const noexcept { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  uint32_t size() const noexcept { return size_; }
  /// Appends a default-initialised element; returns it and sets `index` to its index.
  T* push(uint32_t& index) {
    if (next_ == end_) [[unlikely]]
      addChunk();
    index = size_++;
    return next_++;
  }
  uint32_t append() {
    uint32_t index;
    push(index);
    return index;
  }
  size_t memoryBytes() const noexcept {
    return chunks_.size() * sizeof(T) * kChunk + chunks_.capacity() * sizeof(chunks_[0]);
  }

 private:
  [[gnu::noinline]] void addChunk() {
    T* chunk = reinterpret_cast<T*>(memory_->take(sizeof(T) * kChunk));
    std::uninitialized_default_construct_n(chunk, kChunk);
    chunks_.push_back(chunk);
    next_ = chunk;
    end_ = next_ + kChunk;
  }
  std::vector<T*> chunks_;  // kChunk elements each, in memory_
  ChunkMemory* memory_;
  T* next_ = nullptr;  // the next free element of the last chunk
  T* end_ = nullptr;
  uint32_t size_ = 0;
};

/// Bump allocation from fixed chunks that never move or shrink. Small blocks
/// also get a 32-bit address (chunk index, offset) so nodes can refer to them compactly.
class Arena {
 public:
  static constexpr unsigned kChunkShift = 14;
  static constexpr size_t kChunkSize = size_t{1} << kChunkShift;
  static constexpr size_t kLargest = kChunkSize / 4;  // bigger blocks get a chunk of their own

  explicit Arena(ChunkMemory& memory) : memory_(&memory) {}

  /// `size` bytes aligned to `align` (a power of two up to 16), never null.
  char* allocate(size_t size, size_t align) {
    const size_t at = (used_ + align - 1) & ~(align - 1);
    if (size > kLargest || chunks_.empty() || at + size > kChunkSize) return allocateSlow(size);
    used_ = at + size;
    return chunks_.back() + at;
  }
  /// Copies small texts into a chunk and reports their compact address; false when too big.
  bool keepAddressed(std::string_view bytes, uint32_t& address);
  const char* at(uint32_t address) const noexcept {
    return chunks_[address >> kChunkShift] + (address & (kChunkSize - 1));
  }
  size_t memoryBytes() const noexcept { return bytes_ + chunks_.capacity() * sizeof(chunks_[0]); }

 private:
  char* allocateSlow(size_t size);

  ChunkMemory* memory_;
  std::vector<char*> chunks_;  // kChunkSize each; addresses index these
  size_t used_ = 0;            // bytes used in the last chunk
  size_t bytes_ = 0;
};
}  // namespace detail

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
  /// Building is over: memory set aside for more nodes goes back to the system.
  void finishBuilding() noexcept {
    if (memory_) memory_->releaseUnused();
  }
  std::string_view source() const noexcept { return *source_; }

  /// Building. `parent` kNoNode, or a node that is no element, makes a node without parent.
  NodeId addElement(NodeId parent, std::string_view tag);
  NodeId addLeaf(NodeId parent, NodeKind kind, std::string_view text);
  /// Creates the element's map on first use; fails (assertion) for a node that is no element.
  AttributeMap& attributes(NodeId element);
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

  // A text is (ref, info): info holds the node kind in its low 3 bits, where the
  // bytes are in the next 2 and the length above; ref says where by `Where`.
  enum class Where : uint32_t { Source, Kept, Static, View };
  static constexpr uint32_t kKindMask = 7;
  static constexpr unsigned kWhereShift = 3, kLengthShift = 5;
  static constexpr uint32_t kMaxShortLength = 0xFFFFFFFFu >> kLengthShift;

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
  /// Where to find `bytes`: in the page, or else in a view of their own.
  TextRef refer(std::string_view bytes);
  /// Copies changed bytes into the document.
  TextRef keepRef(std::string_view bytes);
  TextRef staticRef(std::string_view bytes) const noexcept;
  /// Appends a node under `parent` after `last` (its current last child, kNoNode for none).
  NodeId append(NodeId parent, NodeId& last, NodeKind kind, TextRef text);
  NodeId lastChildOf(NodeId parent) const noexcept;

  /// Views handed out by Document point into source_, arena_ or static tables; they die with it.
  std::unique_ptr<std::string> source_;  // heap-held so views survive moves
  const char* page_;                     // source_->data()
  const char* static_;                   // the static reference bytes
  std::unique_ptr<detail::ChunkMemory> memory_;  // heap-held: the stores below point at it
  detail::ChunkedArray<Node, 10> nodes_;
  detail::ChunkedArray<ElementData, 9> elements_;
  detail::ChunkedArray<AttributeMap, 8> maps_;
  detail::Arena arena_;
  std::vector<std::string_view> views_;
  NodeId root_ = kNoNode;
  NodeId lastParent_ = kNoNode, lastAppended_ = kNoNode;  // speeds up addElement/addLeaf runs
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
