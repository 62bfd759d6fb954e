#!/usr/bin/env bash
# Installs, from Debian's packages, everything needed to build MORVAXEL and
# to run its tests and benchmarks.  Run as root; a normal user is taken
# through sudo.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo bash "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
packages=(
  cmake make g++ pkg-config          # the build
  libssl-dev                         # SHA-256 of the checksum lists
  clang-format                       # the style check
  libgtest-dev libgmock-dev          # the unit and end-to-end tests
  clang libclang-rt-14-dev           # the fuzz targets
  dosfstools mtools                  # FAT tools that judge what we write
  groff-base man-db mandoc           # the manual page and its lint
  dpkg-dev file binutils             # the Debian package, --install --strip
  hyperfine time                     # the benchmark
  strace                             # the order of flushes and prompts
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
