#pragma once
// Copies of the short pieces that lines and markup are made of, and the one
// switch between the vector scans and their byte-wise twins.

#include <cstddef>
#include <cstdint>
#include <cstring>

// SCRAP_VECTOR: the block loads are compiled in. A build with SCRAP_SCALAR
// leaves them out, so every scan runs as its byte-wise twin.
#if defined(__SSE2__) && !defined(SCRAP_SCALAR)
#define SCRAP_VECTOR 1
#include <emmintrin.h>
#endif

namespace runtime {

#if defined(SCRAP_VECTOR)
/// Sixteen bytes from `p`, which may lie anywhere: inside a padded text the block stays inside its padding.
inline __m128i load16(const char* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

/// Copies `n` bytes, reading and writing only those. Most pieces are tags,
/// names and short texts, for which two overlapping fixed-size moves beat a
/// call to memcpy.
inline void copyBytes(char* to, const char* from, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(to, from, n);
      return;
    }
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    // 1 to 3 bytes: first, middle and last cover them all.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

}  // namespace runtime
