#!/usr/bin/env bash
# CI stage: the tests cross-built for 64-bit Arm with Debian's cross compiler
# and arm64 libraries from Debian's multiarch packages, run under qemu-user
# (the test helpers start every program under it too).
# Usage: .ci/arm64.sh   (as root: it adds the arm64 architecture to dpkg)
set -euo pipefail
cd "$(dirname "$0")/.."
dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
scripts/setup.sh g++-aarch64-linux-gnu qemu-user-static libc6:arm64 libstdc++6:arm64 libssl3:arm64 libssl-dev:arm64 \
  libgtest-dev:arm64
cmake --workflow --preset arm64
