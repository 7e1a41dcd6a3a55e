/*
 * Turns rules and the texts they collected into one line of text. Rendering nests: an entry writes
 * its rules, a rule writes its fields and then its content list, and the texts pass through
 * appendQuoted, which does the escaping. The append functions write onto the end of the caller's
 * string, so the nested levels share one buffer.
 */
#include "scrap/rules.h"

#include <utility>

namespace scrap {

void appendRule(Entry& entry, Descriptor rule) { entry.desc.push_back(std::move(rule)); }

void appendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  // Taking the byte as unsigned keeps 0x80 and above plain; as negative signed values they would
  // fall below 0x20 and UTF-8 text would come out escaped.
  auto plain = [](unsigned char b) { return b >= 0x20 && b != 0x7F && b != '"' && b != '\'' && b != '\\'; };
  for (size_t i = 0; i < text.size();) {
    // Runs of bytes written as they are go out whole; collected texts are mostly such runs.
    size_t run = i;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    // The run is empty when two escaped bytes are adjacent or the text starts with one; the append
    // then adds nothing.
    out.append(text, i, run - i);
    if (run == text.size()) break;
    i = run + 1;
    const auto b = static_cast<unsigned char>(text[run]);
    switch (b) {
      case 0x07:
        out += "\\a";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0B:
        out += "\\v";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case 0x1B:
        out += "\\e";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      // Two digits, high half first: 0x7F splits into 7 and F and gives \x7F, 0x01 gives \x01.
      default:  // the other control bytes and 0x7F
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
  }
  out += '"';
}

std::string quoteText(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

void appendRendered(std::string& out, const std::vector<std::string>& texts) {
  out += "@[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    appendQuoted(out, texts[i]);
  }
  out += ']';
}

std::string renderTexts(const std::vector<std::string>& texts) {
  std::string out;
  appendRendered(out, texts);
  return out;
}

void appendRendered(std::string& out, const Descriptor& rule) {
  // The array's order is the output order. Content is a list and comes last, so each field here
  // can end with a comma.
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"name", &rule.name},
      {"html_tag", &rule.html_tag},
      {"html_context_tag", &rule.html_context_tag},
      {"html_context_attrs", &rule.html_context_attrs},
      {"html_context_key", &rule.html_context_key},
      {"contains_string", &rule.contains_string},
      {"aattrs", &rule.aattrs},
  };
  out += '(';
  for (const auto& [field, value] : fields) {
    out += field;
    out += ": ";
    appendQuoted(out, *value);
    out += ", ";
  }
  out += "content: ";
  appendRendered(out, rule.content);
  out += ')';
}

std::string renderRule(const Descriptor& rule) {
  std::string out;
  appendRendered(out, rule);
  return out;
}

void appendRendered(std::string& out, const Entry& entry) {
  out += "(desc: @[";
  for (size_t i = 0; i < entry.desc.size(); ++i) {
    if (i > 0) out += ", ";
    appendRendered(out, entry.desc[i]);
  }
  out += "])";
}

std::string renderEntry(const Entry& entry) {
  // Room for what the texts take unquoted, so a long list is not copied
  // over and over (holding two copies at a time) as the line grows.
  size_t room = 16;
  for (const Descriptor& rule : entry.desc) {
    // The 256 allows for labels and punctuation, the 4 for a text's quotes and separator. Escapes
    // take two or four characters per byte, so the line can outgrow this estimate; the string then
    // reallocates as usual.
    room += 256 + rule.name.size() + rule.html_tag.size() + rule.html_context_tag.size() +
            rule.html_context_attrs.size() + rule.html_context_key.size() + rule.contains_string.size() +
            rule.aattrs.size();
    for (const std::string& text : rule.content) room += text.size() + 4;
  }
  std::string out;
  out.reserve(room);
  appendRendered(out, entry);
  return out;
}

}  // namespace scrap
