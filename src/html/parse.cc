// The tree builder: reads the page in one pass with the lexer's scans and
// nests what it finds into elements, making each node as its bytes are read.
// Its grammar, with the scan each step runs (the Lexer's unless named):
//
//   page        = content of an element "document", up to a zero byte or the
//                 end; end tags there are skipped. A lone top-level node
//                 replaces "document" as the root.
//   content     = { element | end tag | white space | reference | markup | text }
//   element     = start tag, then, unless void or closed by "/>", content up to
//                 its own end tag, a start tag that closedBy() lists (read again
//                 by the parent), another end tag (then skipToEnd() drops end
//                 tags, white space and one token more) or the end of input.
//                 A void element absorbs its own end tag right after it.
//   start tag   = "<" name (nameEnd; lower-cased when it holds upper case;
//                 one index of the document's names per distinct name, by
//                 knownName() through seenTags_), white space
//                 (skipSpace), [attributes], then ">" or "/>";
//                 anything else there is left to the content.
//   end tag     = "</" name (nameEnd), then up to ">" (endTagEnd).
//   attributes  = { name (nameEnd) ["=" value] }; a name without "=" that
//                 neither ">" nor white space follows ends the list. A value is
//                 quoted (quoteEnd; foldQuoted when it does not read as
//                 written) or not (unquotedValue). The pairs are laid out in a
//                 SlotTable as they come, names hashed, and given one index
//                 of the document's names per distinct name, by knownName()
//                 through knownNames_;
//                 the map is made when the list ends.
//   white space = spaceEnd: a Text node; with a CR, a line end and indentation
//                 from the static table (entities::lineAndIndent), or else line
//                 ends made LF in a copy (lineFeeds).
//   reference   = "&": a numeric one with its ";" within eight bytes is read
//                 from those bytes (shortLength, fastNumber) into the static
//                 table; any other through known_ by those bytes, else
//                 Lexer::reference(); a Text node or none.
//   markup      = "<!--" ... "-->" or "<![CDATA[" ... "]]>" (findEnd): a Comment
//                 or CData node; "<!" ... ">" (bytes::seek) or "<?" ... "?>"
//                 (findEnd): nothing.
//   text        = textStop (a seek for "<", "&" and CR): a Text node up to the
//                 next "<", "&" or zero byte; from a first CR on, foldText finds
//                 the end and makes line ends LF in the same pass. A "<" that
//                 starts nothing above begins one too.
//
// A token that is read for its end and its failures only is made into the
// nowhere cursor (Document::Children{}), which discards what is made into it.

#include <bit>
#include <cstring>
#include <string>

#include "html/entities.h"
#include "html/hash_slots.h"
#include "html/lexer.h"
#include "html/parse.h"
#include "runtime/ascii.h"
#include "runtime/trace.h"
#include "tree/document.h"
#include "tree/hash.h"
#include "tree/slot_table.h"

