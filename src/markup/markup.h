#pragma once
// Element nodes written back as markup for the matcher's trace.

#include <string>
#include <string_view>

#include "tree/document.h"

namespace markup {

/// The node and its subtree as markup: indent 0, indent width 2, line breaks on.
std::string renderMarkup(const tree::Document& doc, tree::NodeId node);

/// renderMarkup's bytes written into `buffer` from offset `at` (at most its
/// length) on; returns where they end. The buffer's length does not shrink,
/// so its room is reused as it is by the next call, without a zero-fill.
size_t renderMarkupAt(std::string& buffer, size_t at, const tree::Document& doc, tree::NodeId node);

/// Appends the markup of `node` and its subtree; `afterText` says the previous sibling is a text.
void appendMarkup(std::string& out, const tree::Document& doc, tree::NodeId node, int indent, int indentWidth,
                  bool breakLines, bool afterText);

/// A line feed when `lineFeed`, then `spaces` spaces.
void appendIndent(std::string& out, int spaces, bool lineFeed);

/// True when a child is a Text, VerbatimText or Entity node.
bool hasInlineContent(const tree::Document& doc, tree::NodeId element);

/// Escapes < > & " ' (texts and comments).
void appendEscapedText(std::string& out, std::string_view text);

/// Escapes < > & " (attribute values; the apostrophe stays).
void appendEscapedAttributeValue(std::string& out, std::string_view value);

}  // namespace markup
