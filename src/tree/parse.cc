#include "tree/node.h"

namespace tree {

// Placeholder until the real parser lands: the whole page as one text.
Document parsePage(std::string page) {
  Document doc(std::move(page));
  NodeId root = doc.addElement(kNoNode, "document");
  doc.addLeaf(root, NodeKind::Text, doc.source());
  doc.setRoot(root);
  return doc;
}

}  // namespace tree
