#!/usr/bin/env bash
# What the progress line costs: the same split with standard error on a
# terminal (the line drawn about once a second) and on /dev/null (no line),
# run in turns by hyperfine.  Both run under script(1), which gives the
# command a terminal; only standard error is left on it.
#
#   bash bench/progress.sh [PROGRAM]     (default: build/morvaxel)
#   BENCH_RUNS=11 BENCH_MIB=2048 bash bench/progress.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$here/build/morvaxel}")
runs=${BENCH_RUNS:-7}
mib=${BENCH_MIB:-2048}
for tool in hyperfine script python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
dir=$(mktemp -d /dev/shm/morvaxel-progress.XXXXXX)
trap 'rm -rf "$dir"' EXIT
head -c "$((mib * 1048576))" /dev/urandom >"$dir/BIG.DAT"
split="$program BIG.DAT /d:c: /s:4G </dev/null >/dev/null"
cd "$dir"
hyperfine --warmup 1 --runs "$runs" --export-json "$dir/times.json" \
  --prepare "rm -f $dir/BIG.[0-9]*" \
  -n terminal "script -qec '$split' /dev/null >/dev/null" \
  -n no-terminal "script -qec '$split 2>/dev/null' /dev/null >/dev/null" \
  >/dev/null
python3 - "$dir/times.json" "$mib" <<'PY'
import json, statistics, sys
runs = {r["command"]: statistics.median(r["times"])
        for r in json.load(open(sys.argv[1]))["results"]}
t, n = runs["terminal"], runs["no-terminal"]
print(f"split of {sys.argv[2]} MiB in tmpfs as one piece (/s:4G), median of each:")
print(f"  standard error a terminal (progress line): {t * 1000:8.1f} ms")
print(f"  standard error /dev/null (no line):        {n * 1000:8.1f} ms")
print(f"  cost of the line: {(t / n - 1) * 100:+.2f}% (target: at most 1%)")
PY
