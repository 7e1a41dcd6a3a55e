#include "runtime/format.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace runtime {

void FixedText::put(std::string_view s) noexcept {
  for (char c : s) {
    if (size_ == capacity_) return;
    data_[size_++] = c;
  }
}

void FixedText::putDecimal(int64_t value) noexcept {
  char digits[24];  // 19 digits and a sign at most
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  put(std::string_view(digits, static_cast<size_t>(written.ptr - digits)));
}

namespace {
constexpr int kNameColumn = 25;

void formatFrame(FixedText& out, const Frame& f) noexcept {
  size_t start = out.view().size();
  out.put(f.file);
  if (f.line > 0) {
    out.put('(');
    out.putDecimal(f.line);
    out.put(')');
  }
  size_t width = out.view().size() - start;
  // Runs at least once, so a location of 25 or more characters is still set apart from the
  // routine.
  do {
    out.put(' ');
    ++width;
  } while (width < kNameColumn);
  out.put(f.routine);
  out.put('\n');
}
}  // namespace

void formatTraceInto(FixedText& out, const Frame* const* frames, int count, bool shorten) noexcept {
  constexpr int kShortenAbove = 128, kOldest = 31, kNewest = 96;
  if (!shorten || count <= kShortenAbove) {
    for (int i = 0; i < count; ++i) formatFrame(out, *frames[i]);
    return;
  }
  for (int i = 0; i < kOldest; ++i) formatFrame(out, *frames[i]);
  out.put('(');
  out.putDecimal(count - (kShortenAbove - 1));
  out.put(" calls omitted) ...\n");
  for (int i = count - kNewest; i < count; ++i) formatFrame(out, *frames[i]);
}

void formatTrace(std::string& out, const Frame* frames, int count, bool shorten) {
  // Measure every line at its widest so nothing is cut, then format once.
  size_t size = 64;
  std::vector<const Frame*> each;
  each.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    size += std::strlen(frames[i].file) + std::strlen(frames[i].routine) + kNameColumn + 24;
    each.push_back(&frames[i]);
  }
  std::string buffer(size, '\0');
  FixedText text(buffer.data(), buffer.size());
  formatTraceInto(text, each.data(), count, shorten);
  out.append(text.view());
}

}  // namespace runtime
