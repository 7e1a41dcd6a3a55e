#pragma once
// Text building for the failure, signal and limit reports: the call trace
// lines, made without allocating so a signal handler can use them too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/trace.h"

namespace runtime {

/// A fixed buffer that silently drops what does not fit.
class FixedText {
 public:
  FixedText(char* data, size_t capacity) : data_(data), capacity_(capacity) {}
  void put(std::string_view s) noexcept;
  void put(char c) noexcept { put(std::string_view(&c, 1)); }
  void putDecimal(int64_t value) noexcept;
  std::string_view view() const noexcept { return {data_, size_}; }

 private:
  char* data_;
  size_t capacity_;
  size_t size_ = 0;
};

/// Writes the trace lines of `frames` into `out` (see formatTrace).
void formatTraceInto(FixedText& out, const Frame* const* frames, int count, bool shorten) noexcept;

/// Appends one trace line per frame; with `shorten`, chains over 128 calls
/// keep the 31 oldest and the 96 newest around an "(N calls omitted) ..." line.
void formatTrace(std::string& out, const Frame* frames, int count, bool shorten);

}  // namespace runtime
