#!/usr/bin/env bash
# Builds scrap and runs every test: warnings as errors, then the sanitizer
# build, then the build with the byte-wise scans only, then the Debian
# package from the release build, installed and run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --workflow --preset test
cmake --workflow --preset asan
cmake --workflow --preset scalar
tests/package/deb_test.sh
