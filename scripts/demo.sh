#!/usr/bin/env bash
# Builds scrap and runs it against a local HTTPS server serving the bundled
# sample listings page, offline, in a private network namespace. The server is
# a test helper, so this uses the demo build (build/demo): the binary and that
# server, without the tests.
# With --live: builds the release binary (build/release) and runs it against
# the host configured there instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# Configuring with the preset every time puts back the options the run needs,
# whatever state an earlier command left the folder in; it is quick when
# nothing changed.
if [ "${1:-}" = "--live" ]; then
  scripts/setup.sh --demo ca-certificates
  cmake --preset release > /dev/null
  cmake --build --preset release --target scrap > /dev/null
  exec build/release/scrap
fi
scripts/setup.sh --demo
cmake --preset demo > /dev/null
cmake --build --preset demo > /dev/null
exec scripts/serve-in-namespace.sh build/demo examples/listings.html build/demo/scrap
