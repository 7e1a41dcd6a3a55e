// The two ends of a run around the parse: reading a 10 MB response body, and
// writing the trace's lines one flush each, the floor of the matcher's cost.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fetch/response.h"
#include "runtime/console.h"

namespace {

constexpr size_t kBodyBytes = 10'000'000;

enum Framing { kLength, kChunked, kToEnd };

/// A response whose body is `size` bytes, with a length, in 64 KiB chunks, or
/// running to the end of the data.
std::string response(Framing framing, size_t size = kBodyBytes) {
  const std::string body(size, 'x');
  if (framing == kLength)
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (framing == kToEnd) return "HTTP/1.0 200 OK\r\n\r\n" + body;
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 65536) {
    const size_t n = std::min<size_t>(65536, body.size() - at);
    char hex[20];
    std::snprintf(hex, sizeof hex, "%zx\r\n", n);
    out += hex + body.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// The source hands out at most 16 KiB a read, as a TLS record does.
void BM_ReadBody(benchmark::State& state) {
  const std::string bytes = response(static_cast<Framing>(state.range(0)));
  for (auto _ : state) {
    fetch::MemorySource source(bytes, 16384);
    fetch::BufferedReader reader(source);
    fetch::Response r = fetch::readResponse(reader);
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(BM_ReadBody)->Arg(kLength)->Arg(kChunked)->Arg(kToEnd)->ArgNames({"framing"})->Unit(benchmark::kMillisecond);

/// Resident set size and its peak, in bytes; the peak restarts from now.
size_t residentBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field))) * 1024;
  }
  return 0;
}
void restartPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Memory a body takes at its peak while it is read, over its size: the
// response itself is resident before and left out. 135 MB lies just past a
// doubling of 64 KiB, where a string grown by doubling peaks at twice the
// body; 100 KB is a small page, which should map no huge page it does not
// fill. Run each case alone (--benchmark_filter=BodyPeak/framing:2/bytes:100000/),
// so no memory freed by an earlier one is reused.
void BM_BodyPeak(benchmark::State& state) {
  const std::string bytes = response(static_cast<Framing>(state.range(0)), static_cast<size_t>(state.range(1)));
  double ratio = 0;
  for (auto _ : state) {
    restartPeak();
    const size_t before = residentBytes("VmRSS:");
    fetch::MemorySource source(bytes, 16384);
    fetch::BufferedReader reader(source);
    fetch::Response r = fetch::readResponse(reader);
    benchmark::DoNotOptimize(r.body.data());
    ratio = static_cast<double>(residentBytes("VmHWM:") - before) / static_cast<double>(r.body.size());
  }
  state.counters["peak_per_body_byte"] = ratio;
}
BENCHMARK(BM_BodyPeak)
    ->ArgsProduct({{kLength, kChunked, kToEnd}, {135'000'000, 100'000}})
    ->ArgNames({"framing", "bytes"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
