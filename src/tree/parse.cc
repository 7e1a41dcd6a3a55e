// The tree builder: reads the lexer's tokens and nests them into elements.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/trace.h"
#include "tree/lexer.h"
#include "tree/node.h"

namespace tree {
namespace detail {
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

/// The bytes of a name of up to eight bytes as one number, for quick comparisons.
constexpr uint64_t packed(std::string_view t) noexcept {
  uint64_t v = 0;
  for (size_t i = 0; i < t.size() && i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(t[i])) << (8 * i);
  return v;
}

/// The same from a name that has eight readable bytes: one load instead of a loop.
inline uint64_t packedLoad(const char* p, size_t size) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);  // little-endian, as on every target we build for
  return size >= 8 ? v : v & ((uint64_t{1} << (8 * size)) - 1);
}

/// The tags the builder treats specially, in a perfect hash of their packed names.
struct KnownTag {
  uint64_t name;
  Tag tag;
};
constexpr KnownTag kKnownTags[] = {
    {packed("p"), Tag::P},         {packed("input"), Tag::Input},   {packed("option"), Tag::Option},
    {packed("dd"), Tag::Dd},       {packed("dt"), Tag::Dt},         {packed("li"), Tag::Li},
    {packed("optgroup"), Tag::Optgroup}, {packed("td"), Tag::Td},   {packed("th"), Tag::Th},
    {packed("tr"), Tag::Tr},       {packed("tfoot"), Tag::Tfoot},   {packed("thead"), Tag::Thead},
    {packed("area"), Tag::Void},   {packed("base"), Tag::Void},     {packed("basefont"), Tag::Void},
    {packed("br"), Tag::Void},     {packed("col"), Tag::Void},      {packed("frame"), Tag::Void},
    {packed("hr"), Tag::Void},     {packed("img"), Tag::Void},      {packed("isindex"), Tag::Void},
    {packed("link"), Tag::Void},   {packed("meta"), Tag::Void},     {packed("param"), Tag::Void},
    {packed("source"), Tag::Void}, {packed("wbr"), Tag::Void},
};
constexpr uint64_t kTagHashMultiplier = 0x8d103ed3cc667e97u;  // found by search: no two names share a slot
constexpr unsigned tagSlot(uint64_t name) noexcept { return static_cast<unsigned>((name * kTagHashMultiplier) >> 58); }

constexpr std::array<KnownTag, 64> makeTagTable() {
  std::array<KnownTag, 64> table{};
  for (const KnownTag& k : kKnownTags) table[tagSlot(k.name)] = k;
  return table;
}
constexpr std::array<KnownTag, 64> kTagTable = makeTagTable();

constexpr bool tagTableIsPerfect() {
  for (const KnownTag& k : kKnownTags) {
    if (kTagTable[tagSlot(k.name)].name != k.name) return false;
  }
  return true;
}
static_assert(tagTableIsPerfect());

