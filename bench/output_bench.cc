// The two ends of a run around the parse: reading a 10 MB response body, and
// writing the trace's lines one flush each, the floor of the matcher's cost.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fetch/response.h"
#include "runtime/console.h"

namespace {

constexpr size_t kBodyBytes = 10'000'000;

/// A 10 MB response, with a length or in 64 KiB chunks.
std::string response(bool chunked) {
  const std::string body(kBodyBytes, 'x');
  if (!chunked) return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 65536) {
    const size_t n = std::min<size_t>(65536, body.size() - at);
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + body.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// The source hands out at most 16 KiB a read, as a TLS record does.
void BM_ReadBody(benchmark::State& state) {
  const std::string bytes = response(state.range(0) != 0);
  for (auto _ : state) {
    fetch::MemorySource source(bytes, 16384);
    fetch::BufferedReader reader(source);
    fetch::Response r = fetch::readResponse(reader);
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_ReadBody)->Arg(0)->Arg(1)->ArgNames({"chunked"})->Unit(benchmark::kMillisecond);

// As many lines as the seed rule prints for the 10 MB listing page (about
// 122,000), most of them short and one in seven as long as a link's markup,
// each written and flushed on its own to /dev/null.
void BM_PrintLines(benchmark::State& state) {
  const std::string markup(740, 'm');
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  for (auto _ : state) {
    for (int i = 0; i < 122'000; ++i) {
      if (i % 7 == 0) {
        runtime::printLine({"found key [", "href", "] in : ", markup});
      } else {
        runtime::printLine({"c.attrs[key]: ", "css-1wvv8q"});
      }
    }
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(null);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 122'000));
}
BENCHMARK(BM_PrintLines)->Unit(benchmark::kMillisecond);

}  // namespace
