#!/usr/bin/env bash
# What the progress line costs.  The same split runs under script(1), which
# gives it a terminal, twice in every round: once with standard error left
# on that terminal (the line is drawn about once a second) and once with
# standard error on /dev/null (no line), the two in turns, the first of a
# round changing from round to round.  Standard output goes to /dev/null in
# both, and script(1)'s own cost is in both.
#
# Three cases, each one piece (/s:4G) of BENCH_MIB MiB of random bytes,
# each lasting some seconds so that lines are drawn:
#   copy    tmpfs, bytes through the 64 KiB buffer (the way on tmpfs, ext4)
#   hash    tmpfs, /m: bytes through 32 KiB chunks, hashed
#   kernel  ramfs, bytes copied inside the kernel (copy_file_range, the way
#           on every other file system); needs root to mount ramfs, and is
#           left out with a note where the mount fails
#
# After the kernel case, the kernel's copy alone (calls_alone below).
#
# For each case and way: the median wall time and CPU time (user and
# system, of the run and script(1)) with their spread (least and most), and
# the lines drawn in each run.  The cost is the median of the rounds'
# ratios (line / no line - 1), with a 95% interval for that median (order
# statistics: no assumption on the noise).  Then what no noise blurs: one
# run of each way under strace -f -c (the system calls the line adds), and
# one under valgrind's callgrind (the instructions it adds in user space;
# for /m of the first BENCH_COUNT_MIB MiB, 256, since valgrind hashes
# slowly).  Without strace or valgrind those lines are left out.
#
#   bash bench/progress.sh [PROGRAM]          (default: build/morvaxel)
#   BENCH_ROUNDS=21 BENCH_MIB=4000 BENCH_COUNT_MIB=256 \
#     BENCH_CASES="copy hash kernel" \
#     bash bench/progress.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$here/build/morvaxel}")
rounds=${BENCH_ROUNDS:-21}
mib=${BENCH_MIB:-4000}
cases=${BENCH_CASES:-copy hash kernel}
for tool in script python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
dir=$(mktemp -d /dev/shm/morvaxel-progress.XXXXXX)
ram="$dir/ram"
cleanup() {
  if mountpoint -q "$ram" 2>/dev/null; then umount "$ram"; fi
  rm -rf "$dir"
}
trap cleanup EXIT
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# One case: NAME FOLDER [SWITCH...], the source BIG.DAT in FOLDER.
run_case() {
  local name=$1 folder=$2
  shift 2
  local split="'$program' BIG.DAT /d:c: /s:4G $* </dev/null >/dev/null"
  (cd "$folder" && python3 - "$name" "$mib" "$rounds" "$split" <<'PY'
import glob, os, re, resource, shutil, statistics, subprocess, sys, time
from math import comb
name, size, rounds, split = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
ways = {"line": split, "no line": split + " 2>/dev/null"}

def clear():
    for f in glob.glob("BIG.[0-9]*") + glob.glob("BIG.SUM") + \
            glob.glob("HEAD.[0-9]*") + glob.glob("HEAD.SUM"):
        os.remove(f)

def one(way, wrap="", source="BIG.DAT"):
    clear()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    command = wrap + ways[way].replace(" BIG.DAT ", f" {source} ")
    subprocess.run(["script", "-qec", command, "typescript"],
                   stdout=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    user.append(after.ru_utime - before.ru_utime)
    with open("typescript", "rb") as f:
        drawn = f.read().count(b"\rmorvaxel: ")
    return wall, cpu, drawn

def interval(ratios):
    # The widest k with P(Binomial(n, 1/2) < k) <= 2.5%: the k-th least
    # and the k-th most ratio hold the median with at least 95%.
    r, n = sorted(ratios), len(ratios)
    k, below = 0, 0.0
    while below + comb(n, k) / 2 ** n <= 0.025:
        below += comb(n, k) / 2 ** n
        k += 1
    return (r[k - 1], r[n - k]) if k > 0 else (r[0], r[-1])

user = []
one("line"); one("no line")  # warm-up, not counted
runs = {w: [] for w in ways}
users = {w: [] for w in ways}
for i in range(rounds):
    for way in (("line", "no line") if i % 2 == 0 else ("no line", "line")):
        runs[way].append(one(way))
        users[way].append(user[-1])

print(f"{name}: {size} MiB, {rounds} rounds")
for way, got in runs.items():
    wall = [g[0] for g in got]; cpu = [g[1] for g in got]
    drawn = [g[2] for g in got]
    print(f"  {way:8} wall {statistics.median(wall):6.3f} s "
          f"({min(wall):.3f}..{max(wall):.3f})  cpu "
          f"{statistics.median(cpu):6.3f} s ({min(cpu):.3f}..{max(cpu):.3f})"
          f"  lines drawn {min(drawn)}..{max(drawn)}")
print(f"  user time: median {statistics.median(users['line']) * 1000:.1f} ms "
      f"with the line, {statistics.median(users['no line']) * 1000:.1f} ms "
      "without")
for label, at in (("wall", 0), ("cpu", 1)):
    ratios = [a[at] / b[at] - 1 for a, b in zip(runs["line"], runs["no line"])]
    low, high = interval(ratios)
    print(f"  cost ({label}) {statistics.median(ratios) * 100:+6.2f}%  "
          f"95% interval {low * 100:+.2f}% .. {high * 100:+.2f}%")

if shutil.which("strace"):
    calls = {}
    for way in ways:
        one(way, "strace -f -c -o calls.txt ")
        counted = {}
        for row in open("calls.txt"):
            f = row.split()
            if len(f) >= 5 and f[3].isdigit():
                counted[f[-1]] = int(f[3])
        calls[way] = counted
    line, none = calls["line"], calls["no line"]
    added = {c: line.get(c, 0) - none.get(c, 0)
             for c in set(line) | set(none) if line.get(c, 0) != none.get(c, 0)}
    detail = ", ".join(f"{c} {n:+d}" for c, n in sorted(added.items())
                       if c != "total")
    moved = {c: line.get(c, 0) for c in ("copy_file_range", "read", "write")}
    print(f"  system calls: {line.get('total', 0)} with the line, "
          f"{none.get('total', 0)} without ({detail or 'the same'}); "
          f"with the line: " + ", ".join(f"{c} {n}" for c, n in moved.items()))
if shutil.which("valgrind"):
    # Instructions in user space, counted exactly: what the line's own code
    # adds, free of every noise of the machine.  /m under valgrind is slow:
    # its count is of the first COUNT_MIB MiB.
    count_mib = int(os.environ.get("COUNT_MIB", size))
    source = "BIG.DAT"
    if count_mib < int(size):
        subprocess.run(["head", "-c", str(count_mib << 20), "BIG.DAT"],
                       stdout=open("HEAD.DAT", "wb"), check=True)
        source = "HEAD.DAT"
    counted = {}
    for way in ways:
        wall, _, drawn = one(way, "valgrind -q --tool=callgrind "
                             "--callgrind-out-file=count.out ",
                             source)
        ir = next(int(l.split()[1]) for l in open("count.out")
                  if l.startswith("summary:"))
        counted[way] = (ir, drawn, wall)
    added = counted["line"][0] - counted["no line"][0]
    # At one nanosecond an instruction (slower than any machine this runs
    # on), against the time a MiB takes in the timed runs without the line.
    per_mib = statistics.median(g[0] for g in runs["no line"]) / int(size)
    print(f"  instructions in user space ({count_mib} MiB, callgrind): "
          f"{counted['line'][0]} with the line ({counted['line'][1]} drawn), "
          f"{counted['no line'][0]} without: {added:+d}, "
          f"{added / count_mib:+.0f} a MiB, at 1 ns each "
          f"{added / count_mib * 1e-9 / per_mib * 100:+.3f}% of the run")
clear()
for f in ("typescript", "calls.txt", "count.out", "HEAD.DAT"):
    if os.path.exists(f): os.remove(f)
PY
  )
}

# The kernel's copy alone, of BIG.DAT over a copy of it in place, so that
# no page is allocated (the noise of the ramfs runs): what the size of a
# call costs.  Calls of 1 GiB (no line) against calls of 64 MiB and of
# 8 MiB, each smaller than the line's calls are once the rate is measured
# at these speeds.
calls_alone() {
  (cd "$1" && cp BIG.DAT OVER.DAT && python3 - "$rounds" <<'PY'
import os, statistics, sys, time
from math import comb
rounds = int(sys.argv[1])
source = os.open("BIG.DAT", os.O_RDONLY)
target = os.open("OVER.DAT", os.O_WRONLY)
size = os.fstat(source).st_size

def copy(call):
    at, calls = 0, 0
    start = time.perf_counter()
    while at < size:
        at += os.copy_file_range(source, target, min(call, size - at), at, at)
        calls += 1
    return time.perf_counter() - start, calls

sizes = {"1 GiB": 1 << 30, "64 MiB": 64 << 20, "8 MiB": 8 << 20}
times = {name: [] for name in sizes}
calls = {}
for name, call in sizes.items():
    copy(call)  # warm-up
for i in range(rounds):
    order = list(sizes.items())
    for name, call in order[i % 3:] + order[:i % 3]:
        t, calls[name] = copy(call)
        times[name].append(t)
print(f"kernel copy alone, in place on ramfs, {rounds} rounds:")
base = times["1 GiB"]
for name, t in times.items():
    ratios = sorted(a / b - 1 for a, b in zip(t, base))
    n = len(ratios)
    k, below = 0, 0.0
    while below + comb(n, k) / 2 ** n <= 0.025:
        below += comb(n, k) / 2 ** n
        k += 1
    low, high = (ratios[k - 1], ratios[n - k]) if k > 0 else (ratios[0], ratios[-1])
    extra = "" if t is base else (
        f", against 1 GiB {statistics.median(ratios) * 100:+.2f}% "
        f"(95% interval {low * 100:+.2f}% .. {high * 100:+.2f}%)")
    print(f"  calls of {name:6} ({calls[name]:4} calls) median "
          f"{statistics.median(t):.3f} s ({min(t):.3f}..{max(t):.3f}){extra}")
PY
  rm -f OVER.DAT)
}

for c in $cases; do
  case "$c" in
    copy | hash)
      [ -f "$dir/BIG.DAT" ] ||
        head -c "$((mib * 1048576))" /dev/urandom >"$dir/BIG.DAT"
      if [ "$c" = copy ]; then run_case copy "$dir"
      else COUNT_MIB=${BENCH_COUNT_MIB:-256} run_case hash "$dir" /m; fi
      ;;
    kernel)
      rm -f "$dir/BIG.DAT"  # the room it takes is the ramfs case's
      mkdir -p "$ram"
      if ! mount -t ramfs ramfs "$ram" 2>/dev/null; then
        echo "kernel: left out (ramfs cannot be mounted here; needs root)"
        continue
      fi
      head -c "$((mib * 1048576))" /dev/urandom >"$ram/BIG.DAT"
      run_case kernel "$ram"
      calls_alone "$ram"
      umount "$ram"
      ;;
    *) echo "unknown case $c" >&2; exit 1 ;;
  esac
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