/// Classifies a lower-case tag name from its packed bytes (names of more than eight bytes are all Other).
Tag classify(uint64_t name) noexcept {
  const KnownTag& k = kTagTable[tagSlot(name)];
  return k.name == name ? k.tag : Tag::Other;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

/// Lays out one element's attributes by the map's rules while the start tag is
/// read. The first few pairs are probed by scanning them; from kDense pairs on a
/// full slot table takes over, so each name costs one probe however many there are.
class AttributeTable {
 public:
  using Pair = AttributeMap::Pair;

  void set(std::string_view name, std::string_view value) {
    if (pairs_.empty()) {
      for (size_t i = 0; i < small_; ++i) {
        if (few_[i].name == name) {
          few_[i].value = value;  // a repeated name keeps its slot and takes the last value
          return;
        }
      }
      uint32_t slot = murmur3(name) & (kFirstSlots - 1);
      while (heldByFew(slot)) slot = (slot + 1) & (kFirstSlots - 1);
      Pair& p = few_[small_++];  // field by field: a whole-struct copy stalls on store forwarding
      p.name = name;
      p.value = value;
      p.slot = slot;
      if (small_ == kFew) makeDense();
      return;
    }
    uint32_t slot = murmur3(name) & (slots_ - 1);
    for (uint32_t e; (e = table_[slot]) != 0; slot = (slot + 1) & (slots_ - 1)) {
      if (pairs_[e - 1].name == name) {
        pairs_[e - 1].value = value;
        return;
      }
    }
    const auto held = static_cast<uint32_t>(pairs_.size());
    if (slots_ * 2 < held * 3 || slots_ - held < 4) {
      grow();
      slot = murmur3(name) & (slots_ - 1);
      while (table_[slot] != 0) slot = (slot + 1) & (slots_ - 1);
    }
    table_[slot] = held + 1;
    pairs_.push_back(Pair{name, value, slot});
  }

  uint32_t slotCount() const noexcept { return slots_; }

  /// The pairs in ascending slot order; valid until clear().
  std::span<const Pair> sorted() {
    auto bySlot = [](const Pair& a, const Pair& b) { return a.slot < b.slot; };
    if (pairs_.empty()) {
      for (size_t i = 1; i < small_; ++i) {
        for (size_t j = i; j > 0 && bySlot(few_[j], few_[j - 1]); --j) std::swap(few_[j], few_[j - 1]);
      }
      return {few_, small_};
    }
    std::sort(pairs_.begin(), pairs_.end(), bySlot);
    return pairs_;
  }

  void clear() {
    if (slots_ != kFirstSlots) {
      table_.assign(kFirstSlots, 0);
      slots_ = kFirstSlots;
    } else {
      for (const Pair& p : pairs_) table_[p.slot] = 0;
    }
    pairs_.clear();
    small_ = 0;
  }

 private:
  static constexpr uint32_t kFirstSlots = 64;
  static constexpr size_t kFew = 8;  // far below the first growth at 44 names

  bool heldByFew(uint32_t slot) const noexcept {
    for (size_t i = 0; i < small_; ++i) {
      if (few_[i].slot == slot) return true;
    }
    return false;
  }

  void makeDense() {
    pairs_.assign(few_, few_ + small_);
    for (size_t i = 0; i < pairs_.size(); ++i) table_[pairs_[i].slot] = static_cast<uint32_t>(i + 1);
  }

  void grow() {
    // Every occupied slot moves to the doubled table in ascending old-slot order.
    std::vector<uint32_t> bigger(size_t{slots_} * 2, 0);
    const uint32_t mask = slots_ * 2 - 1;
    for (uint32_t old = 0; old < slots_; ++old) {
      const uint32_t e = table_[old];
      if (e == 0) continue;
      uint32_t slot = murmur3(pairs_[e - 1].name) & mask;
      while (bigger[slot] != 0) slot = (slot + 1) & mask;
      bigger[slot] = e;
      pairs_[e - 1].slot = slot;
    }
    table_.swap(bigger);
    slots_ *= 2;
  }

  Pair few_[kFew];  // the first pairs, in insertion order until sorted()
  size_t small_ = 0;
  std::vector<uint32_t> table_ = std::vector<uint32_t>(kFirstSlots, 0);  // 1 + index into pairs_; 0: empty
  std::vector<Pair> pairs_;  // every pair once there are kFew, in insertion order until sorted()
  uint32_t slots_ = kFirstSlots;
};

}  // namespace

/// Nests the tokens into the document. Each element costs two nested calls
/// (its start tag, then its content), both in the call trace, so the depth
/// limit stops a deeply nested page long before the machine stack could.
class Builder {
 public:
  explicit Builder(Document& doc)
      : doc_(doc),
        lexer_(*doc.source_),
        page_(doc.page_),
        pageEnd8_(doc.source_->size() + 1 >= 8 ? doc.page_ + doc.source_->size() + 1 - 8 : nullptr),
        shortPage_(doc.source_->size() <= Document::kMaxShortLength) {
    lexer_.advance();
  }

  NodeId run() {
    const Document::TextRef name = doc_.refer("document");
    NodeId top;
    Document::Node* node;
    Document::ElementData* data = newElement(name, top, node);
    Children children{data, &data->first};
    for (;;) {
      const Token& t = lexer_.token();
      if (t.kind == TokenKind::End) break;
      if (t.kind == TokenKind::StartTag) {
        element(children);
      } else {
        if (t.kind != TokenKind::EndTag) leaf(children);  // an end tag with nothing open is skipped
        advance();
      }
    }
    // A lone top-level node is the root itself, whatever its kind.
    return data->count == 1 ? data->first : top;
  }

