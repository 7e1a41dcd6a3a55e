// The write floor of a run: writes the program's trace to standard output
// one line per write(2), as the program does, and prints on standard error how
// long the writes took (microseconds) and how many there were. Reading the
// files is left out of the time.
//
// A line of the program may hold line feeds of the page's own, so its lines
// are not the trace's LF-separated lines. Given the sizes of the program's
// own writes (one per line, or more where stdio split a long one), writes
// that do not end in a line feed are joined with the next into one line.
// Without sizes every line feed ends a line.
// Usage: scrap_write_lines <trace-file> [write-sizes-file] > /dev/null

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "read_file.h"

namespace {

/// Line lengths: from the write sizes, joined up to each write that ends a line.
std::vector<size_t> linesFromWrites(const std::string& trace, const std::string& sizes) {
  std::vector<size_t> lines;
  size_t at = 0, line = 0;
  for (const char* p = sizes.c_str(); *p != '\0';) {
    char* end = nullptr;
    const size_t size = std::strtoull(p, &end, 10);
    if (end == p) break;
    p = end;
    line += size;
    at += size;
    if (at <= trace.size() && at > 0 && trace[at - 1] == '\n') {
      lines.push_back(line);
      line = 0;
    }
  }
  if (line != 0) lines.push_back(line);
  return lines;
}

std::vector<size_t> linesAtFeeds(const std::string& trace) {
  std::vector<size_t> lines;
  for (size_t at = 0; at < trace.size();) {
    const size_t feed = trace.find('\n', at);
    const size_t end = feed == std::string::npos ? trace.size() : feed + 1;
    lines.push_back(end - at);
    at = end;
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scrap_write_lines <trace-file> [write-sizes-file]\n");
    return 2;
  }
  std::string trace, sizes;
  if (!readFile(argv[1], trace) || (argc > 2 && !readFile(argv[2], sizes))) {
    std::fprintf(stderr, "scrap_write_lines: cannot read its input files\n");
    return 2;
  }
  const std::vector<size_t> lines = argc > 2 ? linesFromWrites(trace, sizes) : linesAtFeeds(trace);
  const auto start = std::chrono::steady_clock::now();
  const char* at = trace.data();
  const char* const end = trace.data() + trace.size();
  for (size_t line : lines) {
    const size_t size = std::min(line, static_cast<size_t>(end - at));
    // The program ignores failed writes, and so does this floor.
    if (::write(STDOUT_FILENO, at, size) < 0) {
    }
    at += size;
  }
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::fprintf(stderr, "%lld %zu\n", static_cast<long long>(took.count()), lines.size());
  return 0;
}
