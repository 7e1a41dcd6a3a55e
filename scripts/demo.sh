#!/usr/bin/env bash
# Builds scrap and runs it against a local HTTPS server serving the bundled
# sample listings page, offline, in a private network namespace.
# With --live: runs the binary against the configured live host instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ ! -f build/CMakeCache.txt ]; then
  cmake --preset dev > /dev/null
fi
cmake --build build --target scrap scrap_serve > /dev/null
if [ "${1:-}" = "--live" ]; then
  exec build/scrap
fi
exec scripts/serve-in-namespace.sh build examples/listings.html build/scrap