 private:
  using TextRef = Document::TextRef;

  /// Where the next child of an open element goes.
  struct Children {
    Document::ElementData* parent;
    NodeId* link;  // the parent's first-child field, then the last child's next-sibling field
  };

  [[gnu::always_inline]] void advance() {
    lexer_.advance();
    classified_ = false;
  }

  /// The current start tag's name in lower case, and its class.
  std::string_view startName() {
    if (!classified_) {
      const Token& t = lexer_.token();
      startName_ = t.text;
      if (t.upperCase) {
        lower_.assign(t.text);
        for (char& c : lower_) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        startName_ = lower_;
      }
      startTag_ = startName_.size() > 8 ? Tag::Other : classify(packedName(startName_));
      classified_ = true;
    }
    return startName_;
  }

  /// Whether eight bytes from `p` can be read: inside the page and its terminating zero.
  bool readable8(const char* p) const noexcept { return p >= page_ && p <= pageEnd8_; }

  /// A name of up to eight bytes, packed; lower_ always has room (a string holds at least 15).
  uint64_t packedName(std::string_view t) const noexcept {
    return readable8(t.data()) || t.data() == lower_.data() ? packedLoad(t.data(), t.size()) : packed(t);
  }

  /// End tags usually match exactly and are short: compare them in one go.
  bool endTagMatches(std::string_view endTag, std::string_view name) const noexcept {
    if (endTag.size() != name.size()) return false;
    if (endTag.size() <= 8 && readable8(endTag.data()) && readable8(name.data()) &&
        packedLoad(endTag.data(), endTag.size()) == packedLoad(name.data(), name.size())) {
      return true;
    }
    return equalsIgnoreCase(endTag, name);
  }

  TextRef pageRef(std::string_view bytes) {
    const auto at = static_cast<size_t>(bytes.data() - page_);
    if (shortPage_ || (at <= 0xFFFFFFFFu && bytes.size() <= Document::kMaxShortLength)) {
      return {static_cast<uint32_t>(at), static_cast<uint32_t>(Document::Where::Source) << Document::kWhereShift |
                                             static_cast<uint32_t>(bytes.size()) << Document::kLengthShift};
    }
    return doc_.refer(bytes);
  }

  TextRef textRef(std::string_view bytes, Origin origin) {
    if (origin == Origin::Page) [[likely]]
      return pageRef(bytes);
    return origin == Origin::Static ? doc_.staticRef(bytes) : doc_.keepRef(bytes);
  }

  /// Links a new node as the last child.
  static void link(Children& into, Document::Node* node, NodeId id) noexcept {
    *into.link = id;
    into.link = &node->next;
    ++into.parent->count;
  }

  Document::ElementData* newElement(TextRef tag, NodeId& id, Document::Node*& node) {
    uint32_t e;
    Document::ElementData* data = doc_.elements_.push(e);
    data->tagRef = tag.ref;
    data->tagInfo = tag.info;
    data->first = kNoNode;
    data->count = 0;
    data->attrs = kNoNode;
    node = doc_.nodes_.push(id);
    node->ref = e;
    node->info = static_cast<uint32_t>(NodeKind::Element);
    node->next = kNoNode;
    return data;
  }

  /// A start tag, its attributes and, unless void, its content.
  void element(Children& into) {
    SCRAP_TRACE();
    const std::string_view lowered = startName();
    const Tag tag = startTag_;
    const bool upper = lexer_.token().upperCase;
    const bool attributes = lexer_.token().hasAttributes;
    bool selfClosing = lexer_.token().selfClosing;
    NodeId id;
    Document::Node* node;
    Document::ElementData* data = newElement(upper ? doc_.keepRef(lowered) : pageRef(lowered), id, node);
    link(into, node, id);
    const std::string_view name = upper ? doc_.tag(id) : lowered;  // both outlive this call
    advance();
    if (attributes) selfClosing = readAttributes(*data);
    if (tag == Tag::Void) {
      // No children; an end tag of the same name right after it is absorbed, "/>" or not.
      const Token& t = lexer_.token();
      if (t.kind == TokenKind::EndTag && equalsIgnoreCase(t.text, name)) advance();
      return;
    }
    if (!selfClosing) content(data, name, tag);
  }

