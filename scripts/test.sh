#!/usr/bin/env bash
# Builds MORVAXEL twice, as released and under AddressSanitizer and
# UndefinedBehaviorSanitizer (with the fault-injection hook), and runs the
# whole test suite in both builds.  Any failure or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" | tee build/ctest.log

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVAXEL_SANITIZE=ON \
  -DMORVAXEL_FAULT_INJECTION=ON
cmake --build build-asan -j "$jobs"
# The package is installed into the machine once, from the plain build.
MORVAXEL_DEB_INSTALL_TEST= \
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" |
  tee build-asan/ctest.log

# The fuzz targets, about a minute each, on copies of their seed corpora.
bash scripts/fuzz.sh 60

# One closing line for both builds (every test passed, or the script would
# have stopped above).
total=0
skipped=0
for log in build/ctest.log build-asan/ctest.log; do
  n=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  s=$(grep -c '(Skipped)' "$log" || true)
  total=$((total + ${n:-0}))
  skipped=$((skipped + s))
done
echo "Summary: $((total - skipped)) passed, 0 failed, $skipped skipped"
