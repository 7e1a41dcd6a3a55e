// Parses and renders each input through the vector scans and through their
// byte-wise twins (both built into this target) and stops on the first
// difference in the tree or the markup.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/parse_render.h"

// The same routine from the build with the byte-wise twins only (support/scalar_twin.cc).
namespace scalar::markup {
std::string parseAndRender(std::string_view page);
}  // namespace scalar::markup

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Deep nesting ends the run through the call depth limit, by design: see parse.cc.
  if (std::count(data, data + size, static_cast<uint8_t>('<')) > 900) return 0;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const std::string vector = markup::parseAndRender(page);
  const std::string bytewise = scalar::markup::parseAndRender(page);
  if (vector != bytewise) {
    const auto at = static_cast<size_t>(
        std::mismatch(vector.begin(), vector.end(), bytewise.begin(), bytewise.end()).first - vector.begin());
    std::fprintf(stderr, "the paths differ from byte %zu of %zu/%zu\n", at, vector.size(), bytewise.size());
    std::abort();
  }
  return 0;
}