namespace html {
namespace detail {

using tree::Document;
using tree::kNoNode;
using tree::murmur3;
using tree::NodeId;
using tree::NodeKind;
using tree::detail::SlotTable;

namespace {

/// The tags whose start or end the builder treats specially.
enum class Tag : uint8_t { Other, P, Input, Option, Dd, Dt, Li, Optgroup, Td, Th, Tr, Tfoot, Thead, Void };

constexpr uint32_t bit(Tag t) { return 1u << static_cast<unsigned>(t); }

/// Start tags that close an open element of this tag before they are handled.
uint32_t closedBy(Tag open) noexcept {
  switch (open) {
    case Tag::P:
    case Tag::Input:
    case Tag::Option:
      return bit(Tag::Dd) | bit(Tag::Dt) | bit(Tag::Input) | bit(Tag::Li) | bit(Tag::Option) | bit(Tag::P);
    case Tag::Dd:
    case Tag::Dt:
    case Tag::Li:
      return bit(Tag::Dd) | bit(Tag::Dt) | bit(Tag::Input) | bit(Tag::Li) | bit(Tag::Option);
    case Tag::Optgroup:
      return bit(Tag::Optgroup) | bit(Tag::Option);
    case Tag::Td:
    case Tag::Th:
      return bit(Tag::Td) | bit(Tag::Tfoot) | bit(Tag::Th) | bit(Tag::Thead) | bit(Tag::Tr);
    case Tag::Tr:
      return bit(Tag::Tr);
    default:
      return 0;
  }
}

/// A name of up to kShortName bytes as two words, its bytes little-endian
/// and zero past its end: how tags and attribute names are looked up and
/// compared.
struct NameKey {
  uint64_t low, high;
  bool operator==(const NameKey&) const = default;
};
constexpr size_t kShortName = 16;
/// The one packing of a short name, from a padded text (the page, or bytes
/// followed by zeros): two loads and a mask.
inline NameKey nameKey(const char* p, size_t size) noexcept {
  uint64_t low, high;
  std::memcpy(&low, p, 8);  // little-endian, as on every target we build for
  std::memcpy(&high, p + 8, 8);
  if (size <= 8) return {size == 0 ? 0 : low & (~uint64_t{0} >> (8 * (8 - size))), 0};
  return {low, high & (~uint64_t{0} >> (8 * (16 - size)))};
}

/// nameKey()'s low word for a name of up to eight bytes, at compile time, for the table below.
constexpr uint64_t tableKey(std::string_view t) noexcept {
  uint64_t v = 0;
  for (size_t i = 0; i < t.size(); ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(t[i])) << (8 * i);
  return v;
}

/// The tags the builder treats specially, in a perfect hash of their keys.
struct KnownTag {
  uint64_t name;
  Tag tag;
};
constexpr KnownTag kKnownTags[] = {
    {tableKey("p"), Tag::P},
    {tableKey("input"), Tag::Input},
    {tableKey("option"), Tag::Option},
    {tableKey("dd"), Tag::Dd},
    {tableKey("dt"), Tag::Dt},
    {tableKey("li"), Tag::Li},
    {tableKey("optgroup"), Tag::Optgroup},
    {tableKey("td"), Tag::Td},
    {tableKey("th"), Tag::Th},
    {tableKey("tr"), Tag::Tr},
    {tableKey("tfoot"), Tag::Tfoot},
    {tableKey("thead"), Tag::Thead},
    {tableKey("area"), Tag::Void},
    {tableKey("base"), Tag::Void},
    {tableKey("basefont"), Tag::Void},
    {tableKey("br"), Tag::Void},
    {tableKey("col"), Tag::Void},
    {tableKey("frame"), Tag::Void},
    {tableKey("hr"), Tag::Void},
    {tableKey("img"), Tag::Void},
    {tableKey("isindex"), Tag::Void},
    {tableKey("link"), Tag::Void},
    {tableKey("meta"), Tag::Void},
    {tableKey("param"), Tag::Void},
    {tableKey("source"), Tag::Void},
    {tableKey("wbr"), Tag::Void},
};
constexpr uint64_t kTagHashMultiplier = 0x8d103ed3cc667e97u;  // found by search: no two names share a slot

using TagTable = HashSlots<KnownTag, 6, kTagHashMultiplier>;

constexpr TagTable makeTagTable() {
  TagTable table;
  for (const KnownTag& k : kKnownTags) table.slot(k.name) = k;
  return table;
}
constexpr TagTable kTagTable = makeTagTable();

constexpr bool tagTableIsPerfect() {
  for (const KnownTag& k : kKnownTags) {
    if (kTagTable.slot(k.name).name != k.name) return false;
  }
  return true;
}
static_assert(tagTableIsPerfect());

/// Classifies a lower-case tag name of up to eight bytes from its key's low word.
Tag classify(uint64_t name) noexcept {
  const KnownTag& k = kTagTable.slot(name);
  return k.name == name ? k.tag : Tag::Other;
}

using Children = Document::Children;
using TextRef = Document::TextRef;

/// Reads the page and nests what it finds into the document in one pass: the
/// builder runs the lexer's scans itself and makes each node as its bytes are
/// read. Positions travel as values in and out of each step, so they stay in
/// registers. Each element costs two nested calls (its start tag, then its
/// content), both in the call trace, so the depth limit stops a deeply nested
/// page long before the machine stack could.
class Builder {
 public:
  explicit Builder(Document& doc) : doc_(doc), lexer_(doc.paddedSource()), page_(lexer_.data()) {}

