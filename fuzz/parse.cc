// Parses arbitrary bytes and runs every tree query over the result, checking
// the invariants the rest of the program relies on.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/failure.h"
#include "tree/node.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

/// The tree as one string, to compare two parses.
void picture(const tree::Document& doc, tree::NodeId node, std::string& out) {
  out += static_cast<char>('0' + static_cast<int>(doc.kind(node)));
  out += doc.tag(node);
  out += '\x01';
  if (const tree::AttributeMap* map = doc.attributeMap(node)) {
    for (const tree::AttributeMap::Pair& p : map->pairs()) {
      out += p.name;
      out += '\x02';
      out += p.value;
      out += '\x03';
    }
  }
  for (tree::NodeId c = doc.firstChild(node); c != tree::kNoNode; c = doc.nextSibling(c)) picture(doc, c, out);
  out += '\x04';
}

void walk(const tree::Document& doc, tree::NodeId node, size_t& elements) {
  if (!doc.isElement(node)) {
    check(tree::childCount(doc, node) == 0);
    check(doc.attributeMap(node) == nullptr);
    if (doc.kind(node) == tree::NodeKind::Text) check(!doc.text(node).empty());
    return;
  }
  ++elements;
  for (char c : doc.tag(node)) check(c < 'A' || c > 'Z');  // tags are stored in lower case
  check(!doc.tag(node).empty());
  if (const tree::AttributeMap* map = tree::attributeMap(doc, node)) {
    check(map->size() > 0);
    uint32_t previous = 0;
    bool first = true;
    for (const tree::AttributeMap::Pair& p : map->pairs()) {
      check(p.slot < map->slotCount());
      check(first || p.slot > previous);  // ascending slot order, one pair per slot
      first = false;
      previous = p.slot;
      check(tree::hasAttribute(*map, p.name));
      check(tree::attributeValue(*map, p.name) == p.value);  // names are unique
    }
    check(map->slotCount() - map->size() >= 3);
  }
  uint32_t children = 0;
  for (tree::NodeId c = doc.firstChild(node); c != tree::kNoNode; c = doc.nextSibling(c)) {
    ++children;
    walk(doc, c, elements);
  }
  check(children == tree::childCount(doc, node));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A page nested deeper than about a thousand elements ends the run through
  // the call depth limit by design (exit status 1). Nesting never exceeds the
  // number of "<", so inputs with more than 900 are skipped.
  if (std::count(data, data + size, static_cast<uint8_t>('<')) > 900) return 0;
  const std::string page(reinterpret_cast<const char*>(data), size);
  try {
    const tree::Document doc = tree::parsePage(page);
    const tree::NodeId root = doc.root();
    size_t elements = 0;
    walk(doc, root, elements);
    const std::string text = tree::collectText(doc, root);
    check(text.size() <= page.size() * 3);  // a reference never grows more than that
    for (std::string_view tag : {"div", "a", "p", "li", "script", "b"}) {
      for (tree::NodeId n : tree::findDescendants(doc, root, tag)) {
        check(n != root && doc.isElement(n) && doc.tag(n) == tag);
        tree::collectText(doc, n);
      }
    }
    if (doc.isElement(root)) {
      // Every element once, from the first child's tag: a search that must find something when it exists.
      const tree::NodeId c = doc.firstChild(root);
      if (c != tree::kNoNode && doc.isElement(c)) check(!tree::findDescendants(doc, root, doc.tag(c)).empty());
    }
    check(elements <= page.size() + 1);  // the "document" element comes on top

    // A zero byte ends the input: the bytes after it must change nothing.
    const size_t zero = page.find('\0');
    if (zero != std::string::npos) {
      const tree::Document cut = tree::parsePage(page.substr(0, zero));
      std::string a, b;
      picture(doc, root, a);
      picture(cut, cut.root(), b);
      check(a == b);
    }
  } catch (const runtime::Failure& f) {
    // Numeric references that do not fit 32 bits are the only failures a parse may raise.
    check(f.kind() == runtime::Failure::Kind::Range || f.kind() == runtime::Failure::Kind::Overflow);
  }
  return 0;
}
