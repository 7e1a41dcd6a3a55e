// The reader and the markup once more, with the byte-wise twins of the vector
// scans only, for the fuzz target that compares the two paths. As a library
// with several implementations does it, their sources are compiled here, one
// generic source per implementation namespace: inside namespace `scalar`,
// they become scalar::html and scalar::markup beside the program's own, and
// share its tree and run-time. What they include from the layers below is
// included first, outside, so that it stays one.

#define SCRAP_SCALAR 1
#define SCRAP_NO_SHORT_NUMBERS 1  // numeric references all read the long way, to compare with the short one

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ascii.h"
#include "runtime/bytes.h"
#include "runtime/failure.h"
#include "runtime/padded.h"
#include "runtime/trace.h"
#include "tree/document.h"
#include "tree/hash.h"
#include "tree/slot_table.h"

#if defined(SCRAP_VECTOR)
#error "the twin must be built without the vector scans"
#endif

namespace scalar {
#include "html/entities.cc"
#include "html/lexer.cc"
#include "html/parse.cc"
#include "markup/markup.cc"
#include "support/parse_render.cc"
}  // namespace scalar
