#!/usr/bin/env bash
# Builds scrap and runs every test: warnings as errors (then the slow ones of
# that build), then the sanitizer
# build, then the build with the byte-wise scans only, then the Debian
# package from the release build, installed and run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The client tests reach their local servers by this name, outside any namespace.
getent hosts localhost > /dev/null || {
  echo "localhost does not resolve here (no /etc/hosts?): the client tests connect to it by that name" >&2
  exit 1
}
cmake --workflow --preset test
# The tests that wait out a real minute (label "slow"), apart from the rest.
ctest --preset slow
cmake --workflow --preset asan
cmake --workflow --preset scalar
tests/package/deb_test.sh
