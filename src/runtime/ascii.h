#pragma once
// ASCII-only rules for letters, digits and blanks, the program's one set:
// protocol text and markup never depend on the locale (no <cctype>).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runtime {

constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || isUpper(c); }

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The value of a hexadecimal digit of either case, or -1.
constexpr int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The blanks trimmed around header values: space, tab, VT, FF, CR, LF.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

/// White space between markup tokens: space, tab, CR, LF.
constexpr bool isMarkupSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr char lowerAscii(char c) { return isUpper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }

inline std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

/// `text` without blanks (isBlank) at either end.
constexpr std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

/// A decimal integer with an optional sign ("+" or "-") and nothing else;
/// nullopt when `text` is not one or does not fit in 64 bits.
std::optional<int64_t> parseDecimal(std::string_view text);

}  // namespace runtime
