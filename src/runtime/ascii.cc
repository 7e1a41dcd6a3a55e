#include "runtime/ascii.h"

#include <charconv>

namespace runtime {

std::optional<int64_t> parseDecimal(std::string_view text) {
  // std::from_chars takes a "-" but no "+"; after a "+" only digits may follow.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || !isDigit(text.front())) return std::nullopt;
  }
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const std::from_chars_result read = std::from_chars(text.data(), end, value);
  if (read.ec != std::errc() || read.ptr != end) return std::nullopt;
  return value;
}

}  // namespace runtime
