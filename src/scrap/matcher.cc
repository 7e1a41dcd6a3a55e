#include "scrap/matcher.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markup/markup.h"
#include "runtime/chunk_memory.h"
#include "runtime/chunked_list.h"
#include "runtime/console.h"
#include "runtime/trace.h"
#include "tree/queries.h"

namespace scrap {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

/// How many items of a list ahead the lines of an item ask for the page bytes
/// they will print: the walk read the tree long before, so the values have
/// left the caches, and a line's write gives the load time to arrive.
constexpr uint32_t kLookAhead = 4;

/// Asks the caches for the first bytes of `text` (a hint; reads nothing).
void prefetch(std::string_view text) { __builtin_prefetch(text.data()); }

/// The line printed for a target that has the wanted attribute: "found key [",
/// the attribute's name, "] in : " and the target's markup, rendered straight
/// into one buffer behind that head and written at once. The buffer keeps the
/// length of the longest line so far and is rendered over for each new
/// target, so memory stays at one line however long the trace grows. The tree
/// never changes during a call, so a target printed again right after itself
/// (one link inside nested contexts) reuses its line.
class FoundLine {
 public:
  explicit FoundLine(const tree::Document& doc) : doc_(doc) {}

  /// The head of every line from now on names `attribute`.
  void setAttribute(std::string_view attribute) {
    const std::string head = "found key [" + std::string(attribute) + "] in : ";
    if (buffer_.size() < head.size()) buffer_.resize(head.size());
    buffer_.replace(0, head.size(), head);
    headSize_ = head.size();
    shown_ = tree::kNoNode;
  }

  void print(tree::NodeId target) {
    if (target != shown_) {
      end_ = markup::renderMarkupAt(buffer_, headSize_, doc_, target);
      if (end_ == buffer_.size()) buffer_.resize(end_ + 1);
      buffer_[end_] = '\n';
      shown_ = target;
    }
    runtime::writeLine(std::string_view(buffer_.data(), end_ + 1));
  }

