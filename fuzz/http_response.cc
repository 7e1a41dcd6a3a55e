// The response reader on arbitrary bytes: it must end in a body or a clean
// failure, whatever the bytes and however they are split into reads.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fetch/response.h"
#include "runtime/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size, so buffer boundaries fall everywhere.
  const size_t pieceSize = data[0] == 0 ? SIZE_MAX : data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  fetch::MemorySource source(bytes, pieceSize);
  fetch::BufferedReader reader(source);
  try {
    // Responses follow each other on a kept connection; read all there are.
    for (int i = 0; i < 64; ++i) {
      const fetch::Response response = fetch::readResponse(reader);
      if (response.closeAfter) break;
    }
  } catch (const runtime::Failure&) {
  }
  return 0;
}
