#!/usr/bin/env bash
# Whole-run benchmark: the real scrap binary in a private namespace against the
# local HTTPS server, for a 300 KB and a 10 MB generated listing page, beside
# curl downloading the same page from the same server (the floor for the
# fetch). Prints medians, the ratio scrap / curl and scrap's peak memory.
# Usage: bench/whole_run.sh [runs]   (default 15)
# SCRAP_BUILD_DIR picks the build directory (default build/dev, made with the dev preset).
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
  # One warm-up of each, so both see the page in the server's memory.
  "$build/scrap" > /dev/null
  curl -s -o /dev/null "$url"
  # Turn about, so a change in the machine's load meets both alike.
  times=$(mktemp)
  for _ in $(seq "$runs"); do
    echo "scrap $(time_us "$build/scrap")" >> "$times"
    echo "curl $(time_us curl -s -o /dev/null "$url")" >> "$times"
  done
  scrap_us=$(sed -n 's/^scrap //p' "$times" | median)
  curl_us=$(sed -n 's/^curl //p' "$times" | median)
  rm -f "$times"
  peak_kb=$(/usr/bin/time -v "$build/scrap" 2>&1 > /dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  size=$(stat -c %s "$page")
  awk -v s="$scrap_us" -v c="$curl_us" -v p="$peak_kb" -v b="$size" -v n="$(basename "$page")" 'BEGIN {
    printf "%-12s %10d %12.2f %12.2f %8.2f %12.1f %10.2f\n", n, b, s / 1000, c / 1000, s / c, p / 1024, p * 1024 / b }'
  exit 0
fi

runs=${1:-15}
scripts/setup.sh
if [ "$build" = build/dev ]; then
  cmake --preset dev > /dev/null  # puts back the options the targets below need
elif [ ! -f "$build/CMakeCache.txt" ]; then
  echo "no CMake build in $build" >&2
  exit 2
fi
cmake --build "$build" --target scrap scrap_serve make_listing_page > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make_listing_page" 300000 > "$work/page-300k.html"
"$build/make_listing_page" 10000000 > "$work/page-10m.html"

printf '%-12s %10s %12s %12s %8s %12s %10s\n' page bytes "scrap ms" "curl ms" ratio "peak MiB" "peak/page"
for page in "$work/page-300k.html" "$work/page-10m.html"; do
  SCRAP_BUILD_DIR=$build scripts/serve-in-namespace.sh "$build" "$page" "$PWD/bench/whole_run.sh" --inside "$runs" "$page"
done
echo "medians of $runs runs; scrap's trace goes to /dev/null; peak is scrap's maximum resident set"
