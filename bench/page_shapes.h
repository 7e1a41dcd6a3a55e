#pragma once
// Generated pages in the shapes where real pages parse slowest, for
// benchmarks and for comparing the output of two builds: a page whose text is
// almost all hexadecimal references (a script outside Latin-1 written as
// "&#x9AD8;"), an English page with decimal references for its punctuation, a
// documentation page with short lines, and any page with CR LF line ends.
// Deterministic: the same size always gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "listing_page.h"

namespace bench {

namespace shapes_detail {

using listing_detail::Random;

/// A rank from 0 to n-1, low ranks far more often, as characters and words are used in text.
inline uint32_t skewed(Random& r, uint32_t n) { return r.below(1 + r.below(1 + r.below(n))); }

inline void appendHex(std::string& out, uint32_t code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "&#x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const uint32_t d = (code >> shift) & 15;
    if (d != 0 || started || shift == 0) {
      out.push_back(kHex[d]);
      started = true;
    }
  }
  out.push_back(';');
}

inline constexpr std::string_view kHead =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Page</title>\n"
    "<link rel=\"stylesheet\" href=\"/static/site.css\">\n</head>\n<body>\n<div id=\"content\">\n";
inline constexpr std::string_view kTail = "</div>\n</body>\n</html>\n";

}  // namespace shapes_detail

/// About `bytes` bytes of paragraphs and links whose text is hexadecimal
/// references to some 3,000 CJK characters, a few of them very common: about
/// one reference per 9.5 page bytes.
inline std::string makeHexReferencePage(size_t bytes) {
  using namespace shapes_detail;
  Random r;
  std::string out(kHead);
  while (out.size() + kTail.size() < bytes) {
    const bool link = r.below(5) == 0;
    out += link ? "<li><a href=\"/wiki/" + std::to_string(r.below(100000)) + "\" title=\"" : "<p>";
    const uint32_t n = 8 + r.below(60);
    for (uint32_t i = 0; i < n; ++i) {
      appendHex(out, 0x4E00 + skewed(r, 3000) * 7 % 0x51A0);
      if (r.below(16) == 0) out += r.below(2) ? " " : "&#x3001;";
    }
    out += link ? "\">x</a></li>\n" : "</p>\n";
  }
  out += kTail;
  return out;
}

/// About `bytes` bytes of English paragraphs whose quotes, dashes and spaces
/// are decimal references ("&#8217;", "&#160;"), a few of them rare: about
/// one reference per 58 page bytes.
inline std::string makeDecimalReferencePage(size_t bytes) {
  using namespace shapes_detail;
  static constexpr std::string_view kWords[] = {"the",    "of",      "and",   "to",        "in",     "is",
                                                "that",   "for",     "it",    "as",        "was",    "with",
                                                "parser", "element", "tree",  "reference", "page",   "text",
                                                "value",  "markup",  "bytes", "document",  "search", "result"};
  static constexpr std::string_view kCommon[] = {"&#8217;", "&#8220;", "&#8221;", "&#160;", "&#8212;", "&#39;"};
  Random r;
  std::string out(kHead);
  while (out.size() + kTail.size() < bytes) {
    out += r.below(4) == 0 ? "<p class=\"note\">" : "<p>";
    const uint32_t n = 20 + r.below(80);
    for (uint32_t i = 0; i < n; ++i) {
      if (i != 0) out += ' ';
      out += kWords[skewed(r, std::size(kWords))];
      if (r.below(10) == 0) {
        if (r.below(20) == 0) {
          out += "&#" + std::to_string(160 + r.below(9000)) + ';';
        } else {
          out += kCommon[skewed(r, std::size(kCommon))];
        }
      }
    }
    out += ".</p>\n";
  }
  out += kTail;
  return out;
}

/// About `bytes` bytes of a documentation page: a contents list, then
/// sections of wrapped paragraphs and code blocks, lines of some 35 bytes.
inline std::string makeDocumentationPage(size_t bytes) {
  using namespace shapes_detail;
  static constexpr std::string_view kWords[] = {"returns", "the", "value", "of",      "a",    "call", "when",
                                                "given",   "an",  "empty", "string",  "list", "this", "option",
                                                "is",      "set", "by",    "default", "see",  "also", "below"};
  static constexpr std::string_view kCode[] = {"  let x = parse(page);", "  for (i = 0; i < n; i++) {",
                                               "    total += size[i];",  "  }",
                                               "  return &amp;tree;",    "  if (a &lt; b) swap(a, b);"};
  Random r;
  std::string out(kHead);
  out += "<ul class=\"toc\">\n";
  for (int i = 0; i < 40; ++i)
    out += "  <li><a href=\"#s" + std::to_string(i) + "\">Section " + std::to_string(i) + "</a></li>\n";
  out += "</ul>\n";
  for (uint32_t s = 0; out.size() + kTail.size() < bytes; ++s) {
    out += "<h2 id=\"s" + std::to_string(s) + "\">Section " + std::to_string(s) + "</h2>\n<p>";
    size_t line = 0;
    for (uint32_t i = 0, n = 40 + r.below(80); i < n; ++i) {
      const std::string_view w = kWords[skewed(r, std::size(kWords))];
      if (line + w.size() > 34) {
        out += '\n';
        line = 0;
      } else if (i != 0) {
        out += ' ';
      }
      out += w;
      line += w.size() + 1;
    }
    out += ".</p>\n<pre><code>";
    for (uint32_t i = 0, n = 3 + r.below(8); i < n; ++i) {
      out += kCode[r.below(std::size(kCode))];
      out += '\n';
    }
    out += "</code></pre>\n";
  }
  out += kTail;
  return out;
}

/// The page with every line feed written as CR LF.
inline std::string withCrLf(std::string_view page) {
  std::string out;
  out.reserve(page.size() + page.size() / 16);
  for (const char c : page) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

/// A page of the named shape, about `bytes` bytes (before CR LF adds its CRs):
/// "listing", "hex", "decimal", "doc", "listing-crlf", "doc-crlf"; an empty string for another name.
inline std::string makePage(std::string_view shape, size_t bytes) {
  if (shape == "listing") return makeListingPage(bytes);
  if (shape == "hex") return makeHexReferencePage(bytes);
  if (shape == "decimal") return makeDecimalReferencePage(bytes);
  if (shape == "doc") return makeDocumentationPage(bytes);
  if (shape == "listing-crlf") return withCrLf(makeListingPage(bytes));
  if (shape == "doc-crlf") return withCrLf(makeDocumentationPage(bytes));
  return {};
}

}  // namespace bench
