#pragma once
// The line writer: every line on standard output goes through here.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace runtime {

/// Writes the pieces as raw bytes, one line feed, and flushes, all under the
/// stdout lock. Write errors (a closed pipe) are dropped and the run goes on.
void printLine(std::initializer_list<std::string_view> pieces);

/// Plain signed decimal, as every count in the output is written.
std::string decimal(int64_t value);

}  // namespace runtime
