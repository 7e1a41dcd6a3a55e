#pragma once
// The rule matcher: applies every rule of a container to an element tree.

#include "scrap/rules.h"
#include "tree/document.h"

namespace scrap {

/// Runs each rule over the tree below `root`, printing the trace and appending
/// what it collects to the rules' `content` in `entry`; returns a copy of `entry`.
Entry getEntryFromHtml(Entry& entry, const tree::Document& doc, tree::NodeId root);

}  // namespace scrap
