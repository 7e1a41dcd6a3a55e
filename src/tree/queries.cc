/*
 * Answers questions about a parsed tree without changing it, by following first-child and
 * next-sibling links until kNoNode. The two recursive helpers append to one buffer owned by their
 * public caller, so a whole walk fills a single vector or string; the attribute functions hand
 * over to Document and AttributeMap.
 */
#include "tree/queries.h"

#include "runtime/failure.h"
#include "runtime/trace.h"

namespace tree {

namespace {
void collectDescendants(const Document& doc, NodeId element, std::string_view tag, std::vector<NodeId>& out) {
  SCRAP_TRACE();
  for (NodeId c = doc.firstChild(element); c != kNoNode; c = doc.nextSibling(c)) {
    if (!doc.isElement(c)) continue;
    if (doc.tag(c) == tag) out.push_back(c);
    // The element was pushed before this descent, and its later siblings follow after it, which
    // gives document order. A nested match is kept as well: a div inside a div yields both, outer
    // first.
    if (doc.firstChild(c) != kNoNode) collectDescendants(doc, c, tag, out);
  }
}

// Only elements are descended into; a node of a kind not listed adds nothing, even as the starting
// node.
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

std::optional<AttributeMap> attributeMap(const Document& doc, NodeId element) { return doc.attributeMap(element); }

bool hasAttribute(const AttributeMap& map, std::string_view name) { return map.find(name).has_value(); }

std::string_view attributeValue(const AttributeMap& map, std::string_view name) {
  if (const std::optional<std::string_view> value = map.find(name)) return *value;
  throw runtime::keyFailure("key not found: " + std::string(name));
}

std::string collectText(const Document& doc, NodeId node) {
  std::string out;
  appendText(doc, node, out);
  return out;
}

}  // namespace tree
