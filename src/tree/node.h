#pragma once
// The element tree's node kinds and the index that names a node.

#include <cstdint>

namespace tree {

enum class NodeKind : uint8_t { Element, Text, VerbatimText, CData, Entity, Comment };

/// Index of a node in its Document.
using NodeId = uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

}  // namespace tree
