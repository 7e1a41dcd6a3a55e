#pragma once
// The copies markup is written with, each a vector one and its byte-wise
// twin. The vector ones load whole blocks of 16 from texts of a document,
// which are padded (runtime::kPadding), and store whole blocks: the room
// they write into has kSlack bytes past what was reserved.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/bytes.h"

namespace markup::detail {

/// Room kept past every piece, so short runs of spaces and whole blocks can
/// be stored; what lands beyond the cursor is overwritten or cut off later.
inline constexpr size_t kSlack = 32;

/// The escaped form of each byte: length 0 keeps the byte as it is.
struct EscapeTable {
  struct Replacement {
    uint8_t length = 0;
    char bytes[7] = {};
  };
  Replacement of[256];
};

constexpr EscapeTable makeTable(bool apostrophe) {
  EscapeTable table;
  auto set = [&table](char c, std::string_view with) {
    EscapeTable::Replacement& r = table.of[static_cast<unsigned char>(c)];
    r.length = static_cast<uint8_t>(with.size());
    for (size_t i = 0; i < with.size(); ++i) r.bytes[i] = with[i];
  };
  set('<', "&lt;");
  set('>', "&gt;");
  set('&', "&amp;");
  set('"', "&quot;");
  if (apostrophe) set('\'', "&apos;");
  return table;
}

/// Texts and comments escape the apostrophe too; attribute values do not.
inline constexpr EscapeTable kTextTable = makeTable(true);
inline constexpr EscapeTable kAttributeTable = makeTable(false);

/// Copies `piece` to `to`, byte by byte as far as the compiler sees it.
inline char* copyPieceBytewise(char* to, std::string_view piece) {
  runtime::copyBytes(to, piece.data(), piece.size());
  return to + piece.size();
}

/// Copies the `left` bytes from `p` up to the first one the table replaces;
/// returns how many that is.
template <bool kApostrophe>
inline size_t copyCleanBytewise(char* to, const char* p, size_t left) {
  const EscapeTable& table = kApostrophe ? kTextTable : kAttributeTable;
  size_t n = 0;
  for (; n < left && table.of[static_cast<unsigned char>(p[n])].length == 0; ++n) to[n] = p[n];
  return n;
}

#if defined(SCRAP_VECTOR)
using runtime::load16;

/// copyPieceBytewise(): a piece of up to 16 bytes (most tags and names) as one block.
inline char* copyPieceVector(char* to, std::string_view piece) {
  if (piece.size() - 1 < 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), load16(piece.data()));
    return to + piece.size();
  }
  return copyPieceBytewise(to, piece);
}

/// One bit per byte of `v` that the table replaces. Setting a low bit folds
/// each pair of neighbours among them into one compare: & and ' are 0x26 and
/// 0x27, < and > are 0x3C and 0x3E.
template <bool kApostrophe>
inline unsigned escapedBits(__m128i v) {
  const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8('>'));
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i amp = kApostrophe ? _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x01)), _mm_set1_epi8('\''))
                                  : _mm_cmpeq_epi8(v, _mm_set1_epi8('&'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(angle, quote), amp)));
}

/// copyCleanBytewise() a block at a time: texts are mostly runs without any
/// replaced byte. Each block is stored whole, even where it holds a replaced
/// byte or ends past the text: what lies beyond the run is written over next.
template <bool kApostrophe>
inline size_t copyCleanVector(char* to, const char* p, size_t left) {
  for (size_t n = 0; n < left; n += 16) {
    const __m128i block = load16(p + n);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n), block);
    const size_t take = left - n < 16 ? left - n : 16;
    const unsigned bits = escapedBits<kApostrophe>(block) & (0xFFFFu >> (16 - take));
    if (bits != 0) return n + static_cast<size_t>(__builtin_ctz(bits));
  }
  return left;
}
#endif

/// The copies markup is written with: the vector ones where they are built.
inline char* copyPiece(char* to, std::string_view piece) {
#if defined(SCRAP_VECTOR)
  return copyPieceVector(to, piece);
#else
  return copyPieceBytewise(to, piece);
#endif
}
template <bool kApostrophe>
inline size_t copyClean(char* to, const char* p, size_t left) {
#if defined(SCRAP_VECTOR)
  return copyCleanVector<kApostrophe>(to, p, left);
#else
  return copyCleanBytewise<kApostrophe>(to, p, left);
#endif
}

}  // namespace markup::detail
