// Parses arbitrary bytes and runs every tree query over the result, checking
// the invariants the rest of the program relies on.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "html/parse.h"
#include "runtime/failure.h"
#include "support/parse_render.h"
#include "support/tree_queries.h"
#include "tree/queries.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

/// How many "&#" digits or "&#x" hex digits references in `page` stand for
/// `code`: an upper bound on the texts they make, since some sit in comments
/// or values or are dropped.
size_t referencesTo(std::string_view page, uint32_t code) {
  size_t count = 0;
  for (size_t at = page.find("&#"); at != std::string_view::npos; at = page.find("&#", at + 1)) {
    size_t p = at + 2;
    const bool hex = p < page.size() && page[p] == 'x';
    if (hex) ++p;
    uint64_t value = 0;
    size_t digits = 0;
    for (; p < page.size(); ++p, ++digits) {
      const char c = page[p];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) break;
      value = std::min<uint64_t>(value * (hex ? 16 : 10) + static_cast<uint64_t>(d), uint64_t{1} << 31);
    }
    if (digits > 0 && value == code) ++count;
  }
  return count;
}

/// Whether `value` can be an unquoted value as written in `page` (no reference
/// in it): after "=" and white space, up to a byte that ends such a value.
bool unquotedInPage(std::string_view page, std::string_view value) {
  constexpr std::string_view kEnds = " \t\n\f\"'`<=>";
  for (size_t at = page.find(value, 1); at != std::string_view::npos; at = page.find(value, at + 1)) {
    const char before = page[at - 1];
    const size_t after = at + value.size();
    if ((before == '=' || before == ' ' || before == '\t' || before == '\r' || before == '\n') &&
        (after == page.size() || kEnds.find(page[after]) != std::string_view::npos)) {
      return true;
    }
  }
  return false;
}

/// What one walk over the tree counts, to compare with the page afterwards.
struct Seen {
  size_t elements = 0;
  size_t crTexts = 0;                      // texts that are one CR, which only "&#13;" and the like make
  size_t zeroTexts = 0;                    // texts that are one zero byte, which only "&#0;" and the like make
  std::vector<std::string_view> crValues;  // attribute values that hold a CR
  bool zeroInValue = false;
};

bool holds(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

void walk(const tree::Document& doc, tree::NodeId node, Seen& seen) {
  if (!doc.isElement(node)) {
    check(doc.childCount(node) == 0);
    check(!doc.attributeMap(node));
    const std::string_view text = doc.text(node);
    if (doc.kind(node) == tree::NodeKind::Text) {
      check(!text.empty());
      // Line ends become LF and a zero byte ends the input, so a text holds a
      // CR or a zero byte only as the one byte a numeric reference stands for.
      if (holds(text, '\r')) {
        check(text == "\r");
        ++seen.crTexts;
      }
      if (holds(text, '\0')) {
        check(text.size() == 1);
        ++seen.zeroTexts;
      }
    } else {
      check(!holds(text, '\r') && !holds(text, '\0'));  // comments and CDATA decode no reference
    }
    return;
  }
  ++seen.elements;
  for (char c : doc.tag(node)) check(c < 'A' || c > 'Z');  // tags are stored in lower case
  check(!doc.tag(node).empty());
  if (const std::optional<tree::AttributeMap> map = doc.attributeMap(node)) {
    check(map->size() > 0);
    uint32_t previous = 0;
    bool first = true;
    for (const tree::AttributeMap::Attribute p : map->pairs()) {
      check(p.slot() < map->slotCount());
      check(first || p.slot() > previous);  // ascending slot order, one pair per slot
      first = false;
      previous = p.slot();
      check(tree_test::hasAttribute(*map, p.name()));
      check(tree_test::attributeValue(*map, p.name()) == p.value());  // names are unique
      if (holds(p.value(), '\r')) seen.crValues.push_back(p.value());
      if (holds(p.value(), '\0')) seen.zeroInValue = true;
    }
    check(map->slotCount() - map->size() >= 3);
  }
  uint32_t children = 0;
  for (tree::NodeId c = doc.firstChild(node); c != tree::kNoNode; c = doc.nextSibling(c)) {
    ++children;
    walk(doc, c, seen);
  }
  check(children == doc.childCount(node));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A page nested deeper than about a thousand elements ends the run through
  // the call depth limit by design (exit status 1). Nesting never exceeds the
  // number of "<", so inputs with more than 900 are skipped.
  if (std::count(data, data + size, static_cast<uint8_t>('<')) > 900) return 0;
  const std::string page(reinterpret_cast<const char*>(data), size);
  try {
    const tree::Document doc = html::parsePage(page);
    const tree::NodeId root = doc.root();
    Seen seen;
    walk(doc, root, seen);
    const std::string_view read = std::string_view(page).substr(0, page.find('\0'));
    check(seen.crTexts <= referencesTo(read, '\r'));
    check(seen.zeroTexts <= referencesTo(read, 0));
    if (seen.zeroInValue) check(referencesTo(read, 0) > 0);
    if (read.find('&') == std::string_view::npos) {
      // Without references a CR in a value can only be an unquoted value's own byte.
      for (std::string_view value : seen.crValues) check(unquotedInPage(read, value));
    }
    const std::string text = tree::collectText(doc, root);
    check(text.size() <= page.size() * 3);  // a reference never grows more than that
    for (std::string_view tag : {"div", "a", "p", "li", "script", "b"}) {
      for (tree::NodeId n : tree_test::findDescendants(doc, root, tag)) {
        check(n != root && doc.isElement(n) && doc.tag(n) == tag);
        tree::collectText(doc, n);
      }
    }
    if (doc.isElement(root)) {
      // Every element once, from the first child's tag: a search that must find something when it exists.
      const tree::NodeId c = doc.firstChild(root);
      if (c != tree::kNoNode && doc.isElement(c)) check(!tree_test::findDescendants(doc, root, doc.tag(c)).empty());
    }
    check(seen.elements <= page.size() + 1);  // the "document" element comes on top

    // A zero byte ends the input: the bytes after it must change nothing.
    const size_t zero = page.find('\0');
    if (zero != std::string::npos) {
      const tree::Document cut = html::parsePage(page.substr(0, zero));
      std::string a, b;
      markup::appendTreePicture(doc, root, a);
      markup::appendTreePicture(cut, cut.root(), b);
      check(a == b);
    }
  } catch (const runtime::Failure& f) {
    // Numeric references that do not fit 32 bits are the only failures a parse may raise.
    check(f.kind() == runtime::Failure::Kind::Range || f.kind() == runtime::Failure::Kind::Overflow);
  }
  return 0;
}
