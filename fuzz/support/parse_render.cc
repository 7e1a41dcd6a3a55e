// Compiled twice into the fuzz target that compares the paths: once as the
// program builds it, once with the byte-wise twins only (scalar_twin.cc).

#include "support/parse_render.h"

#include <vector>

#include "markup/markup.h"
#include "runtime/failure.h"
#include "html/parse.h"

namespace markup {

void appendTreePicture(const tree::Document& doc, tree::NodeId node, std::string& out) {
  out += static_cast<char>('0' + static_cast<int>(doc.kind(node)));
  out += doc.isElement(node) ? doc.tag(node) : doc.text(node);
  out += '\x01';
  if (const std::optional<tree::AttributeMap> map = doc.attributeMap(node)) {
    for (const tree::AttributeMap::Attribute p : map->pairs()) {
      out += p.name();
      out += '\x02';
      out += p.value();
      out += '\x03';
    }
  }
  for (tree::NodeId c = doc.firstChild(node); c != tree::kNoNode; c = doc.nextSibling(c))
    appendTreePicture(doc, c, out);
  out += '\x04';
}

void appendRenderings(std::string& out, const tree::Document& doc, std::string_view page) {
  // Every element over one kept buffer, as the matcher renders them.
  std::string buffer;
  std::vector<tree::NodeId> open{doc.root()};
  while (!open.empty()) {
    const tree::NodeId n = open.back();
    open.pop_back();
    if (!doc.isElement(n)) continue;
    out += '\x05';
    out.append(buffer, 0, renderMarkupAt(buffer, 0, doc, n));
    for (tree::NodeId c = doc.firstChild(n); c != tree::kNoNode; c = doc.nextSibling(c)) open.push_back(c);
  }
  out += '\x06';
  appendMarkup(out, doc, doc.root(), 3, 1, false, true);
  out += '\x06';
  appendEscapedText(out, page);
  appendEscapedAttributeValue(out, page);
}

std::string parseAndRender(std::string_view page) {
  std::string out;
  try {
    const tree::Document doc = html::parsePage(page);
    appendTreePicture(doc, doc.root(), out);
    appendRenderings(out, doc, page);
  } catch (const runtime::Failure& f) {
    out = std::string("failure: ") + f.what();
  }
  return out;
}

}  // namespace markup
