/*
 * Adds nodes under a parent and sets attributes one by one, holding texts as packed references
 * instead of strings. For a new node, childrenOf() finds and checks the place, refer() packs the
 * text, and link() joins the node to its parent. Setting an attribute loads the old map into a
 * table, and storeAttributes() writes a fresh copy and repoints the element at it.
 */
#include "tree/document.h"

#include <cstring>
#include <memory>

#include "runtime/failure.h"
#include "tree/hash.h"
#include "tree/slot_table.h"

namespace tree {

namespace {
/// Tree bytes to plan for: real pages take up to about two bytes per page byte
/// (listing pages about 0.9); room left untouched costs no memory.
size_t expectedTreeBytes(size_t pageBytes) { return pageBytes / 4 * 9; }
}  // namespace

// Members initialise in declaration order: source_ must precede page_ and memory_, which read it,
// and memory_ the stores that draw on it. A page of 4,000 bytes plans for 9,000 bytes of tree.
Document::Document(runtime::PaddedString source, const char* staticBytes)
    : source_(std::make_unique<runtime::PaddedString>(std::move(source))),
      page_(source_->data()),
      static_(staticBytes),
      memory_(std::make_unique<runtime::ChunkMemory>(expectedTreeBytes(source_->size()))),
      nodes_(*memory_),
      arena_(*memory_),
      views_(*memory_),
      bigMaps_(*memory_) {}

Document::TextRef Document::refer(std::string_view bytes) {
  const auto at = static_cast<size_t>(bytes.data() - page_);
  if (bytes.data() >= page_ && at + bytes.size() <= source_->size()) return pageText(at, bytes.size());
  return keptText(bytes);  // a copy, so that the bytes have their padding
}

Document::TextRef Document::keptText(std::string_view bytes) {
  uint32_t address = 0;
  // The length field has 26 bits, so a text of 67,108,864 bytes or more goes through views_, as
  // does one that gets no arena address.
  if (bytes.size() <= kMaxShortLength && arena_.keepAddressed(bytes, address)) {
    return pack(Where::Kept, address, bytes.size());
  }
  return viewText(keep(bytes));
}

Document::TextRef Document::viewText(std::string_view bytes) {
  uint32_t index;
  *views_.push(index) = bytes;
  // The length stays 0 because resolve() takes the whole view, length included, from views_.
  return pack(Where::View, index, 0);
}

Document::Children Document::childrenOf(NodeId element) {
  if (!isElement(element)) {
    throw runtime::assertionFailure("only an element holds children");
  }
  const NodeId last = lastChild(element);
  // Only an element's next sibling is linked; other children are the node made after their parent or elder sibling.
  const NodeId next = last == kNoNode ? element + kElementUnits : isElement(last) ? nodes_.size() : last + kLeafUnits;
  // For a childless element at 10 the store must end at 14; after a leaf at 14, at 16. After an
  // element any position passes, since its sibling is linked by id.
  if (next != nodes_.size()) {
    throw runtime::assertionFailure("children are made in document order: a first child, or one after a leaf, next");
  }
  Node& parent = node(element);
  // A childless element's info is zero, so link() clearing kLast there changes nothing before the
  // count goes up.
  if (last == kNoNode) return before(parent);
  Node& l = node(last);
  return isElement(last) ? Children(&parent, &elementOf(l).next, false) : Children(&parent, &l.info, true);
}

NodeId Document::lastChild(NodeId element) const noexcept {
  // Starting from the remembered child spares a walk over all siblings; the loop still runs on, as
  // a cursor may have added more since.
  NodeId last = element == lastParent_ ? lastChild_ : firstChild(element);
  if (last == kNoNode) return kNoNode;
  for (NodeId next; (next = nextSibling(last)) != kNoNode;) last = next;
  return last;
}

uint32_t Document::countChildren(NodeId element) const noexcept {
  uint32_t count = 0;
  for (NodeId child = firstChild(element); child != kNoNode; child = nextSibling(child)) ++count;
  return count;
}

NodeId Document::addLeaf(NodeId parent, NodeKind kind, std::string_view text) {
  if (kind == NodeKind::Element) {
    throw runtime::assertionFailure("an element is made by addElement");
  }
  return addByParent(parent, kind, text);
}

NodeId Document::addByParent(NodeId parent, NodeKind kind, std::string_view text) {
  const bool linked = parent != kNoNode;
  // Checked first, so a refused parent leaves no text or node behind. The cursor points into
  // nodes_, which must not move its nodes when the new one is pushed.
  Children into = linked ? childrenOf(parent) : Children();
  const TextRef ref = refer(text);
  NodeId id;
  if (kind == NodeKind::Element) {
    makeElement(addName(ref), id);
  } else {
    makeLeaf(kind, ref, id);
  }
  if (linked) {
    link(into, id);
    lastParent_ = parent;
    lastChild_ = id;
  }
  return id;
}

AttributeMap Document::attributes(NodeId element) {
  if (!isElement(element)) {
    throw runtime::assertionFailure("only an element has attributes");
  }
  ElementData& e = elementOf(node(element));
  if (e.attrs.form() == detail::MapAddress::Form::None) {
    detail::SlotTable none;
    storeAttributes(e, none);
  }
  return *attributeMap(element);
}

void Document::setAttribute(NodeId element, std::string_view name, std::string_view value) {
  // The parser's table lays the map out, so a map set here and one parsed follow one rule.
  detail::SlotTable table;
  const AttributeMap map = attributes(element);
  std::vector<detail::SlotTable::Entry> entries;
  // Each pair keeps its recorded slot, since hashing anew could reorder names that collide. The
  // slot count follows from the size: 43 pairs give 64 slots, 44 give 128.
  for (uint32_t i = 0; i < map.size(); ++i) entries.push_back({map.name(i), map.packed()[i], map.slot(i)});
  table.load(map.slotCount(), entries);
  const TextRef kept = keptText(name);
  table.set(view(kept), addName(kept), keptText(value), murmur3(name));
  storeAttributes(elementOf(node(element)), table);
}

void Document::storeAttributes(ElementData& e, detail::SlotTable& table) {
  const uint32_t count = table.size();
  uint32_t address;
  if (count == 1 && storeOnePair(e, table.onlyPair())) return;
  char* block = arena_.allocateAddressed(detail::MapBlock::bytes(count), alignof(detail::Pair), address);
  table.writeSorted(detail::MapBlock::start(block, count));
  // The block is usable even without a compact address; its pointer then goes into bigMaps_ and
  // the element holds the index.
  if (address == detail::Arena::kNoAddress) {
    uint32_t index;
    *bigMaps_.push(index) = block;
    e.attrs = detail::MapAddress::bigMap(index);
    return;
  }
  e.attrs = detail::MapAddress::block(address);
}

std::string_view Document::keep(std::string_view bytes) {
  char* to = arena_.allocate(bytes.size(), 1);
  // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
  return {to, bytes.size()};
}

size_t Document::memoryBytes() const noexcept {
  return nodes_.memoryBytes() + arena_.memoryBytes() + views_.memoryBytes() + bigMaps_.memoryBytes() +
         names_.capacity() * sizeof(TextRef);
}

}  // namespace tree
