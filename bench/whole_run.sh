#!/usr/bin/env bash
# Whole-run benchmark: the real scrap binary in a private namespace against the
# local HTTPS server, for a 300 KB and a 10 MB generated listing page, beside
# curl downloading the same page from the same server (the floor for the
# fetch) and beside the write floor: scrap's own trace of the page, kept once
# with the sizes of scrap's writes (strace; write(2) and writev(2) alike),
# written one line per write(2) by
# bench/drivers/write_lines.cc to a standard output pointed at /dev/null, as
# scrap writes it (its writes alone are timed). The three take turns in every
# round. Prints medians, scrap / curl, scrap / (curl + writes), scrap's peak
# memory and the machine's load before and after. Needs strace.
# Usage: bench/whole_run.sh [runs [page-bytes...]]   (default 15 runs, pages of 300000 and 10000000 bytes)
# SCRAP_BUILD_DIR picks the build directory (default build/dev, made with the dev preset).
# SCRAP_BASE_DIR names a second build (an older commit, same target host) whose
# scrap takes its turn in the same rounds; its median and new / base are added.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${SCRAP_BUILD_DIR:-build/dev}

if [ "${1:-}" = "--inside" ]; then
  # Runs in the namespace: $2 = runs, $3 = page file.
  runs=$2 page=$3
  host=$(sed -n 's/^SCRAP_TARGET_HOST:STRING=//p' "$build/CMakeCache.txt")
  url="https://$host/immobilien/marktplatz/lenzburg/mieten"
  median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  time_us() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" > /dev/null
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000))
  }
  trace=$(mktemp)
  writes=$(mktemp)
  times=$(mktemp)
  trap 'rm -f "$trace" "$writes" "$writes.raw" "$times"' EXIT
  # The trace and the sizes of the writes that made it, kept once; a line
  # may hold line feeds of the page's own, so only the writes tell the lines.
  # Lines of several pieces go out with writev(2), the others with write(2):
  # both count, each by the bytes it wrote.
  strace -qq -e trace=write,writev -e signal=none -o "$writes.raw" "$build/scrap" > "$trace"
  sed -n 's/^writev*(1, .*) *= \([0-9]*\)$/\1/p' "$writes.raw" > "$writes"
  if [ "$(awk '{s += $1} END {print s + 0}' "$writes")" != "$(stat -c %s "$trace")" ]; then
    echo "the writes recorded do not add up to the trace" >&2
    exit 1
  fi
  # One warm-up of each, so all see the page in the server's memory.
  "$build/scrap" > /dev/null
  curl -s -o /dev/null "$url"
  "$build/scrap_write_lines" "$trace" "$writes" > /dev/null 2>&1
  base=${SCRAP_BASE_DIR:-}
  if [ -n "$base" ]; then "$base/scrap" > /dev/null; fi
  # Turn about, so a change in the machine's load meets all alike.
  # The two builds swap places every round: a run right after the other finds
  # the huge pages it just freed, and is faster for that alone.
  for round in $(seq "$runs"); do
    if [ -n "$base" ] && [ $((round % 2)) = 0 ]; then echo "base $(time_us "$base/scrap")" >> "$times"; fi
    echo "scrap $(time_us "$build/scrap")" >> "$times"
    if [ -n "$base" ] && [ $((round % 2)) = 1 ]; then echo "base $(time_us "$base/scrap")" >> "$times"; fi
    echo "curl $(time_us curl -s -o /dev/null "$url")" >> "$times"
    echo "writes $("$build/scrap_write_lines" "$trace" "$writes" 2>&1 > /dev/null | cut -d' ' -f1)" >> "$times"
  done
  scrap_us=$(sed -n 's/^scrap //p' "$times" | median)
  curl_us=$(sed -n 's/^curl //p' "$times" | median)
  writes_us=$(sed -n 's/^writes //p' "$times" | median)
  base_us=0
  if [ -n "$base" ]; then base_us=$(sed -n 's/^base //p' "$times" | median); fi
  lines=$("$build/scrap_write_lines" "$trace" "$writes" 2>&1 > /dev/null | cut -d' ' -f2)
  peak_kb=$(/usr/bin/time -v "$build/scrap" 2>&1 > /dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  size=$(stat -c %s "$page")
  awk -v s="$scrap_us" -v c="$curl_us" -v w="$writes_us" -v l="$lines" -v p="$peak_kb" -v b="$size" \
    -v n="$(basename "$page")" -v o="$base_us" 'BEGIN {
    printf "%-12s %9d %7d %9.2f %8.2f %9.2f %7.2f %8.2f %9.1f %9.2f",
      n, b, l, s / 1000, c / 1000, w / 1000, s / c, s / (c + w), p / 1024, p * 1024 / b
    if (o > 0) printf " %8.2f %8.3f", o / 1000, s / o
    printf "\n" }'
  exit 0
fi

runs=${1:-15}
sizes=("${@:2}")
[ ${#sizes[@]} -gt 0 ] || sizes=(300000 10000000)
scripts/setup.sh strace
if [ "$build" = build/dev ]; then
  cmake --preset dev > /dev/null  # puts back the options the targets below need
elif [ ! -f "$build/CMakeCache.txt" ]; then
  echo "no CMake build in $build" >&2
  exit 2
fi
cmake --build "$build" --target scrap scrap_serve make_listing_page scrap_write_lines > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pages=()
for bytes in "${sizes[@]}"; do
  "$build/make_listing_page" "$bytes" > "$work/page-$bytes.html"
  pages+=("$work/page-$bytes.html")
done

echo "load before: $(uptime)"
printf '%-12s %9s %7s %9s %8s %9s %7s %8s %9s %9s' page bytes lines "scrap ms" "curl ms" "writes ms" \
  /curl /floor "peak MiB" peak/page
if [ -n "${SCRAP_BASE_DIR:-}" ]; then printf ' %8s %8s' "base ms" new/base; fi
printf '\n'
for page in "${pages[@]}"; do
  SCRAP_BUILD_DIR=$build scripts/serve-in-namespace.sh "$build" "$page" "$PWD/bench/whole_run.sh" --inside "$runs" "$page"
done
echo "load after:  $(uptime)"
echo "medians of $runs runs; lines: scrap's output lines; writes: its trace written one line per write(2) to /dev/null;"
echo "/floor = scrap / (curl + writes); scrap's trace goes to /dev/null; peak is scrap's maximum resident set"