  NodeId run() {
    const NodeId top = doc_.addElement(kNoNode, "document");
    Children children = doc_.childrenOf(top);
    for (size_t p = 0;;) {
      const unsigned char c = lexer_.peek(p);
      if (c == '<') {
        const unsigned char next = lexer_.peek(p + 1);
        if (bytes::is(next, bytes::kNameStart)) {
          const StartName start = startName(p);
          p = element(children, start.name.data(), start.name.size(), start.end, start.key, start.tag, start.upper);
          continue;
        }
        if (next == '/') {  // an end tag with nothing open is skipped
          p = lexer_.endTagEnd(endName(p + 2));
          continue;
        }
      } else if (c == 0) {
        break;
      }
      p = leaf(children, c, p);
    }
    // A lone top-level node is the root itself, whatever its kind.
    return doc_.childCount(top) == 1 ? doc_.firstChild(top) : top;
  }

 private:
  /// A start tag's name: lower case, in the page or, when written with upper
  /// case, in lower_; `end` is the position after the name as written.
  struct StartName {
    std::string_view name;
    size_t end;
    NameKey key;  // for a name of up to kShortName bytes
    Tag tag;
    bool upper;
  };

  /// The name of the start tag at `at`. A start tag that closes the open
  /// element is read there first and then by the parent: the second time it comes from pending_.
  [[gnu::always_inline]] StartName startName(size_t at) {
    if (at == pendingAt_) [[unlikely]]
      return pending_;
    const size_t from = at + 1;
    bool upper;
    const size_t end = lexer_.nameEnd(from, upper);
    std::string_view name(page_ + from, end - from);
    if (upper) [[unlikely]] {
      // Lower-cased, and followed by zeros as the page is by its padding.
      lower_.assign(name);
      for (char& c : lower_) c = runtime::lowerAscii(c);
      lower_.append(kShortName, '\0');
      name = {lower_.data(), name.size()};
    }
    const NameKey key = name.size() <= kShortName ? nameKey(name.data(), name.size()) : NameKey{0, 0};
    return StartName{name, end, key, name.size() <= 8 ? classify(key.low) : Tag::Other, upper};
  }

  /// The end of an end tag's name from `p`, which may be empty.
  size_t endName(size_t p) const noexcept {
    bool upper;
    return bytes::is(lexer_.peek(p), bytes::kNameStart) ? lexer_.nameEnd(p, upper) : p;
  }

  /// A tag or attribute name as the document's index for it, with its murmur3.
  struct Name {
    uint32_t index;
    uint32_t hash;
  };
  /// The one rule for tags and attribute names. Pages use few names, so one
  /// of up to kShortName bytes is looked up in `cache` by its bytes after its
  /// first time: its hash and its index are made once, and its nodes and pairs
  /// refer to its first occurrence, a few bytes that stay in the caches for
  /// whoever reads the names later (the matcher's lookups, the markup). A
  /// longer name is looked up by its hash and then its bytes. `copy` when the
  /// bytes are not the page's as they stand (a tag written in upper case),
  /// so that they are copied once rather than for every element.
  template <class Cache>
  [[gnu::always_inline]] Name knownName(Cache& cache, std::string_view name, bool copy) {
    if (name.size() > kShortName) [[unlikely]]
      return longName(name, copy);
    return knownName(cache, name, nameKey(name.data(), name.size()), copy);
  }
  /// knownName() for a short name whose key is known.
  template <class Cache>
  [[gnu::always_inline]] Name knownName(Cache& cache, std::string_view name, NameKey key, bool copy) {
    KnownName& known = cache.slot(key.low ^ (key.high * 0xC2B2AE3D27D4EB4Fu));
    if (known.key != key) [[unlikely]]
      newName(known, name, key, copy);
    return {known.index, known.hash};
  }

