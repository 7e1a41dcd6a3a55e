#include "scrap/matcher.h"

#include <string>
#include <string_view>
#include <vector>

#include "markup/markup.h"
#include "runtime/console.h"
#include "runtime/trace.h"

namespace scrap {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

/// Markup of the last target printed. The tree never changes during a call, so
/// a target printed again right after itself (one link inside nested contexts)
/// reuses it; the buffer keeps its capacity, so memory stays at the longest
/// markup line however long the trace grows.
class MarkupLine {
 public:
  explicit MarkupLine(const tree::Document& doc) : doc_(doc) {}

  std::string_view of(tree::NodeId target) {
    if (target != shown_) {
      text_.clear();
      markup::appendMarkup(text_, doc_, target, 0, 2, true, false);
      shown_ = target;
    }
    return text_;
  }

 private:
  const tree::Document& doc_;
  std::string text_;
  tree::NodeId shown_ = tree::kNoNode;
};

/// Context elements of one rule, printing the candidate trace when an attribute is tested.
std::vector<tree::NodeId> selectContexts(const Descriptor& rule, const tree::Document& doc, tree::NodeId root) {
  SCRAP_TRACE();
  if (rule.html_context_attrs.empty()) return tree::findDescendants(doc, root, rule.html_context_tag);

  std::vector<tree::NodeId> contexts;
  const std::vector<tree::NodeId> candidates = tree::findDescendants(doc, root, rule.html_context_tag);
  runtime::printLine({runtime::decimal(static_cast<int64_t>(candidates.size()))});
  for (tree::NodeId candidate : candidates) {
    runtime::printLine({runtime::decimal(tree::childCount(doc, candidate))});
    const tree::AttributeMap* map = tree::attributeMap(doc, candidate);
    if (map == nullptr) {
      runtime::printLine({"no attributes on this tag"});
      continue;
    }
    if (!tree::hasAttribute(*map, rule.html_context_attrs)) {
      runtime::printLine({"c.attrs does not have the key"});
      continue;
    }
    const std::string_view value = tree::attributeValue(*map, rule.html_context_attrs);
    runtime::printLine({"c.attrs[key]: ", value});
    if (rule.html_context_key.empty()) {
      contexts.push_back(candidate);
    } else if (contains(rule.html_context_key, value)) {
      contexts.push_back(candidate);
      runtime::printLine({"context_key_ MATCH"});
    }
  }
  runtime::printLine({"out of for loop"});
  return contexts;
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

void collectTargets(Descriptor& rule, const tree::Document& doc, tree::NodeId context, MarkupLine& markupLine) {
  SCRAP_TRACE();
  if (rule.aattrs.empty() && rule.contains_string.empty()) return;  // nothing to print or keep
  for (tree::NodeId target : tree::findDescendants(doc, context, rule.html_tag)) {
    if (rule.aattrs.empty()) {
      collectTextIfMatching(rule, doc, target, " string(innerText): ");
      continue;
    }
    const tree::AttributeMap* map = tree::attributeMap(doc, target);
    if (map == nullptr || !tree::hasAttribute(*map, rule.aattrs)) continue;
    const std::string_view value = tree::attributeValue(*map, rule.aattrs);
    runtime::printLine({"found key [", rule.aattrs, "] in : ", markupLine.of(target)});
    runtime::printLine({"value: ", value});
    if (rule.contains_string.empty()) {
      rule.content.emplace_back(value);
    } else {
      collectTextIfMatching(rule, doc, target, " and string(innerText): ");
    }
  }
}

}  // namespace

Entry getEntryFromHtml(Entry& entry, const tree::Document& doc, tree::NodeId root) {
  SCRAP_TRACE();
  std::string ruleLine;
  MarkupLine markupLine(doc);
  for (size_t i = 0; i < entry.desc.size(); ++i) {
    Descriptor& rule = entry.desc[i];
    ruleLine.clear();
    appendRendered(ruleLine, rule);
    runtime::printLine({"descriptor ", runtime::decimal(static_cast<int64_t>(i)), " content: ", ruleLine});
    for (tree::NodeId context : selectContexts(rule, doc, root)) collectTargets(rule, doc, context, markupLine);
  }
  return entry;
}

}  // namespace scrap
