#!/usr/bin/env bash
# Builds scrap and runs it against a local HTTPS server serving the bundled
# sample listings page, offline, in a private network namespace. The server is
# a test helper, so this uses the dev build (build/dev), which has it.
# With --live: builds the release binary (build/release) and runs it against
# the host configured there instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Configuring with the preset every time puts back the options the run needs,
# whatever state an earlier command left the folder in; it is quick when
# nothing changed.
if [ "${1:-}" = "--live" ]; then
  cmake --preset release > /dev/null
  cmake --build --preset release --target scrap > /dev/null
  exec build/release/scrap
fi
cmake --preset dev > /dev/null
cmake --build --preset dev --target scrap scrap_serve > /dev/null
exec scripts/serve-in-namespace.sh build/dev examples/listings.html build/dev/scrap
