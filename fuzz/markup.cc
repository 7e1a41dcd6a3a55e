// Renders the markup of parsed pages: every element over a kept buffer, the
// root at other settings, and the page as escaped text, so the block loads
// and stores of the rendering run over every kind of text a tree holds.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/parse.h"
#include "markup/markup.h"
#include "support/parse_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Deep nesting ends the run through the call depth limit, by design: see parse.cc.
  if (std::count(data, data + size, static_cast<uint8_t>('<')) > 900) return 0;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  try {
    const tree::Document doc = html::parsePage(page);
    std::string renderings;
    markup::appendRenderings(renderings, doc, page);
    // Over a kept buffer that holds longer markup, the bytes must be the same.
    const std::string fresh = markup::renderMarkup(doc, doc.root());
    std::string kept(fresh.size() + 100, '#');
    const size_t end = markup::renderMarkupAt(kept, 7, doc, doc.root());
    if (end != 7 + fresh.size() || std::string_view(kept).substr(7, fresh.size()) != fresh) std::abort();
  } catch (const std::exception&) {
    // The parse's own failures (numeric references out of range) are checked by the parse target.
  }
  return 0;
}
