#pragma once
// Scrape rules, the container that holds them, and their one-line rendering.

#include <string>
#include <string_view>
#include <vector>

namespace scrap {

/// One scrape rule and the values collected for it.
struct Descriptor {
  std::string name;
  std::string html_tag;
  std::string html_context_tag;
  std::string html_context_attrs;
  std::string html_context_key;
  std::string contains_string;
  std::string aattrs;
  std::vector<std::string> content;
};

/// The ordered list of rules; a plain value, copies share nothing.
struct Entry {
  std::vector<Descriptor> desc;
};

/// Adds a rule at the end of the container's list.
void appendRule(Entry& entry, Descriptor rule);

/// The quoted form: double quotes, control bytes and quotes escaped, bytes >= 0x80 unchanged.
void appendQuoted(std::string& out, std::string_view text);
std::string quoteText(std::string_view text);

/// `@["a", "b"]`
void appendRendered(std::string& out, const std::vector<std::string>& texts);
std::string renderTexts(const std::vector<std::string>& texts);

/// `(name: "...", ..., content: @[...])`
void appendRendered(std::string& out, const Descriptor& rule);
std::string renderRule(const Descriptor& rule);

/// `(desc: @[rule, rule])`
void appendRendered(std::string& out, const Entry& entry);
std::string renderEntry(const Entry& entry);

}  // namespace scrap
