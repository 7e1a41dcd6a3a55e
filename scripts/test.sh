#!/usr/bin/env bash
# Builds scrap and runs every test: warnings as errors, then the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --workflow --preset test
cmake --workflow --preset asan
