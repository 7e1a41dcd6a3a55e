#pragma once
// A page's parse and its markup as one string, to compare two builds of them.

#include <string>
#include <string_view>

#include "tree/document.h"

namespace markup {

/// Appends the tree below `node` (kinds, tags, texts, attributes) as one
/// string, to compare two parses.
void appendTreePicture(const tree::Document& doc, tree::NodeId node, std::string& out);

/// The markup of every element of `doc` at the matcher's settings, of its
/// root at others, and `page` as escaped text and value.
void appendRenderings(std::string& out, const tree::Document& doc, std::string_view page);

/// The tree of `page` (kinds, tags, texts, attributes), then the markup of
/// every element at the matcher's settings and of the root at others; a
/// failure of the parse as its message.
std::string parseAndRender(std::string_view page);

}  // namespace markup
