#pragma once
// The questions the matcher and the rendering ask of a tree.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tree/document.h"
#include "tree/node.h"

namespace tree {

/// Every element below `element` (never itself) with exactly this tag, in
/// document order. A node that is not an element has no descendants.
std::vector<NodeId> findDescendants(const Document& doc, NodeId element, std::string_view tag);
/// Children of every kind for an element; 0 for any other node.
uint32_t childCount(const Document& doc, NodeId node);
/// The element's map, or none when its start tag carried no attributes.
std::optional<AttributeMap> attributeMap(const Document& doc, NodeId element);
bool hasAttribute(const AttributeMap& map, std::string_view name);
/// Fails with "key not found: " + name when absent.
std::string_view attributeValue(const AttributeMap& map, std::string_view name);
/// Texts of all Text and Entity nodes of the subtree, concatenated in document order.
std::string collectText(const Document& doc, NodeId node);

}  // namespace tree