  /// knownName() for a name longer than kShortName bytes.
  [[gnu::noinline]] Name longName(std::string_view name, bool copy) {
    const uint32_t hash = murmur3(name);
    KnownLongName& known = knownLongNames_.slot(hash);
    // The size test comes first: an entry not yet used has size 0 and no index.
    if (known.size != name.size() || known.hash != hash || doc_.name(known.index) != name) {
      const TextRef text = copy ? doc_.keptText(name) : pageRef(name);
      known = KnownLongName{hash, static_cast<uint32_t>(name.size()), doc_.addName(text)};
    }
    return {known.index, hash};
  }

  /// End tags usually match exactly and are short: compare them in one go.
  bool endTagMatches(std::string_view endTag, std::string_view name) const noexcept {
    if (endTag.size() != name.size()) return false;
    if (endTag.size() <= kShortName &&  // the end tag lies in the page, the name in the page or the document
        nameKey(endTag.data(), endTag.size()) == nameKey(name.data(), name.size())) {
      return true;
    }
    return runtime::equalsIgnoreCase(endTag, name);
  }

  /// Bytes known to lie in the page, as a text for a node.
  TextRef pageRef(std::string_view bytes) {
    return doc_.pageText(static_cast<size_t>(bytes.data() - page_), bytes.size());
  }

  /// A start tag (its name read by startName(), passed field by field so it
  /// stays in registers), its attributes and, unless void, its content.
  /// Returns the position after all of it.
  size_t element(Children& into, const char* nameData, size_t nameSize, size_t nameEnd, NameKey key, Tag tag,
                 bool upper) {
    SCRAP_TRACE();
    pendingAt_ = kNowhere;
    const std::string_view lowered(nameData, nameSize);
    const uint32_t tagIndex =
        nameSize <= kShortName ? knownName(seenTags_, lowered, key, upper).index : longName(lowered, upper).index;
    const Children children = doc_.openElement(into, tagIndex);
    const std::string_view name = upper ? doc_.name(tagIndex) : lowered;  // both outlive this call
    size_t p = lexer_.skipSpace(nameEnd);
    const unsigned char c = lexer_.peek(p);
    bool selfClosing = false, fault = false;
    if (c == '>') {
      ++p;
    } else if (bytes::is(c, bytes::kNameStart)) {
      p = readAttributes(children, p, selfClosing);
    } else if (c == '/' && lexer_.peek(p + 1) == '>') {
      p += 2;
      selfClosing = true;
    } else {
      fault = true;  // a markup fault: the rest of the tag is read as content
    }
    if (tag == Tag::Void) {
      // No children; an end tag of the same name right after it is absorbed, "/>" or not.
      return fault ? p : absorbEndTag(name, p);
    }
    return selfClosing ? p : content(children, name, tag, p);
  }

  /// Passes over an end tag at `p` with this name, if one stands there.
  size_t absorbEndTag(std::string_view name, size_t p) const {
    if (lexer_.peek(p) != '<' || lexer_.peek(p + 1) != '/') return p;
    const size_t end = endName(p + 2);
    return runtime::equalsIgnoreCase({page_ + p + 2, end - p - 2}, name) ? lexer_.endTagEnd(end) : p;
  }

  /// Children of an element from `p` up to its end: its end tag, a start tag
  /// that closes it, a mismatched end tag, or the end of input. Returns where it ended.
  size_t content(Children children, std::string_view name, Tag tag, size_t p) {
    SCRAP_TRACE();
    const uint32_t closers = closedBy(tag);
    for (;;) {
      // Plain branches, most frequent first.
      const unsigned char c = lexer_.peek(p);
      if (c == '<') {
        const unsigned char next = lexer_.peek(p + 1);
        if (bytes::is(next, bytes::kNameStart)) {
          const StartName start = startName(p);
          if ((closers & bit(start.tag)) != 0) [[unlikely]] {
            pendingAt_ = p;  // the parent handles this start tag
            pending_ = start;
            return p;
          }
          p = element(children, start.name.data(), start.name.size(), start.end, start.key, start.tag, start.upper);
          continue;
        }
        if (next == '/') {
          const size_t from = p + 2, end = endName(from);
          p = lexer_.endTagEnd(end);
          return endTagMatches({page_ + from, end - from}, name) ? p : skipToEnd(name, p);
        }
      } else if (c == 0) {
        lexer_.endAt(p);  // a zero byte ends the input
        return p;
      }
      p = leaf(children, c, p);
    }
  }

