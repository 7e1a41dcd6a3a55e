#include "tree/node.h"

#include <algorithm>
#include <cstring>

#include "runtime/failure.h"
#include "runtime/trace.h"
#include "tree/entities.h"
#include "tree/slot_table.h"

namespace tree {

// ---- AttributeMap -------------------------------------------------------

namespace {
using Pair = AttributeMap::Pair;

/// Index of the first pair whose slot is at least `slot`.
uint32_t firstAtOrAfter(const Pair* pairs, uint32_t count, uint32_t slot) noexcept {
  return static_cast<uint32_t>(
      std::lower_bound(pairs, pairs + count, slot, [](const Pair& p, uint32_t s) { return p.slot < s; }) - pairs);
}

/// Looks `name` up as the open-addressing table would: from its home slot
/// through the run of taken slots after it. Returns the index of the pair
/// holding it, or count when absent.
uint32_t probe(const Pair* pairs, uint32_t count, uint32_t slotCount, std::string_view name) noexcept {
  uint32_t slot = detail::homeSlot(murmur3(name), slotCount);
  uint32_t i = firstAtOrAfter(pairs, count, slot);
  // Invariant: pairs[i] is the first pair whose slot is at least `slot`.
  while (i < count && pairs[i].slot == slot) {
    if (pairs[i].name == name) return i;
    ++i;
    if (++slot == slotCount) slot = i = 0;
  }
  return count;
}
}  // namespace

AttributeMap::AttributeMap(const AttributeMap& other) : slotShift_(other.slotShift_) {
  reserve(other.size_);
  std::copy(other.pairs_, other.pairs_ + other.size_, pairs_);
  size_ = other.size_;
}

AttributeMap& AttributeMap::operator=(const AttributeMap& other) {
  if (this != &other) *this = AttributeMap(other);
  return *this;
}

void AttributeMap::reserve(uint32_t count) {
  if (owned_ && capacity() >= count) return;
  Pair* fresh = new Pair[std::bit_ceil(std::max<uint32_t>(count, 4))];
  std::copy(pairs_, pairs_ + size_, fresh);
  release();
  pairs_ = fresh;
  owned_ = true;
}

void AttributeMap::set(std::string_view name, std::string_view value) {
  // The parser's table lays the map out, so a map set here and one parsed follow one rule.
  detail::SlotTable table;
  table.load(pairs(), slotCount());
  table.set(name, value, murmur3(name));
  reserve(table.size());  // borrowed pairs are copied before any change
  table.writeSorted(pairs_);
  size_ = table.size();
  slotShift_ = static_cast<uint8_t>(std::countr_zero(table.slotCount()));
}

const std::string_view* AttributeMap::find(std::string_view name) const noexcept {
  if (size_ <= 8) {  // a short scan beats hashing; names are unique either way
    for (uint32_t i = 0; i < size_; ++i) {
      if (pairs_[i].name == name) return &pairs_[i].value;
    }
    return nullptr;
  }
  const uint32_t at = probe(pairs_, size_, slotCount(), name);
  return at < size_ ? &pairs_[at].value : nullptr;
}

// ---- Arena ----------------------------------------------------------------

namespace detail {

void ChunkMemory::addBlock(size_t size) {
  // Each block is at least as big as all before it, so a tree far bigger than
  // expected still takes few of them; untouched room costs no memory.
  size_t bytes = std::max(size, nextBlock_);
  // From half a huge page on, a whole one (zeroed in one go) beats faulting
  // in the small pages one by one; the release after the parse trims it.
  if (bytes >= runtime::kHugePage / 4) bytes = (bytes + runtime::kHugePage - 1) & ~(runtime::kHugePage - 1);
  blocks_.emplace_back(bytes);
  next_ = blocks_.back().data();
  end_ = next_ + bytes;
  nextBlock_ = bytes * 2;
}

char* Arena::allocateSlow(size_t size) {
  if (size > kLargest) {
    bytes_ += size;
    return memory_->take(size);  // a block of its own, left out of the addressed chunks
  }
  chunks_.push_back(memory_->take(kChunkSize));
  bytes_ += kChunkSize;
  used_ = size;
  return chunks_.back();
}

bool Arena::keepAddressed(std::string_view bytes, uint32_t& address) {
  if (bytes.size() > kLargest || chunks_.size() >= (size_t{1} << (32 - kChunkShift))) return false;
  char* to = allocate(bytes.size(), 1);
  if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
  address = static_cast<uint32_t>(((chunks_.size() - 1) << kChunkShift) | (to - chunks_.back()));
  return true;
}

}  // namespace detail

// ---- Document ---------------------------------------------------------------

namespace {
/// Tree bytes to plan for: a listing page's tree takes about two bytes per page byte.
size_t expectedTreeBytes(size_t pageBytes) { return pageBytes / 4 * 9; }
}  // namespace

Document::Document(std::string source)
    : source_(std::make_unique<std::string>(std::move(source))),
      page_(source_->data()),
      static_(entities::staticBytes()),
      memory_(std::make_unique<detail::ChunkMemory>(expectedTreeBytes(source_->size()))),
      nodes_(*memory_),
      elements_(*memory_),
      maps_(*memory_),
      arena_(*memory_) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&& other) noexcept {
  // Member by member would unmap this document's chunks before the maps in
  // them are destroyed.
  if (this != &other) {
    std::destroy_at(this);
    std::construct_at(this, std::move(other));
  }
  return *this;
}
Document::~Document() = default;

