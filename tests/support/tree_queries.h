#pragma once
// The tree queries that tests, benchmarks and fuzzers ask by name: the
// program's matcher walks the tree in one pass and asks the document itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/failure.h"
#include "tree/document.h"

namespace tree_test {

namespace queries_detail {
inline void collectDescendants(const tree::Document& doc, tree::NodeId element, std::string_view tag,
                               std::vector<tree::NodeId>& out) {
  for (tree::NodeId c = doc.firstChild(element); c != tree::kNoNode; c = doc.nextSibling(c)) {
    if (!doc.isElement(c)) continue;
    if (doc.tag(c) == tag) out.push_back(c);
    if (doc.firstChild(c) != tree::kNoNode) collectDescendants(doc, c, tag, out);
  }
}
}  // namespace queries_detail

/// Every element below `element` (never itself) with exactly this tag, in
/// document order. A node that is not an element has no descendants.
inline std::vector<tree::NodeId> findDescendants(const tree::Document& doc, tree::NodeId element,
                                                 std::string_view tag) {
  std::vector<tree::NodeId> out;
  if (element != tree::kNoNode && doc.isElement(element)) queries_detail::collectDescendants(doc, element, tag, out);
  return out;
}

/// The nodes of the subtree of `node`, itself included.
inline size_t countNodes(const tree::Document& doc, tree::NodeId node) {
  size_t count = 1;
  if (doc.isElement(node)) {
    for (tree::NodeId c = doc.firstChild(node); c != tree::kNoNode; c = doc.nextSibling(c)) count += countNodes(doc, c);
  }
  return count;
}

inline bool hasAttribute(const tree::AttributeMap& map, std::string_view name) { return map.find(name).has_value(); }

/// Fails with "key not found: " + name when absent.
inline std::string_view attributeValue(const tree::AttributeMap& map, std::string_view name) {
  if (const std::optional<std::string_view> value = map.find(name)) return *value;
  throw runtime::keyFailure("key not found: " + std::string(name));
}

}  // namespace tree_test