  /// After a mismatched end tag closed the element `name`: passes over end tags
  /// and white space up to an end tag of that name or any other token, and
  /// drops that one too; a start tag goes whole, with its attributes.
  size_t skipToEnd(std::string_view name, size_t p) {
    for (;;) {
      const unsigned char c = lexer_.peek(p);
      if (c == 0) return p;
      if (c == '<' && lexer_.peek(p + 1) == '/') {
        const size_t from = p + 2, end = endName(from);
        p = lexer_.endTagEnd(end);
        if (runtime::equalsIgnoreCase({page_ + from, end - from}, name)) return p;
      } else if (bytes::is(c, bytes::kSpace)) {
        bool cr;
        p = lexer_.spaceEnd(p, cr);
      } else {
        break;
      }
    }
    if (lexer_.peek(p) == '<' && bytes::is(lexer_.peek(p + 1), bytes::kNameStart)) {
      p = lexer_.skipSpace(startName(p).end);
      const unsigned char c = lexer_.peek(p);
      if (c == '>') return p + 1;
      if (c == '/' && lexer_.peek(p + 1) == '>') return p + 2;
      if (!bytes::is(c, bytes::kNameStart)) return p;
      bool selfClosing;
      return attributeList<Keep::Nothing>(p, selfClosing);  // read for its failures, kept nowhere
    }
    // Any other token is read as content would read it, for its failures and its end, and dropped.
    Children nowhere;
    return leaf(nowhere, lexer_.peek(p), p);
  }

  /// The token at `p` (first byte `c`) that is neither a start nor an end tag,
  /// as a leaf or nothing. Returns the position after it.
  [[gnu::always_inline]] size_t leaf(Children& into, unsigned char c, size_t p) {
    if (bytes::is(c, bytes::kSpace)) {
      bool cr;
      const size_t end = lexer_.spaceEnd(p, cr);
      if (!cr) [[likely]] {
        doc_.addLeaf(into, NodeKind::Text, pageRef({page_ + p, end - p}));
      } else {
        whiteSpace(into, p, end);
      }
      return end;
    }
    if (c == '&') return reference(into, p);
    if (c == '<') return markup(into, p);
    return characters(into, p, p + 1);
  }

  /// A text node for [from, to), with its line ends made LF when `cr`.
  void text(Children& into, NodeKind kind, size_t from, size_t to, bool cr) {
    if (!cr) [[likely]] {
      doc_.addLeaf(into, kind, pageRef({page_ + from, to - from}));
    } else if (!into.discards()) {  // a token kept nowhere costs no copy
      doc_.addLeaf(into, kind, doc_.keptText(lexer_.lineFeeds(from, to)));
    }
  }

  /// White space [from, to) that holds a CR. Most of it on pages whose lines
  /// end in CR LF is a line end and an indentation, which the static table
  /// holds folded; any other is folded into a copy.
  [[gnu::noinline]] void whiteSpace(Children& into, size_t from, size_t to) {
    if (into.discards()) return;  // a token kept nowhere costs no copy
    const size_t n = to - from;
    if (n >= 2 && page_[from] == '\r' && page_[from + 1] == '\n') {
      const std::string_view folded = entities::lineAndIndent(n > 2 ? page_[from + 2] : ' ', n - 2);
      if (!folded.empty() && std::memcmp(page_ + from + 2, folded.data() + 1, n - 2) == 0) {
        doc_.addLeaf(into, NodeKind::Text, doc_.staticText(folded));
        return;
      }
    }
    doc_.addLeaf(into, NodeKind::Text, doc_.keptText(lexer_.lineFeeds(from, to)));
  }

