#!/usr/bin/env bash
# Prints "NAME MEDIAN_SECONDS RUNS" for every command name found in the
# hyperfine JSON files given (one file per round of runs taken in turns),
# pooling the times of all rounds.  Uses python3 when BENCH_JSON_TOOL is
# python3 (the default when one is found) and jq otherwise.
set -euo pipefail
tool=${BENCH_JSON_TOOL:-}
if [ -z "$tool" ]; then
  if command -v python3 >/dev/null 2>&1; then tool=python3
  elif command -v jq >/dev/null 2>&1; then tool=jq
  else echo "medians.sh: neither python3 nor jq found" >&2; exit 1
  fi
fi
case "$tool" in
  python3)
    "${BENCH_PYTHON:-python3}" - "$@" <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    with open(path) as f:
        for r in json.load(f)["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
for name, t in times.items():
    print(name, "%.6f" % statistics.median(t), len(t))
PY
    ;;
  jq)
    jq -r -s '
      [.[].results[]] | group_by(.command)[] |
      (map(.times[]) | sort) as $t | ($t | length) as $n |
      (if $n % 2 == 1 then $t[($n - 1) / 2]
       else ($t[$n / 2 - 1] + $t[$n / 2]) / 2 end) as $m |
      "\(.[0].command) \($m) \($n)"' "$@"
    ;;
  *) echo "medians.sh: unknown tool $tool" >&2; exit 1 ;;
esac
