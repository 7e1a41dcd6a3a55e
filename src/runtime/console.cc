#include "runtime/console.h"

#include <charconv>
#include <cstdio>

namespace runtime {

void printLine(std::initializer_list<std::string_view> pieces) {
  std::FILE* out = stdout;
  flockfile(out);
  for (std::string_view piece : pieces) fwrite_unlocked(piece.data(), 1, piece.size(), out);
  fputc_unlocked('\n', out);
  fflush_unlocked(out);
  // A lost line must not make later lines fail too.
  clearerr_unlocked(out);
  funlockfile(out);
}

std::string decimal(int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  return std::string(digits, end);
}

}  // namespace runtime