  /// Character data from `at`, whose bytes before `from` are known to belong
  /// to it. Up to its first CR it is page bytes as they are; from there on
  /// one pass finds its end and folds its line ends.
  size_t characters(Children& into, size_t at, size_t from) {
    const size_t end = lexer_.textStop(from);
    if (lexer_.peek(end) == '\r') [[unlikely]]
      return foldedCharacters(into, at, end);
    doc_.addLeaf(into, NodeKind::Text, pageRef({page_ + at, end - at}));
    return end;
  }

  /// characters() from the first CR at `cr` on; out of line, so the common
  /// path stays small enough to be compiled into its callers.
  [[gnu::noinline]] size_t foldedCharacters(Children& into, size_t at, size_t cr) {
    size_t end;
    const std::string_view folded = lexer_.foldText(at, cr, end);
    if (!into.discards()) doc_.addLeaf(into, NodeKind::Text, doc_.keptText(folded));  // kept nowhere: no copy
    return end;
  }

  /// The text of a numeric reference: its UTF-8 bytes in the static table, or kept.
  TextRef numberText(uint32_t code) {
    if (const std::string_view bytes = entities::codePoint(code); !bytes.empty()) return doc_.staticText(bytes);
    char bytes[6];
    return doc_.keptText({bytes, utf8(code, bytes)});
  }

  /// A character reference in text. Written with its ";" within eight bytes,
  /// a numeric one below 0x10000 is read from those bytes straight into its
  /// place in the static table, here, compiled into the caller; any other
  /// goes on in knownReference().
  [[gnu::always_inline]] size_t reference(Children& into, size_t at) {
    uint64_t key = 0;
    unsigned k = 0;
    if (!into.discards()) [[likely]] {
      uint64_t word;
      k = shortLength(page_ + at + 1, word);
      if (uint32_t code; k != 0 && fastNumber(word, k, code) && code < 0x10000) {
        doc_.addLeaf(into, NodeKind::Text,
                     doc_.staticTextAt(entities::codePointOffset(code), entities::codePointLength(code)));
        return at + k + 2;
      }
      if (k != 0) key = shortKeyOf(word, k);
    }
    return knownReference(into, at, key, k);
  }

  /// reference() for the rest. Pages repeat a few references many times: one
  /// with its `key` (`k` bytes before its ";", 0 for none) is looked up by
  /// those bytes after its first reading, which decides them.
  [[gnu::noinline]] size_t knownReference(Children& into, size_t at, uint64_t key, unsigned k) {
    KnownReference* known = nullptr;
    if (k != 0) {
      known = &known_.slot(key);
      if (known->key == key) {
        if (known->makesNode) doc_.addLeaf(into, NodeKind::Text, known->text);
        return at + k + 2;
      }
    }
    const Reference r = lexer_.reference(at);
    TextRef text{};
    bool makesNode = true;
    if (into.discards()) [[unlikely]]
      return r.end;
    switch (r.kind) {
      case Reference::Kind::Number:
        text = numberText(r.code);
        break;
      case Reference::Kind::Predefined:
        text = doc_.staticText(entities::codePoint(r.code));
        break;
      case Reference::Kind::Named:
        if (const std::string_view bytes = entities::lookup(r.name); !bytes.empty()) {
          text = doc_.staticText(bytes);
        } else {
          makesNode = false;  // a name outside the table leaves nothing
        }
        break;
      case Reference::Kind::Bare:
        doc_.addLeaf(into, NodeKind::Text, pageRef({page_ + at, r.end - at}));
        return r.end;
    }
    if (makesNode) doc_.addLeaf(into, NodeKind::Text, text);
    if (known != nullptr && r.end == at + k + 2) *known = KnownReference{key, text, makesNode};
    return r.end;
  }

