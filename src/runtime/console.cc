#include "runtime/console.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace runtime {

namespace {

/// Lines up to this size are joined here first, so the stream sees one write
/// instead of one per piece; longer ones go to it piece by piece.
constexpr size_t kJoinedLine = 2048;

}  // namespace

void printLine(std::initializer_list<std::string_view> pieces) {
  size_t length = 1;  // the line feed
  for (std::string_view piece : pieces) length += piece.size();
  std::FILE* out = stdout;
  flockfile(out);
  if (length <= kJoinedLine) {
    char line[kJoinedLine];
    char* at = line;
    for (std::string_view piece : pieces) {
      if (piece.empty()) continue;  // an empty view may carry no pointer at all
      std::memcpy(at, piece.data(), piece.size());
      at += piece.size();
    }
    *at = '\n';
    fwrite_unlocked(line, 1, length, out);
  } else {
    for (std::string_view piece : pieces) fwrite_unlocked(piece.data(), 1, piece.size(), out);
    fputc_unlocked('\n', out);
  }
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
