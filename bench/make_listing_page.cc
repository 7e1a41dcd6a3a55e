// Writes a generated listing page of about the given number of bytes to
// standard output, for the whole-run benchmark.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "listing_page.h"

int main(int argc, char** argv) {
  const size_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300'000;
  const std::string page = bench::makeListingPage(bytes);
  std::fwrite(page.data(), 1, page.size(), stdout);
  return 0;
}
