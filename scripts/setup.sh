#!/usr/bin/env bash
# Installs the Debian packages that scrap needs, when they are missing:
# with --demo only those of scripts/demo.sh, else all that building and
# testing need.
# Usage: scripts/setup.sh [--demo] [package...]   (further Debian packages to make sure of)
set -euo pipefail
# The demo: the compiler and build tools, the test library its local server is
# built on, OpenSSL (the library, and the command for its certificates),
# unshare and mount, and ip for the namespace's loopback.
demo=(g++ cmake ninja-build libgtest-dev openssl libssl3 util-linux iproute2)
only=()
if [ "${1:-}" = "--demo" ]; then
  shift
  packages=("${demo[@]}" "$@")
  only=(--no-install-recommends)
else
  # netbase writes /etc/hosts where there is none: the client tests reach
  # their local servers by the name localhost.
  packages=("${demo[@]}" clang libclang-rt-dev googletest libbenchmark-dev libssl-dev curl time dpkg-dev netbase "$@")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "installing them needs root (there is no sudo here): as root, run apt-get install ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
# apt's report goes to standard error: standard output is the demo's trace.
"${as_root[@]}" apt-get update -qq >&2
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${only[@]}" "${missing[@]}" >&2
