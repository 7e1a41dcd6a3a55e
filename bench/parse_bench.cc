// Parse speed and tree memory on generated listing pages of 300 KiB and 10
// MiB, and on pages of the shapes that parse slowest (bench/page_shapes.h):
// text of hexadecimal references, decimal references among English text, a
// documentation page and a listing page with CR LF line ends.
//
// Counters: bytes_per_second is page bytes parsed per second (the page copy
// that parsePage takes by value, and freeing the tree, happen outside the timed part);
// tree_bytes_per_page_byte is Document::memoryBytes() over the page size,
// which is also the peak since every node store grows in chunks that never
// move; heap_bytes_per_page_byte is the same measured from the allocator
// (malloc's own overhead included), the page itself left out.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <optional>
#include <string>

#include "html/parse.h"
#include "page_shapes.h"
#include "support/tree_queries.h"
#include "tree/queries.h"

namespace {

size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void parsePage(benchmark::State& state, std::string_view shape) {
  const std::string page = bench::makePage(shape, static_cast<size_t>(state.range(0)));
  size_t treeBytes = 0, heapBytes = 0, nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<tree::Document> doc;  // built and freed outside the timed part
    runtime::PaddedString copy{page};
    const size_t before = heapInUse();
    state.ResumeTiming();

    doc.emplace(html::parsePage(std::move(copy)));

    state.PauseTiming();
    benchmark::DoNotOptimize(doc->root());
    treeBytes = doc->memoryBytes();
    heapBytes = heapInUse() - before;
    nodes = tree_test::countNodes(*doc, doc->root());
    doc.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  const auto size = static_cast<double>(page.size());
  state.counters["page_bytes"] = size;
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["tree_bytes_per_page_byte"] = static_cast<double>(treeBytes) / size;
  state.counters["heap_bytes_per_page_byte"] = static_cast<double>(heapBytes) / size;
}

/// The queries the matcher runs, over the 10 MiB page's tree.
void queryListing(benchmark::State& state) {
  const tree::Document doc = html::parsePage(bench::makeListingPage(static_cast<size_t>(state.range(0))));
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (tree::NodeId div : tree_test::findDescendants(doc, doc.root(), "div")) {
      const std::optional<tree::AttributeMap> map = doc.attributeMap(div);
      if (!map || !tree_test::hasAttribute(*map, "class") || tree_test::attributeValue(*map, "class") != "css-1wvv8q")
        continue;
      for (tree::NodeId a : tree_test::findDescendants(doc, div, "a")) {
        if (const std::optional<tree::AttributeMap> m = doc.attributeMap(a); m && tree_test::hasAttribute(*m, "href"))
          ++found;
      }
      benchmark::DoNotOptimize(tree::collectText(doc, div));
    }
  }
  state.counters["links"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.source().size()));
}

void parseListing(benchmark::State& state) { parsePage(state, "listing"); }

}  // namespace

BENCHMARK(parseListing)->Arg(300 << 10)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
// The sizes of the real pages these shapes stand for.
BENCHMARK_CAPTURE(parsePage, hex, "hex")->Arg(285'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parsePage, decimal, "decimal")->Arg(426'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parsePage, doc_crlf, "doc-crlf")->Arg(390'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parsePage, listing_crlf, "listing-crlf")->Arg(160'000)->Unit(benchmark::kMillisecond);
BENCHMARK(queryListing)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
