// Times the parse of one file read once into memory: the first parse in this
// fresh process (tree memory not yet mapped), then the median of warm parses
// of the same bytes (the page copy and freeing the tree left out of the time).
// Usage: scrap_parse_file <page-file> [warm-runs]   (default 20)
// Prints: bytes, fresh ms, warm ms, tree bytes per page byte.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "read_file.h"
#include "html/parse.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scrap_parse_file <page-file> [warm-runs]\n");
    return 2;
  }
  std::string page;
  if (!readFile(argv[1], page)) {
    std::fprintf(stderr, "scrap_parse_file: cannot read %s\n", argv[1]);
    return 2;
  }
  const int warmRuns = argc > 2 ? std::atoi(argv[2]) : 20;

  runtime::PaddedString copy{page};
  Clock::time_point start = Clock::now();
  std::optional<tree::Document> doc(html::parsePage(std::move(copy)));
  const double fresh = millisecondsSince(start);
  const double treeBytes = static_cast<double>(doc->memoryBytes()) / static_cast<double>(page.size());
  doc.reset();

  std::vector<double> warm;
  for (int i = 0; i < warmRuns; ++i) {
    copy = runtime::PaddedString(page);
    start = Clock::now();
    doc.emplace(html::parsePage(std::move(copy)));
    warm.push_back(millisecondsSince(start));
    doc.reset();
  }
  std::sort(warm.begin(), warm.end());
  const double median = warm.empty() ? 0 : warm[warm.size() / 2];
  std::printf("%zu %.4f %.4f %.2f\n", page.size(), fresh, median, treeBytes);
  return 0;
}
