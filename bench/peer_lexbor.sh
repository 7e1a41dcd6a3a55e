#!/usr/bin/env bash
# Parse speed beside a general HTML parser: our html::parsePage (through
# scrap_parse_file) and lexbor's HTML document parse (through
# bench/peer/lexbor_parse_file.c) over the same bytes, pinned to one core,
# taking turns page by page in every round. Pages: a generated 10 MB listing
# page and every *.html file of the given folder. Prints per page and for the
# folder in aggregate (summed times) the medians of our time and lexbor's and
# the median of the per-round ratios lexbor / ours (above 1: we are faster),
# then the slowest page's ratio and the load before and after.
# Needs the network only to have fetched lexbor beforehand; never part of the
# tests.
# Usage: bench/peer_lexbor.sh <lexbor source tree or git dir> <pages folder> [rounds]   (default 5)
# SCRAP_BUILD_DIR picks our build (default build/dev). SCRAP_BASE_DIR names a
# second build (an older commit) whose parse takes its turn too; its medians
# and base / new are added. SCRAP_PEER_DIR is where lexbor is built (default
# $TMPDIR/scrap_peer_lexbor, reused when present). SCRAP_CORE pins the runs
# (default 13). SCRAP_LISTING_BYTES sizes the listing page (default 10000000,
# 0 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  sed -n 's/^# Usage: //p' "$0" >&2
  exit 2
fi
lexbor=$1 pages=$2 rounds=${3:-5}
build=${SCRAP_BUILD_DIR:-build/dev}
base=${SCRAP_BASE_DIR:-}
peer=${SCRAP_PEER_DIR:-${TMPDIR:-/tmp}/scrap_peer_lexbor}
core=${SCRAP_CORE:-13}
listing_bytes=${SCRAP_LISTING_BYTES:-10000000}
repo=$PWD

# lexbor's HTML module and the modules it needs, nothing else; a git dir is
# read at its HEAD.
modules="core dom html ns ports tag"
if [ ! -f "$peer/build/liblexbor_static.a" ]; then
  rm -rf "$peer/src" "$peer/build"
  mkdir -p "$peer/src"
  if [ -f "$lexbor/HEAD" ] && [ -d "$lexbor/objects" ]; then
    git --git-dir="$lexbor" archive HEAD CMakeLists.txt config.cmake feature.cmake version \
      lexbor-config.cmake.in lexbor.pc.in $(printf 'source/lexbor/%s ' $modules) |
      tar -x -C "$peer/src"
  else
    cp "$lexbor"/{CMakeLists.txt,config.cmake,feature.cmake,version,lexbor-config.cmake.in,lexbor.pc.in} "$peer/src"
    mkdir -p "$peer/src/source/lexbor"
    for m in $modules; do cp -r "$lexbor/source/lexbor/$m" "$peer/src/source/lexbor/"; done
  fi
  cmake -S "$peer/src" -B "$peer/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG" -DLEXBOR_BUILD_SHARED=OFF -DLEXBOR_BUILD_STATIC=ON > "$peer/configure.log"
  ninja -C "$peer/build" -j6 lexbor_static > "$peer/build.log"
fi
cc -O2 -std=c11 -I"$peer/src/source" -o "$peer/lexbor_parse_file" \
  "$repo/bench/peer/lexbor_parse_file.c" "$peer/build/liblexbor_static.a"

for b in "$build" ${base:+"$base"}; do
  [ -x "$b/scrap_parse_file" ] || { echo "no $b/scrap_parse_file: build it first" >&2; exit 2; }
done

files=()
if [ "$listing_bytes" != 0 ]; then
  "$build/make_listing_page" "$listing_bytes" > "$peer/listing.html"
  files+=("$peer/listing.html")
fi
files+=("$pages"/*.html)

# Warm runs per process: about 50 MB of page, 3 to 20 runs.
warm_runs() { local n=$((50000000 / $(stat -c %s "$1"))); ((n < 3)) && n=3; ((n > 20)) && n=20; echo $n; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
samples=$(mktemp)
trap 'rm -f "$samples"' EXIT
for ((r = 1; r <= rounds; r++)); do
  for f in "${files[@]}"; do
    n=$(warm_runs "$f")
    ours=$(taskset -c "$core" "$build/scrap_parse_file" "$f" "$n" | cut -d' ' -f3)
    theirs=$(taskset -c "$core" "$peer/lexbor_parse_file" "$f" "$n" | cut -d' ' -f3)
    old=-
    [ -n "$base" ] && old=$(taskset -c "$core" "$base/scrap_parse_file" "$f" "$n" | cut -d' ' -f3)
    echo "$r $(basename "$f") $(stat -c %s "$f") $ours $theirs $old" >> "$samples"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

awk -v base="$base" -v listing="$( [ "$listing_bytes" != 0 ] && echo listing.html)" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function row(name, bytes, o, t, q, b, bq) {
    if (base == "") printf "%-24s %10d %10.3f %10.3f %7.2fx\n", name, bytes, median(o), median(t), median(q)
    else printf "%-24s %10d %10.3f %10.3f %7.2fx %10.3f %7.3f\n", name, bytes, median(o), median(t), median(q), median(b), median(bq)
  }
  {
    r = $1; name = $2; if (!(name in size)) { order[++pages] = name; size[name] = $3 }
    ours[name] = ours[name] " " $4; theirs[name] = theirs[name] " " $5; ratio[name] = ratio[name] " " $5 / $4
    if (base != "") { old[name] = old[name] " " $6; speedup[name] = speedup[name] " " $6 / $4 }
    if (name != listing) { so[r] += $4; st[r] += $5; sb[r] += $6; total[r] = 1 }
  }
  END {
    if (base == "") printf "%-24s %10s %10s %10s %8s\n", "page", "bytes", "ours ms", "lexbor ms", "ratio"
    else printf "%-24s %10s %10s %10s %8s %10s %7s\n", "page", "bytes", "ours ms", "lexbor ms", "ratio", "base ms", "base/new"
    slowest = ""
    for (i = 1; i <= pages; i++) {
      name = order[i]; row(name, size[name], ours[name], theirs[name], ratio[name], old[name], speedup[name])
      if (name != listing) { bytes += size[name]; m = median(ratio[name]); if (slowest == "" || m < low) { slowest = name; low = m } }
    }
    for (r in total) { ao = ao " " so[r]; at = at " " st[r]; aq = aq " " st[r] / so[r]; ab = ab " " sb[r]; abq = abq " " (base == "" ? 0 : sb[r] / so[r]) }
    row("aggregate (" pages - (listing != "") " pages)", bytes, ao, at, aq, ab, abq)
    printf "slowest page: %s %.2fx\n", slowest, low
  }' "$samples"
echo "load before: $load_before  after: $load_after  (core $core, $rounds rounds)"