 private:
  const tree::Document& doc_;
  std::string buffer_;
  size_t headSize_ = 0;
  size_t end_ = 0;  // of the markup of `shown_`
  tree::NodeId shown_ = tree::kNoNode;
};

/// Tags are short, so a length test and an inlined byte loop beat `==`,
/// which calls memcmp for every tag of the rule's length: BM_Match runs about
/// 5% faster with the loop (memcmp took 8% of its samples with `==`).
bool sameTag(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// What one walk of the tree finds for a rule. The elements below any element
/// form one run of the document order, so the targets below each candidate
/// are a slice of the list of all targets: one walk serves the candidate
/// search and the target search below every context, in the order and with
/// the repeats that a separate findDescendants per context would give. The
/// attribute lookups are made on the way too, while the element's data and
/// the page bytes around its tag are at hand.
struct Search {
  struct Candidate {
    tree::NodeId element;
    uint32_t firstTarget;  // targets[firstTarget, endTarget) lie below the element
    uint32_t endTarget;
    uint32_t childCount;
    bool hasMap;
    bool hasValue;
    std::string_view value;  // of the context attribute, when it has one
  };
  struct Target {
    tree::NodeId element;
    bool hasValue;
    std::string_view value;  // of the target attribute, when it has one
  };
  static constexpr uint32_t kNotCandidate = UINT32_MAX;

  // The lists grow without copying what they hold, and keep their chunks for the next rule.
  runtime::ChunkMemory memory{0};
  runtime::ChunkedList<Candidate, 10> candidates{
      memory};                                       // elements below the root with the context tag, in document order
  runtime::ChunkedList<Target, 10> targets{memory};  // elements below the root with the target tag, in document order
  /// The open elements of the walk, with their index in `candidates`.
  std::vector<std::pair<tree::NodeId, uint32_t>> open;

  void run(const tree::Document& doc, tree::NodeId root, const Descriptor& rule, bool wantTargets) {
    candidates.clear();
    targets.clear();
    open.clear();
    if (root == tree::kNoNode) return;
    tree::NodeId node = doc.firstChild(root);  // none for a root that is no element
    while (true) {
      while (node == tree::kNoNode) {
        if (open.empty()) return;
        const auto [element, candidate] = open.back();
        open.pop_back();
        if (candidate != kNotCandidate) candidates[candidate].endTarget = targetCount();
        node = doc.nextSibling(element);
      }
      if (doc.isElement(node)) {
        const std::string_view tag = doc.tag(node);
        // Counted before the element's own range starts: it is never its own target.
        if (wantTargets && sameTag(tag, rule.html_tag)) {
          const std::optional<std::string_view> value = find(doc.attributeMap(node), rule.aattrs);
          uint32_t index;
          *targets.push(index) = {node, value.has_value(), value.value_or(std::string_view())};
        }
        uint32_t candidate = kNotCandidate;
        if (sameTag(tag, rule.html_context_tag)) {
          const std::optional<tree::AttributeMap> map = doc.attributeMap(node);
          const std::optional<std::string_view> value = find(map, rule.html_context_attrs);
          *candidates.push(candidate) = {node,
                                         targetCount(),
                                         targetCount(),
                                         doc.childCount(node),
                                         map.has_value(),
                                         value.has_value(),
                                         value.value_or(std::string_view())};
        }
        if (const tree::NodeId first = doc.firstChild(node); first != tree::kNoNode) {
          open.emplace_back(node, candidate);
          node = first;
          continue;
        }
      }
      node = doc.nextSibling(node);
    }
  }

 private:
  uint32_t targetCount() const { return targets.size(); }
  /// One lookup serves as the presence test and the value; the value is
  /// copied out while its map is at hand, not looked up again when printed.
  static std::optional<std::string_view> find(const std::optional<tree::AttributeMap>& map, std::string_view name) {
    return !map || name.empty() ? std::nullopt : map->find(name);
  }
};

/// Context elements of one rule (indices into the search's candidates),
/// printing the candidate trace when an attribute is tested.
void selectContexts(const Descriptor& rule, const Search& search, std::vector<uint32_t>& contexts) {
  SCRAP_TRACE();
  contexts.clear();
  const uint32_t count = search.candidates.size();
  if (rule.html_context_attrs.empty()) {
    for (uint32_t i = 0; i < count; ++i) contexts.push_back(i);
    return;
  }

  runtime::printLine({runtime::decimal(count)});
  for (uint32_t i = 0; i < count; ++i) {
    if (i + kLookAhead < count) prefetch(search.candidates[i + kLookAhead].value);
    const Search::Candidate& candidate = search.candidates[i];
    runtime::printLine({runtime::decimal(candidate.childCount)});
    if (!candidate.hasMap) {
      runtime::printLine({"no attributes on this tag"});
      continue;
    }
    if (!candidate.hasValue) {
      runtime::printLine({"c.attrs does not have the key"});
      continue;
    }
    const std::string_view value = candidate.value;
    runtime::printLine({"c.attrs[key]: ", value});
    if (rule.html_context_key.empty()) {
      contexts.push_back(i);
    } else if (contains(rule.html_context_key, value)) {
      contexts.push_back(i);
      runtime::printLine({"context_key_ MATCH"});
    }
  }
  runtime::printLine({"out of for loop"});
}

/// Prints the text line for a target and keeps the text when it holds the wanted string.
void collectTextIfMatching(Descriptor& rule, const tree::Document& doc, tree::NodeId target, std::string_view label) {
  std::string text = tree::collectText(doc, target);
  runtime::printLine({label, text});
  if (contains(text, rule.contains_string)) {
    runtime::printLine({"PATTERN MATCH"});
    rule.content.push_back(std::move(text));
  }
}

void collectTargets(Descriptor& rule, const tree::Document& doc, const Search& search, const Search::Candidate& context,
                    FoundLine& foundLine) {
  SCRAP_TRACE();
  for (uint32_t t = context.firstTarget; t < context.endTarget; ++t) {
    if (t + kLookAhead < context.endTarget) prefetch(search.targets[t + kLookAhead].value);
    const Search::Target& target = search.targets[t];
    if (rule.aattrs.empty()) {
      collectTextIfMatching(rule, doc, target.element, " string(innerText): ");
      continue;
    }
    if (!target.hasValue) continue;  // no map, or no such attribute in it
    const std::string_view value = target.value;
    foundLine.print(target.element);
    runtime::printLine({"value: ", value});
    if (rule.contains_string.empty()) {
      rule.content.emplace_back(value);
    } else {
      collectTextIfMatching(rule, doc, target.element, " and string(innerText): ");
    }
  }
}

/// Every rule in turn: its trace, and what it collects in its content.
void matchRules(Entry& entry, const tree::Document& doc, tree::NodeId root) {
  std::string ruleLine;
  FoundLine foundLine(doc);
  Search search;
  std::vector<uint32_t> contexts;
  for (size_t i = 0; i < entry.desc.size(); ++i) {
    Descriptor& rule = entry.desc[i];
    ruleLine.clear();
    appendRendered(ruleLine, rule);
    runtime::printLine({"descriptor ", runtime::decimal(static_cast<int64_t>(i)), " content: ", ruleLine});
    // With neither an attribute nor a text to look for, targets are searched
    // but nothing is printed or kept for them.
    const bool wantTargets = !rule.aattrs.empty() || !rule.contains_string.empty();
    search.run(doc, root, rule, wantTargets);
    selectContexts(rule, search, contexts);
    if (!wantTargets) continue;
    foundLine.setAttribute(rule.aattrs);
    for (uint32_t c : contexts) collectTargets(rule, doc, search, search.candidates[c], foundLine);
  }
}

}  // namespace

Entry getEntryFromHtml(Entry& entry, const tree::Document& doc, tree::NodeId root) {
  SCRAP_TRACE();
  {
    // Each line takes the stdout lock anyway; held across them all, it is
    // taken once, and each line's own taking costs next to nothing.
    const runtime::StdoutLock lock;
    matchRules(entry, doc, root);  // the search's memory is given back before the copy is made
  }
  return entry;
}

}  // namespace scrap
