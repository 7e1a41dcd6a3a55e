#include "tree/node.h"

#include <algorithm>
#include <cstring>

#include "runtime/failure.h"
#include "runtime/trace.h"

namespace tree {

uint32_t murmur3(std::string_view bytes, uint32_t seed) noexcept {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t len = bytes.size();
  const size_t blocks = len / 4;
  constexpr uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  uint32_t h = seed;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k;
    std::memcpy(&k, data + i * 4, 4);  // little-endian, as on every target we build for
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  const unsigned char* tail = data + blocks * 4;
  uint32_t k = 0;
  switch (len & 3) {
    case 3: k ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
    case 2: k ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
    case 1:
      k ^= tail[0];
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

const std::string_view* AttributeMap::find(std::string_view name) const noexcept {
  // Equivalent to probing from the home slot: a name is present iff it holds a slot.
  for (const Pair& p : pairs_) {
    if (p.name == name) return &p.value;
  }
  return nullptr;
}

void AttributeMap::place(std::string_view name, std::string_view value) {
  uint32_t slot = murmur3(name) & (slotCount_ - 1);
  while (occupied(slot)) slot = (slot + 1) & (slotCount_ - 1);
  used_[slot >> 6] |= uint64_t{1} << (slot & 63);
  auto at = std::lower_bound(pairs_.begin(), pairs_.end(), slot,
                             [](const Pair& p, uint32_t s) { return p.slot < s; });
  pairs_.insert(at, Pair{name, value, slot});
}

void AttributeMap::set(std::string_view name, std::string_view value) {
  for (Pair& p : pairs_) {
    if (p.name == name) {
      p.value = value;
      return;
    }
  }
  const size_t held = pairs_.size();
  if (slotCount_ * 2 < held * 3 || slotCount_ - held < 4) {
    std::vector<Pair> old;
    old.swap(pairs_);  // already in ascending old-slot order
    slotCount_ *= 2;
    used_.assign(slotCount_ / 64, 0);
    for (const Pair& p : old) place(p.name, p.value);
  }
  place(name, value);
}

Document::Document(std::string source) : source_(std::make_unique<std::string>(std::move(source))) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

NodeId Document::add(NodeId parent, NodeKind kind, std::string_view text) {
  const auto id = static_cast<NodeId>(nodes_.size());
  Node node;
  node.kind = kind;
  node.text = text;
  nodes_.push_back(node);
  if (parent != kNoNode) {
    Node& p = nodes_[parent];
    if (p.lastChild == kNoNode) {
      p.firstChild = id;
    } else {
      nodes_[p.lastChild].nextSibling = id;
    }
    p.lastChild = id;
    ++p.childCount;
  }
  return id;
}

NodeId Document::addElement(NodeId parent, std::string_view tag) { return add(parent, NodeKind::Element, tag); }

NodeId Document::addLeaf(NodeId parent, NodeKind kind, std::string_view text) { return add(parent, kind, text); }

AttributeMap& Document::attributes(NodeId element) {
  Node& node = nodes_[element];
  if (node.attrs == kNoNode) {
    node.attrs = static_cast<uint32_t>(maps_.size());
    maps_.emplace_back();
  }
  return maps_[node.attrs];
}

std::string_view Document::keep(std::string_view bytes) {
  if (bytes.empty()) return {};
  auto copy = std::make_unique<char[]>(bytes.size());
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  std::string_view view(copy.get(), bytes.size());
  kept_.push_back(std::move(copy));
  return view;
}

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

uint32_t childCount(const Document& doc, NodeId node) { return doc.isElement(node) ? doc.childCount(node) : 0; }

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
