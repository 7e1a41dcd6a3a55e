// Writes a generated page of about the given number of bytes to standard
// output, for the whole-run benchmark and for comparing two builds: a listing
// page, or a page of another shape named in bench/page_shapes.h.
// Usage: make_listing_page [bytes] [shape]   (default 300000 listing)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "page_shapes.h"

int main(int argc, char** argv) {
  const size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300'000;
  const std::string page = bench::makePage(argc > 2 ? argv[2] : "listing", bytes);
  if (page.empty()) {
    std::fprintf(stderr, "make_listing_page: unknown shape %s\n", argv[2]);
    return 2;
  }
  std::fwrite(page.data(), 1, page.size(), stdout);
  return 0;
}
