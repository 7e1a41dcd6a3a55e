#pragma once
// A one-line picture of a tree, so a test case is one line:
//   element: tag, then [name="value" ...] when it has a map, then (children) when it has any
//   text: "bytes"; comment: comment"bytes"; CDATA: cdata"bytes"
// Bytes outside printable ASCII, quotes and backslashes are escaped.

#include <cstdio>
#include <string>

#include "html/parse.h"
#include "tree/document.h"

namespace tree_test {

inline void appendQuoted(std::string& out, std::string_view bytes) {
  out.push_back('"');
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
}

inline void appendDump(std::string& out, const tree::Document& doc, tree::NodeId node) {
  if (!doc.isElement(node)) {
    switch (doc.kind(node)) {
      case tree::NodeKind::Comment:
        out += "comment";
        break;
      case tree::NodeKind::CData:
        out += "cdata";
        break;
      case tree::NodeKind::Entity:
        out += "entity";
        break;
      case tree::NodeKind::VerbatimText:
        out += "verbatim";
        break;
      default:
        break;  // a plain text has no prefix
    }
    appendQuoted(out, doc.text(node));
    return;
  }
  out += doc.tag(node);
  if (const std::optional<tree::AttributeMap> map = doc.attributeMap(node)) {
    out.push_back('[');
    bool first = true;
    for (const tree::AttributeMap::Attribute p : map->pairs()) {
      if (!first) out.push_back(' ');
      first = false;
      out += p.name();
      out.push_back('=');
      appendQuoted(out, p.value());
    }
    out.push_back(']');
  }
  if (doc.firstChild(node) == tree::kNoNode) return;
  out.push_back('(');
  for (tree::NodeId c = doc.firstChild(node); c != tree::kNoNode; c = doc.nextSibling(c)) {
    if (c != doc.firstChild(node)) out.push_back(',');
    appendDump(out, doc, c);
  }
  out.push_back(')');
}

inline std::string dump(const tree::Document& doc, tree::NodeId node) {
  std::string out;
  appendDump(out, doc, node);
  return out;
}

/// Parses `page` and pictures the root.
inline std::string dumpPage(std::string page) {
  const tree::Document doc = html::parsePage(std::move(page));
  return dump(doc, doc.root());
}

}  // namespace tree_test
