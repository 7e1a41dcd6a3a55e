# Cross build for 64-bit Arm with Debian's cross compiler; libraries come from
# Debian's multiarch packages (:arm64) under /usr, and the test programs run
# under the user-mode emulator, which the test helpers also put in front of
# every program they start.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The static build: it needs no host loader, so variables for the arm64
# loader (LD_LIBRARY_PATH, LD_PRELOAD) reach the emulated program alone.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
