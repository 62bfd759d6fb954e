#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS seconds (default 60)
# on a copy of its seed corpus in fuzz/corpus/<target>, so that the corpus
# in the repository stays as it is.  Prints the inputs each target executed;
# a crash, leak, hang or sanitizer report fails, and the input that caused
# it is kept in <build>/fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS]
#   MORVAXEL_FUZZ_BUILD=/path/to/folder scripts/fuzz.sh   (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=$(realpath -m "${MORVAXEL_FUZZ_BUILD:-build-fuzz}")
root=$PWD

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVAXEL_FUZZ=ON -DMORVAXEL_SANITIZE=ON -DMORVAXEL_TESTS=OFF \
  -DMORVAXEL_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_command_line fuzz_fat_image fuzz_checksum_list \
  fuzz_recovery_tail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"
status=0

# target, longest input: a command line is short; an image seed is at most
# 160 KB (images are stored without their trailing zeros); a list of a few
# pieces fits in 16 KB; a recovery piece's tail is at most 15 KB.
for request in fuzz_command_line:4096 fuzz_fat_image:262144 fuzz_checksum_list:16384 \
               fuzz_recovery_tail:16384; do
  target=${request%%:*}
  max_len=${request##*:}
  mkdir -p "$work/$target"
  cp "$root/fuzz/corpus/$target/"* "$work/$target/"
  log="$work/$target.log"
  if ! (cd "$work" &&
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/fuzz/$target" "$work/$target" -max_total_time="$seconds" \
          -seed=1 -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
          -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
          </dev/null >"$log" 2>&1); then
    status=1
    echo "$target FAILED:" >&2
    grep -v '^#' "$log" | tail -40 >&2
  fi
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log")
  echo "$target: ${execs:-?} inputs executed in about $seconds s" \
       "(${rate:-?} per second)"
done
exit "$status"