  /// Children of an element up to its end: its end tag, a start tag that
  /// closes it, a mismatched end tag, or the end of input.
  void content(Document::ElementData* data, std::string_view name, Tag tag) {
    SCRAP_TRACE();
    const uint32_t closers = closedBy(tag);
    Children children{data, &data->first};
    for (;;) {
      // Plain branches, most frequent first: they predict better than a jump table.
      const Token& t = lexer_.token();
      if (t.kind == TokenKind::StartTag) {
        if (closers != 0) {
          startName();
          if ((closers & bit(startTag_)) != 0) return;  // the parent handles this start tag
        }
        element(children);
      } else if (t.kind == TokenKind::EndTag) {
        if (endTagMatches(t.text, name)) {
          advance();
        } else {
          skipToEnd(name);
        }
        return;
      } else if (t.kind == TokenKind::End) {
        return;
      } else {
        leaf(children);
        advance();
      }
    }
  }

  /// After a mismatched end tag closed the element `name`: passes over end tags
  /// and white space up to an end tag of that name or any other token, and
  /// drops that one too; a start tag goes whole, with its attributes.
  void skipToEnd(std::string_view name) {
    for (;;) {
      const Token& t = lexer_.token();
      if (t.kind == TokenKind::EndTag ? equalsIgnoreCase(t.text, name) : t.kind != TokenKind::Space) break;
      advance();
    }
    const bool attributes = lexer_.token().kind == TokenKind::StartTag && lexer_.token().hasAttributes;
    advance();
    if (attributes) endAttributes();
  }

  void leaf(Children& into) {
    const Token& t = lexer_.token();
    NodeKind kind = NodeKind::Text;
    if (t.kind == TokenKind::Comment) {
      kind = NodeKind::Comment;
    } else if (t.kind == TokenKind::CData) {
      kind = NodeKind::CData;
    } else if (t.kind != TokenKind::Text && t.kind != TokenKind::Space) {
      return;  // leaves no node
    }
    const TextRef text = textRef(t.text, t.origin);
    NodeId id;
    Document::Node* node = doc_.nodes_.push(id);
    node->ref = text.ref;
    node->info = text.info | static_cast<uint32_t>(kind);
    node->next = kNoNode;
    link(into, node, id);
  }

  /// Passes over the token that ends an attribute list: ">" or "/>", or a
  /// fault mark, which is dropped. Returns whether it was "/>".
  bool endAttributes() {
    const Token& t = lexer_.token();
    while (t.kind == TokenKind::Attribute) advance();
    const bool selfClosing = t.kind == TokenKind::TagEnd && t.selfClosing;
    if (t.kind != TokenKind::End) advance();
    return selfClosing;
  }

  /// Stores the attribute list of the start tag just read; returns whether it ended with "/>".
  bool readAttributes(Document::ElementData& element) {
    for (;;) {
      const Token& t = lexer_.token();
      if (t.kind != TokenKind::Attribute) break;
      table_.set(t.text, t.valueOrigin == Origin::Scratch ? doc_.keep(t.value) : t.value);
      advance();
    }
    const bool selfClosing = endAttributes();
    const std::span<const AttributeMap::Pair> pairs = table_.sorted();
    auto* stored = reinterpret_cast<AttributeMap::Pair*>(
        doc_.arena_.allocate(pairs.size() * sizeof(AttributeMap::Pair), alignof(AttributeMap::Pair)));
    std::uninitialized_copy(pairs.begin(), pairs.end(), stored);
    uint32_t index;
    *doc_.maps_.push(index) = AttributeMap::borrowing(stored, static_cast<uint32_t>(pairs.size()), table_.slotCount());
    element.attrs = index;
    table_.clear();
    return selfClosing;
  }

  Document& doc_;
  Lexer lexer_;
  const char* page_;
  const char* pageEnd8_;  // the last position from which eight bytes can be read
  bool shortPage_;        // every view into the page fits a node's compact reference
  AttributeTable table_;
  bool classified_ = false;
  Tag startTag_ = Tag::Other;
  std::string_view startName_;
  std::string lower_;
};

}  // namespace detail

Document parsePage(std::string page) {
  SCRAP_TRACE();
  Document doc(std::move(page));
  detail::Builder builder(doc);
  doc.setRoot(builder.run());
  return doc;
}

}  // namespace tree
