#!/usr/bin/env bash
# Builds MORVAXEL twice, as a packager does (Release) and under
# AddressSanitizer and UndefinedBehaviorSanitizer (with the fault-injection
# hook), both with warnings as errors, and runs the whole test suite in both
# builds.  Any failure, warning or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Runs the suite of build folder $1, the words after it put before ctest (an
# environment): the unit tests first, which show a fault in the code within
# seconds, then the rest (ctest labels, tests/CMakeLists.txt).  Both runs'
# output goes to $1/ctest.log.
run_suite() {
  local dir=$1
  shift
  : >"$dir/ctest.log"
  "$@" ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L unit |
    tee -a "$dir/ctest.log"
  "$@" ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE unit |
    tee -a "$dir/ctest.log"
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMORVAXEL_WERROR=ON \
  -DMORVAXEL_TESTS=ON
cmake --build build -j "$jobs"
run_suite build env

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMORVAXEL_WERROR=ON \
  -DMORVAXEL_SANITIZE=ON -DMORVAXEL_FAULT_INJECTION=ON -DMORVAXEL_TESTS=ON
cmake --build build-asan -j "$jobs"
# The package is installed into the machine once, from the plain build.
run_suite build-asan env MORVAXEL_DEB_INSTALL_TEST= \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The fuzz targets, about a minute each, on copies of their seed corpora.
bash scripts/fuzz.sh 60

# The closing summary: how many tests ran in each build, the unit tests'
# run and the rest's added up (every test that ran passed, or the script
# would have stopped above).
summary=""
for pair in "Release:build" "ASan+UBSan:build-asan"; do
  name=${pair%%:*}
  log=${pair#*:}/ctest.log
  n=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" |
    awk '{ total += $1 } END { print total + 0 }')
  s=$(grep -c '(Skipped)' "$log" || true)
  summary+="${summary:+; }$name build: $((${n:-0} - s)) passed, $s skipped"
done
echo "Summary: $summary; 0 failed; fuzzing clean"