Document::TextRef Document::refer(std::string_view bytes) {
  const auto at = static_cast<size_t>(bytes.data() - page_);
  if (bytes.data() >= page_ && at + bytes.size() <= source_->size() && fitsPageRef(at, bytes.size())) {
    return pack(Where::Source, static_cast<uint32_t>(at), bytes.size());
  }
  views_.push_back(bytes);
  return pack(Where::View, static_cast<uint32_t>(views_.size() - 1), 0);
}

Document::TextRef Document::keepRef(std::string_view bytes) {
  uint32_t address = 0;
  if (bytes.size() <= kMaxShortLength && arena_.keepAddressed(bytes, address)) {
    return pack(Where::Kept, address, bytes.size());
  }
  views_.push_back(keep(bytes));
  return pack(Where::View, static_cast<uint32_t>(views_.size() - 1), 0);
}

Document::TextRef Document::staticRef(std::string_view bytes) const noexcept {
  return pack(Where::Static, static_cast<uint32_t>(bytes.data() - static_), bytes.size());
}

NodeId Document::append(NodeId parent, NodeId& last, NodeKind kind, TextRef text) {
  const NodeId id = nodes_.append();
  Node& node = nodes_[id];
  node.next = kNoNode;
  if (kind == NodeKind::Element) {
    const uint32_t e = elements_.append();
    elements_[e] = ElementData{text.ref, text.info, kNoNode, 0, kNoNode};
    node.ref = e;
    node.info = static_cast<uint32_t>(NodeKind::Element);
  } else {
    node.ref = text.ref;
    node.info = text.info | static_cast<uint32_t>(kind);
  }
  if (parent != kNoNode) {
    ElementData& p = elements_[nodes_[parent].ref];
    if (last == kNoNode) {
      p.first = id;
    } else {
      nodes_[last].next = id;
    }
    last = id;
    ++p.count;
  }
  return id;
}

NodeId Document::lastChildOf(NodeId parent) const noexcept {
  if (parent == lastParent_) return lastAppended_;
  NodeId last = kNoNode;
  for (NodeId c = firstChild(parent); c != kNoNode; c = nextSibling(c)) last = c;
  return last;
}

NodeId Document::addElement(NodeId parent, std::string_view tag) { return addLeaf(parent, NodeKind::Element, tag); }

NodeId Document::addLeaf(NodeId parent, NodeKind kind, std::string_view text) {
  if (parent != kNoNode && !isElement(parent)) parent = kNoNode;  // only elements hold children
  NodeId last = parent == kNoNode ? kNoNode : lastChildOf(parent);
  const NodeId id = append(parent, last, kind, refer(text));
  if (parent != kNoNode) {
    lastParent_ = parent;
    lastAppended_ = id;
  }
  return id;
}

AttributeMap& Document::attributes(NodeId element) {
  if (!isElement(element)) {
    throw runtime::Failure(runtime::Failure::Kind::Assertion, "only an element has attributes");
  }
  ElementData& e = elements_[nodes_[element].ref];
  if (e.attrs == kNoNode) e.attrs = maps_.append();
  return maps_[e.attrs];
}

std::string_view Document::keep(std::string_view bytes) {
  char* to = arena_.allocate(bytes.size(), 1);
  if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
  return {to, bytes.size()};
}

size_t Document::memoryBytes() const noexcept {
  size_t owned = 0;
  for (uint32_t i = 0; i < maps_.size(); ++i) owned += maps_[i].ownedBytes();
  return nodes_.memoryBytes() + elements_.memoryBytes() + maps_.memoryBytes() + arena_.memoryBytes() +
         views_.capacity() * sizeof(std::string_view) + owned;
}

// ---- Queries ----------------------------------------------------------------

namespace {
void collectDescendants(const Document& doc, NodeId element, std::string_view tag, std::vector<NodeId>& out) {
  SCRAP_TRACE();
  for (NodeId c = doc.firstChild(element); c != kNoNode; c = doc.nextSibling(c)) {
    if (!doc.isElement(c)) continue;
    if (doc.tag(c) == tag) out.push_back(c);
    if (doc.firstChild(c) != kNoNode) collectDescendants(doc, c, tag, out);
  }
}

void appendText(const Document& doc, NodeId node, std::string& out) {
  SCRAP_TRACE();
  switch (doc.kind(node)) {
    case NodeKind::Text:
    case NodeKind::Entity:
      out += doc.text(node);
      break;
    case NodeKind::Element:
      for (NodeId c = doc.firstChild(node); c != kNoNode; c = doc.nextSibling(c)) appendText(doc, c, out);
      break;
    default:
      break;
  }
}
}  // namespace

std::vector<NodeId> findDescendants(const Document& doc, NodeId element, std::string_view tag) {
  std::vector<NodeId> out;
  if (element != kNoNode && doc.isElement(element)) collectDescendants(doc, element, tag, out);
  return out;
}

uint32_t childCount(const Document& doc, NodeId node) { return doc.childCount(node); }

const AttributeMap* attributeMap(const Document& doc, NodeId element) { return doc.attributeMap(element); }

bool hasAttribute(const AttributeMap& map, std::string_view name) { return map.find(name) != nullptr; }

std::string_view attributeValue(const AttributeMap& map, std::string_view name) {
  if (const std::string_view* v = map.find(name)) return *v;
  throw runtime::Failure(runtime::Failure::Kind::Key, "key not found: " + std::string(name));
}

std::string collectText(const Document& doc, NodeId node) {
  std::string out;
  appendText(doc, node, out);
  return out;
}

}  // namespace tree
