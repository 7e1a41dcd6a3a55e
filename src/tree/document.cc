#include "tree/document.h"

#include <cstring>
#include <memory>

#include "runtime/failure.h"
#include "tree/entities.h"

namespace tree {

namespace {
/// Tree bytes to plan for: a listing page's tree takes about two bytes per page byte.
size_t expectedTreeBytes(size_t pageBytes) { return pageBytes / 4 * 9; }
}  // namespace

Document::Document(runtime::PaddedString source)
    : source_(std::make_unique<runtime::PaddedString>(std::move(source))),
      page_(source_->data()),
      static_(entities::staticBytes()),
      memory_(std::make_unique<runtime::ChunkMemory>(expectedTreeBytes(source_->size()))),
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
  return keepRef(bytes);  // a copy, so that the bytes have their padding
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
    throw runtime::assertionFailure("only an element has attributes");
  }
  ElementData& e = elements_[nodes_[element].ref];
  if (e.attrs == kNoNode) e.attrs = maps_.append();
  return maps_[e.attrs];
}

void Document::setAttribute(NodeId element, std::string_view name, std::string_view value) {
  attributes(element).set(keep(name), keep(value));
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

}  // namespace tree
