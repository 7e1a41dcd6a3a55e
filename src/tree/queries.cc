/*
 * Gathers the text beneath a node in document order, by a depth-first walk appending to one
 * string.
 */
#include "tree/queries.h"

#include "runtime/trace.h"

namespace tree {

namespace {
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
    // Comment, CData and VerbatimText nodes add nothing, so collectText on one returns an empty
    // string.
    default:
      break;
  }
}
}  // namespace

std::string collectText(const Document& doc, NodeId node) {
  std::string out;
  appendText(doc, node, out);
  return out;
}

}  // namespace tree
