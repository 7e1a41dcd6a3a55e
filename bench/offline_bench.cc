// The offline half of a run on a generated 10 MB listing page: parse and match
// with the seed rule (trace written to /dev/null), the matcher alone, and the
// markup rendering alone; then a trace far longer than the tree, whose memory
// must stay at one line.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "html/parse.h"
#include "listing_page.h"
#include "markup/markup.h"
#include "scrap/matcher.h"
#include "scrap/rules.h"
#include "support/tree_queries.h"

namespace {

constexpr size_t kPageBytes = 10'000'000;  // the size parse_bench.cc uses, so the figures compare

const std::string& listingPage() {
  static const std::string page = bench::makeListingPage(kPageBytes);
  return page;
}

scrap::Entry seedEntry() {
  scrap::Entry entry;
  scrap::appendRule(entry, scrap::Descriptor{"test", "a", "div", "class", "css-1wvv8q", "", "href", {}});
  return entry;
}

/// Sends standard output to `path` while alive; the trace then costs its writes but no terminal.
class StdoutTo {
 public:
  explicit StdoutTo(const char* path, int flags = O_WRONLY) {
    std::fflush(stdout);
    file_ = open(path, flags, 0600);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
  }
  ~StdoutTo() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(file_);
  }
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

  off_t bytesWritten() const {
    struct stat st {};
    fstat(file_, &st);
    return st.st_size;
  }

 private:
  int file_ = -1;
  int saved_ = -1;
};

double peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// Size of the trace the seed rule prints for the page, measured once in a temporary file.
double traceBytes(const tree::Document& doc, tree::NodeId root) {
  char path[] = "/tmp/offline_bench_XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  off_t size = 0;
  {
    StdoutTo out(path, O_WRONLY | O_TRUNC);
    scrap::Entry entry = seedEntry();
    benchmark::DoNotOptimize(scrap::getEntryFromHtml(entry, doc, root));
    std::fflush(stdout);
    size = out.bytesWritten();
  }
  unlink(path);
  return static_cast<double>(size);
}

// The parse alone is parseListing/10485760 in parse_bench.cc; both leave the
// page copy that parsePage takes by value out of the timed part.
void BM_ParseAndMatch(benchmark::State& state) {
  const std::string& page = listingPage();
  for (auto _ : state) {
    state.PauseTiming();
    runtime::PaddedString copy{page};
    state.ResumeTiming();
    tree::Document doc = html::parsePage(std::move(copy));
    scrap::Entry entry = seedEntry();
    StdoutTo quiet("/dev/null");
    benchmark::DoNotOptimize(scrap::getEntryFromHtml(entry, doc, doc.root()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["peak_rss_MiB"] = peakRssMiB();
}
BENCHMARK(BM_ParseAndMatch)->Unit(benchmark::kMillisecond);

// The matcher with its trace, on a tree parsed once.
void BM_Match(benchmark::State& state) {
  const tree::Document doc = html::parsePage(listingPage());
  size_t collected = 0;
  for (auto _ : state) {
    scrap::Entry entry = seedEntry();
    StdoutTo quiet("/dev/null");
    scrap::Entry result = scrap::getEntryFromHtml(entry, doc, doc.root());
    collected = result.desc[0].content.size();
  }
  state.counters["nodes"] = static_cast<double>(tree_test::countNodes(doc, doc.root()));
  state.counters["collected"] = static_cast<double>(collected);
  state.counters["trace_bytes"] = traceBytes(doc, doc.root());
}
BENCHMARK(BM_Match)->Unit(benchmark::kMillisecond);

// The matcher right after a parse of its own, as in a run: the tree and the
// page have mostly left the caches by the time the walk and the trace reach
// them. Only the matcher is timed.
void BM_MatchAfterParse(benchmark::State& state) {
  const std::string& page = listingPage();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<tree::Document> doc(html::parsePage(runtime::PaddedString{page}));
    scrap::Entry entry = seedEntry();
    state.ResumeTiming();
    {
      StdoutTo quiet("/dev/null");
      benchmark::DoNotOptimize(scrap::getEntryFromHtml(entry, *doc, doc->root()));
    }
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MatchAfterParse)->Unit(benchmark::kMillisecond);

// The rendering alone: every link of the page written over one kept buffer,
// as the matcher renders them.
void BM_RenderLinks(benchmark::State& state) {
  const tree::Document doc = html::parsePage(listingPage());
  const std::vector<tree::NodeId> links = tree_test::findDescendants(doc, doc.root(), "a");
  std::string buffer;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (tree::NodeId link : links) bytes += markup::renderMarkupAt(buffer, 0, doc, link);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["links"] = static_cast<double>(links.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RenderLinks)->Unit(benchmark::kMillisecond);

// A link holding a megabyte of markup inside 40 nested matching divs: the trace
// repeats it once per context, yet memory must stay near one copy of it.
void BM_NestedContextsHugeLink(benchmark::State& state) {
  tree::Document doc;
  tree::NodeId parent = doc.addElement(tree::kNoNode, "body");
  const tree::NodeId root = parent;
  for (int i = 0; i < 40; ++i) {
    parent = doc.addElement(parent, "div");
    doc.setAttribute(parent, "class", "css-1wvv8q");
  }
  const tree::NodeId link = doc.addElement(parent, "a");
  doc.setAttribute(link, "href", "/x");
  for (int i = 0; i < 20'000; ++i) {
    const tree::NodeId span = doc.addElement(link, "span");
    doc.addLeaf(span, tree::NodeKind::Text, "some listing text, fifty bytes of it, no more...");
  }
  for (auto _ : state) {
    scrap::Entry entry = seedEntry();
    StdoutTo quiet("/dev/null");
    benchmark::DoNotOptimize(scrap::getEntryFromHtml(entry, doc, root));
  }
  state.counters["trace_bytes"] = traceBytes(doc, root);
  // The process's peak so far: alone (--benchmark_filter=Nested) it is this case's own.
  state.counters["peak_rss_MiB"] = peakRssMiB();
}
BENCHMARK(BM_NestedContextsHugeLink)->Unit(benchmark::kMillisecond);

}  // namespace
