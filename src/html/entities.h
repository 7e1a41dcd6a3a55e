#pragma once
// The HTML named character references that stand for one code point, and
// the UTF-8 bytes of the code points numeric references mostly stand for,
// and the indentation of lines ended by CR LF, all in one static block.

#include <cstdint>
#include <string_view>

namespace html::entities {

/// UTF-8 bytes of the reference `name` (written without "&" and ";"), or an empty view when unknown.
/// Names compare with letter case. The bytes are static and lie inside staticBytes().
std::string_view lookup(std::string_view name) noexcept;

/// The one static byte block behind lookup() and codePoint(); texts in it are stored by offset.
const char* staticBytes() noexcept;
size_t staticSize() noexcept;

/// The static block starts with the UTF-8 bytes of every code point below
/// 0x10000, in order: where those of `code` lie, and how many there are, is
/// arithmetic, with no lookup.
inline constexpr uint32_t kCodePointsSize = 0x80 + 2 * (0x800 - 0x80) + 3 * (0x10000 - 0x800);
constexpr uint32_t codePointOffset(uint32_t code) noexcept {
  return code < 0x80 ? code : code < 0x800 ? 0x80 + 2 * (code - 0x80) : 0x80 + 2 * (0x800 - 0x80) + 3 * (code - 0x800);
}
constexpr uint32_t codePointLength(uint32_t code) noexcept { return code < 0x80 ? 1 : code < 0x800 ? 2 : 3; }

/// The UTF-8 bytes of `code` as a static view when it is below 0x10000, as
/// html::detail::utf8() writes them; an empty view for a greater one.
std::string_view codePoint(uint32_t code) noexcept;

/// An LF and `n` copies of `fill` as a static view: what the white space
/// CR LF and that indentation becomes. Empty for a fill other than a space
/// or a tab, and for more than 127 spaces or 63 tabs.
std::string_view lineAndIndent(char fill, size_t n) noexcept;

/// Number of names in the table.
size_t count() noexcept;

}  // namespace html::entities