  /// "<" at `p` that starts no tag: a comment, CDATA, a declaration, a
  /// processing instruction, or a "<" that opens nothing and stays in the text.
  size_t markup(Children& into, size_t p) {
    const unsigned char next = lexer_.peek(p + 1);
    if (next == '!') {
      if (lexer_.peek(p + 2) == '-' && lexer_.peek(p + 3) == '-') return section(into, NodeKind::Comment, p + 4, "-->");
      if (std::string_view(page_ + p, lexer_.size() - p).substr(0, 9) == "<![CDATA[") {
        return section(into, NodeKind::CData, p + 9, "]]>");
      }
      // "<!" up to the next ">", with no nesting: one stray "<" inside must not swallow the page.
      // The zero byte at the end of input stops the seek there at the latest.
      const char* at = bytes::seek<'>'>(page_ + p + 2);
      return static_cast<size_t>(at - page_) + (*at != 0 ? 1 : 0);
    }
    if (next == '?') {
      const size_t to = lexer_.findEnd(p + 2, "?>");
      return to == lexer_.size() ? to : to + 2;
    }
    return characters(into, p, p + 1);  // this "<" opens nothing and stays in the text
  }

  /// A comment or CDATA section: its text runs from `from` to `marker`.
  size_t section(Children& into, NodeKind kind, size_t from, std::string_view marker) {
    const size_t to = lexer_.findEnd(from, marker);
    text(into, kind, from, to, std::memchr(page_ + from, '\r', to - from) != nullptr);
    return to == lexer_.size() ? to : to + marker.size();
  }

  /// Stores the attribute list that starts at `p`; returns the position after
  /// it and sets `selfClosing` when it ended with "/>".
  size_t readAttributes(const Children& element, size_t p, bool& selfClosing) {
    more_ = false;
    p = attributeList<Keep::First>(p, selfClosing);
    if (more_) [[unlikely]]
      return restOfList(element, p, selfClosing);
    // A lone pair needs no slot table: its slot is its name's home slot, found when asked.
    if (doc_.setOnlyAttribute(element, tree::detail::Pair{first_.index, first_.value})) [[likely]]
      return p;
    table_.set(first_.name, first_.index, first_.value, first_.hash);  // it needs a block, as in any table
    doc_.setAttributes(element, table_);
    table_.clear();
    return p;
  }

  /// The pairs after the first, out of line: most tags have one, and the
  /// loop once more in element() would push other code out of it.
  [[gnu::noinline]] size_t restOfList(const Children& element, size_t p, bool& selfClosing) {
    table_.set(first_.name, first_.index, first_.value, first_.hash);
    p = attributeList<Keep::Rest>(p, selfClosing);
    doc_.setAttributes(element, table_);
    table_.clear();
    return p;
  }

  /// What attributeList() does with the pairs it reads: nothing; hold the
  /// first and stop before a second (setting more_); or set them in the table.
  enum class Keep { Nothing, First, Rest };

  /// Reads the attributes from `p` (at a name) to the end of the list, as
  /// `kKeep` says. Returns the position after the list and sets `selfClosing`
  /// when it ended with "/>"; with Keep::First, the position of a second pair
  /// when there is one.
  template <Keep kKeep>
  size_t attributeList(size_t p, bool& selfClosing) {
    selfClosing = false;
    [[maybe_unused]] bool held = false;
    for (;;) {
      const unsigned char c = lexer_.peek(p);
      if (c == '>') return p + 1;
      if (c == '/' && lexer_.peek(p + 1) == '>') {
        selfClosing = true;
        return p + 2;
      }
      if (!bytes::is(c, bytes::kNameStart)) return p;  // no attribute here: the list ends and the rest is content
      if constexpr (kKeep == Keep::First) {
        if (held) {
          more_ = true;
          return p;
        }
        held = true;
      }
      bool upper;
      const size_t afterName = lexer_.nameEnd(p, upper);
      const std::string_view key(page_ + p, afterName - p);
      p = afterName;
      if (lexer_.peek(p) != '=') p = lexer_.skipSpace(p);
      if (lexer_.peek(p) != '=') {
        if constexpr (kKeep != Keep::Nothing) hold<kKeep>(key, knownName(knownNames_, key, false), TextRef{});
        // Without "=" the value is empty; unless ">" or white space follows, the list ends here.
        if (lexer_.peek(p) != '>' && p == afterName) return p;
        continue;
      }
      ++p;
      if (bytes::is(lexer_.peek(p), bytes::kSpace)) p = lexer_.skipSpace(p);
      const unsigned char q = lexer_.peek(p);
      std::string_view value;
      Origin origin = Origin::Page;
      if (q == '"' || q == '\'') {
        const size_t start = p + 1;
        bool same = true;
        const size_t end = lexer_.quoteEnd(start, static_cast<char>(q), same);
        if (same) {
          value = {page_ + start, end - start};
        } else {
          value = lexer_.foldQuoted(start, end);
          origin = Origin::Scratch;
        }
        if (page_[end] == 0) {  // no closing quote: the input ends here
          lexer_.endAt(end);
          if constexpr (kKeep != Keep::Nothing) keepAttribute<kKeep>(key, value, origin);
          return end;
        }
        p = end + 1;
      } else {
        value = lexer_.unquotedValue(p, origin);  // may be empty: the list goes on
      }
      if constexpr (kKeep != Keep::Nothing) keepAttribute<kKeep>(key, value, origin);
      if (bytes::is(lexer_.peek(p), bytes::kSpace)) p = lexer_.skipSpace(p);
    }
  }

