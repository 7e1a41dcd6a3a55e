#pragma once
// The text of a subtree, as the matcher collects it.

#include <string>

#include "tree/document.h"
#include "tree/node.h"

namespace tree {

/// Texts of all Text and Entity nodes of the subtree, concatenated in document order.
std::string collectText(const Document& doc, NodeId node);

}  // namespace tree