  /// Sets a name of the page to a value of the page, or of the lexer's scratch bytes (kept here).
  template <Keep kKeep>
  [[gnu::always_inline]] void keepAttribute(std::string_view name, std::string_view value, Origin origin) {
    const TextRef kept = origin == Origin::Page      ? pageRef(value)
                         : origin == Origin::Scratch ? doc_.keptText(value)
                                                     : doc_.staticText(value);
    hold<kKeep>(name, knownName(knownNames_, name, false), kept);
  }

  /// Sets a name of the tag being read: the first one is held in first_, the rest go to the table.
  template <Keep kKeep>
  [[gnu::always_inline]] void hold(std::string_view name, Name known, TextRef value) {
    if constexpr (kKeep == Keep::First) {
      first_ = HeldPair{name, value, known.index, known.hash};
    } else {
      table_.set(name, known.index, value, known.hash);
    }
  }

  /// A reference read before: the bytes after its "&" up to its ";" as `key`, and what it gave.
  struct KnownReference {
    uint64_t key = 0;  // no reference has this key: the ";" comes after at least one byte
    TextRef text{};
    bool makesNode = false;
  };
  static constexpr size_t kNowhere = ~size_t{0};

  /// A short name seen before: its key, its hash and the document's index for it.
  struct KnownName {
    NameKey key{0, 0};  // no name is empty, so no name has this key
    uint32_t hash = 0;
    uint32_t index = 0;
  };
  /// knownName() for a name not seen before, out of line: the lookup that finds one is inlined.
  [[gnu::noinline]] void newName(KnownName& known, std::string_view name, NameKey key, bool copy) {
    known = KnownName{key, murmur3(name), doc_.addName(copy ? doc_.keptText(name) : pageRef(name))};
  }
  /// A name of more than sixteen bytes seen before: its hash, its size and its index.
  struct KnownLongName {
    uint32_t hash = 0;
    uint32_t size = 0;  // no name is empty, so no name matches an entry not yet used
    uint32_t index = 0;
  };
  Document& doc_;
  Lexer lexer_;
  const char* page_;
  SlotTable table_;
  /// The first pair of the tag being read, and whether a second follows it.
  struct HeldPair {
    std::string_view name;
    TextRef value;
    uint32_t index;
    uint32_t hash;
  };
  HeldPair first_{};
  bool more_ = false;
  size_t pendingAt_ = kNowhere;  // the start tag whose name pending_ holds
  StartName pending_{};
  std::string lower_;
  HashSlots<KnownReference, 6> known_;          // by the key
  HashSlots<KnownName, 6> knownNames_;          // attribute names, by the key folded into one word
  HashSlots<KnownName, 6> seenTags_;            // tags, the same way
  HashSlots<KnownLongName, 4> knownLongNames_;  // by the hash
};

}  // namespace
}  // namespace detail

tree::Document parsePage(runtime::PaddedString page) {
  SCRAP_TRACE();
  tree::Document doc(std::move(page), entities::staticBytes());
  detail::Builder builder(doc);
  doc.setRoot(builder.run());
  doc.finishBuilding();
  return doc;
}

}  // namespace html
