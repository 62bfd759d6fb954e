#!/usr/bin/env bash
# MORVAXEL benchmark, recovery pieces (/p): a split with /p:5 against the
# same split without /p and against GNU split followed by par2 create with
# five recovery blocks of one piece each; a join that rebuilds 3 of the 103
# pieces against par2 repair of the same loss; the peak memory of each.
# Prints figures; checks nothing but that each result is right.
#
# Settings (environment):
#   BENCH_RUNS=N        timed runs per command (default 5)
#   BENCH_QUICK=1       30 MB instead of 150 MB, for a try-out
#   BENCH_NO_BUILD=1    use the program already in build-bench/
# run.sh runs this as its case 14.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$bench_dir/.." && pwd)
build_dir=$repo/build-bench
program=$build_dir/morvaxel
runs=${BENCH_RUNS:-5}
piece=1457664  # the free space of a new 1.44 MB FAT12 diskette
if [ "${BENCH_QUICK:-0}" = 1 ]; then
  size=30000000 lost="003 010 017"
else
  size=150000000 lost="010 050 090"
fi
pieces=$(((size + piece - 1) / piece))

say() { printf '%s\n' "$*"; }
die() { printf 'recovery.sh: %s\n' "$*" >&2; exit 1; }
for tool in hyperfine split par2 sha256sum python3; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is not installed"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is not installed (Debian package 'time')"

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  say "Building the release program in $build_dir ..."
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMORVAXEL_TESTS=OFF >/dev/null
  cmake --build "$build_dir" --target morvaxel -j "$(nproc)" >/dev/null
fi
[ -x "$program" ] || die "no program at $program"

d=$(mktemp -d /dev/shm/morvaxel-bench-recovery.XXXXXX) || die "cannot make a folder in /dev/shm"
trap 'rm -rf "$d"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$d/src" "$d/json"
head -c "$size" /dev/urandom >"$d/src/BIG.DAT"
want=$(sha256sum <"$d/src/BIG.DAT")

# median JSON NAME: the median wall time of command NAME and its mean
# processor time (user and system).
median() {
  python3 - "$1" "$2" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    if r["command"] == sys.argv[2]:
        print("%.4f %.4f" % (statistics.median(r["times"]),
                             r["user"] + r["system"]))
PY
}
# peak NAME COMMAND: the peak memory (kB) of one run of COMMAND.
peak() {
  /usr/bin/time -f %M -o "$d/peak" sh -c "$2" >/dev/null 2>&1 || die "$1 failed"
  cat "$d/peak"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# verdict RATIO MOST: met or NOT MET.
verdict() { awk -v r="$1" -v m="$2" 'BEGIN { print (r <= m ? "met" : "NOT MET") }'; }

say "Data: $size random bytes in tmpfs ($d), pieces of $piece bytes ($pieces)"
say "$(nproc) cores, $(grep -m 1 '^model name' /proc/cpuinfo | sed 's/^model name[[:space:]]*: //'), load $(cut -d ' ' -f 1-3 /proc/loadavg)"

# ---- the split ----------------------------------------------------------------
for o in plain m p5 par; do mkdir -p "$d/$o"; done
prep="rm -rf '$d'/plain/* '$d'/m/* '$d'/p5/* '$d'/par/*"
hyperfine --style none --runs "$runs" --warmup 1 --prepare "$prep" \
  --export-json "$d/json/split.json" \
  -n plain "cd '$d/plain' && exec '$program' '$d/src/BIG.DAT' /d:c: /t:BIG /s:$piece >/dev/null" \
  -n m "cd '$d/m' && exec '$program' '$d/src/BIG.DAT' /d:c: /t:BIG /s:$piece /m >/dev/null" \
  -n p5 "cd '$d/p5' && exec '$program' '$d/src/BIG.DAT' /d:c: /t:BIG /s:$piece /p:5 >/dev/null" \
  -n split-par2 "cd '$d/par' && split -b $piece -d -a 3 --numeric-suffixes=1 '$d/src/BIG.DAT' BIG. && exec par2 create -q -q -s$piece -c5 BIG.par2 BIG.[0-9][0-9][0-9] >/dev/null" \
  >/dev/null
read -r t_plain c_plain <<<"$(median "$d/json/split.json" plain)"
read -r t_m c_m <<<"$(median "$d/json/split.json" m)"
read -r t_p5 c_p5 <<<"$(median "$d/json/split.json" p5)"
read -r t_par c_par <<<"$(median "$d/json/split.json" split-par2)"
m_p5=$(peak p5 "rm -rf '$d'/p5/* && cd '$d/p5' && exec '$program' '$d/src/BIG.DAT' /d:c: /t:BIG /s:$piece /p:5")
m_par=$(peak par2 "cd '$d/par' && rm -f BIG.*par2 && exec par2 create -q -q -s$piece -c5 BIG.par2 BIG.[0-9][0-9][0-9]")
[ "$(cat "$d"/p5/BIG.[0-9][0-9][0-9] | sha256sum)" = "$want" ] || die "the /p:5 pieces are not the source"
rec_bytes=$(stat -c %s "$d/p5/BIG.R01")
par_bytes=$(du -cb "$d"/par/BIG.vol*.par2 | tail -1 | cut -f 1)

# The peak memory with pieces too large for five of them in memory: the
# parity goes into files.
mkdir -p "$d/big"
m_big=$(peak p5-big "cd '$d/big' && exec '$program' '$d/src/BIG.DAT' /d:c: /t:BIG /s:50000000 /p:5")
rm -rf "$d/big"

# The peak memory of a split onto diskettes whose parity passes 64 MiB:
# 20 MB onto a series of 2.88M diskette images with /p:25 (25 rows of
# 2931712 bytes, 73 MB).  It goes into files beside the images; the
# recovery pieces must be on the last 25 images.
mkdir -p "$d/fd"
head -c 20000000 "$d/src/BIG.DAT" >"$d/fd/FD.DAT"
head -c 64 /dev/zero | tr '\0' y >"$d/fd/keys"
m_fd=$(peak p25-diskettes "cd '$d/fd' && MORVAXEL_DRIVE_A='$d/fd/disk###.img' MORVAXEL_FORMAT_A=2.88M exec '$program' FD.DAT /d:a: /p:25 <keys")
fd_images=$(find "$d/fd" -name 'disk*.img' | wc -l)
command -v mdir >/dev/null 2>&1 && {
  mdir -b -i "$(ls "$d"/fd/disk*.img | tail -1)" :: | grep -q 'FD.R25' ||
    die "the last diskette image does not hold FD.R25"
}
rm -rf "$d/fd"

# The peak memory of a split onto a drive of a device, which keeps no files:
# 224 pieces of 1.44M with /p:32 (two groups, 93 MB of parity) onto a loop
# device over one image, a blank diskette put in at every prompt.  Each
# group's recovery pieces follow the group, so one group's parity is held.
# Needs root (losetup) and mtools; skipped without them.
m_dev=""
if [ "$(id -u)" = 0 ] && command -v losetup >/dev/null 2>&1 &&
  command -v mkfs.fat >/dev/null 2>&1 && command -v mdir >/dev/null 2>&1; then
  mkdir -p "$d/dev"
  head -c $((223 * 1441280 + 100000)) /dev/urandom >"$d/dev/DEV.DAT"
  mkfs.fat -C "$d/dev/blank.img" 1440 >/dev/null
  cp "$d/dev/blank.img" "$d/dev/device.img"
  loop=$(losetup --find --show "$d/dev/device.img")
  cat >"$d/dev/drive.py" <<'PY'
# Runs the split at a terminal, puts a blank diskette in the device at
# every prompt, and prints the split's own peak (kB) and the files of
# diskettes 223, 224 and 256.
import os, pty, subprocess, sys
dev, blank, args = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(blank, "rb") as f:
    empty = f.read()
def swap():
    with open(dev, "r+b") as d:
        d.write(empty); d.flush(); os.fsync(d.fileno())
def files():
    return subprocess.run(["mdir", "-b", "-i", dev, "::"], capture_output=True,
                          text=True).stdout.split()
pid, fd = pty.fork()
if pid == 0:
    os.execv(args[0], args)
seen, disks, names = b"", 0, {}
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    while b"strike any key" in seen:
        seen = seen[seen.index(b"strike any key") + 14:]
        if disks in (223, 224, 256):
            names[disks] = " ".join(files())
        if disks > 0:
            swap()
        disks += 1
        os.write(fd, b"x")
_, status, usage = os.wait4(pid, 0)
print(usage.ru_maxrss, os.waitstatus_to_exitcode(status), disks,
      "|".join(names.get(n, "") for n in (223, 224, 256)))
PY
  read -r m_dev dev_status dev_disks dev_names <<<"$(cd "$d/dev" &&
    MORVAXEL_DRIVE_A="$loop" python3 drive.py "$loop" blank.img "$program" DEV.DAT /d:a: /p:32)"
  losetup -d "$loop"
  [ "$dev_status" = 0 ] && [ "$dev_disks" = 288 ] ||
    die "the split onto the device failed (status $dev_status, $dev_disks diskettes)"
  [ "$dev_names" = "::/DEV.223|::/DEV.R01|::/DEV.224 ::/DEV.SUM" ] ||
    die "the device's diskettes are not in the order of each group's recovery pieces after it: $dev_names"
  rm -rf "$d/dev"
fi

# ---- the join that rebuilds 3 pieces --------------------------------------------
mkdir -p "$d/out"
for n in $lost; do rm -f "$d/p5/BIG.$n" "$d/par/BIG.$n"; done
keep="cd '$d/par' && rm -f $(for n in $lost; do printf 'BIG.%s ' "$n"; done) BIG.*.1"
hyperfine --style none --runs "$runs" --warmup 1 \
  --export-json "$d/json/join.json" \
  --prepare "rm -f '$d'/out/*; $keep" \
  -n join-p5 "cd '$d/out' && exec '$program' '$d/p5/BIG.001' /j >/dev/null 2>&1" \
  -n par2-repair "cd '$d/par' && exec par2 repair -q -q BIG.par2 >/dev/null" \
  >/dev/null
read -r t_join c_join <<<"$(median "$d/json/join.json" join-p5)"
read -r t_rep c_rep <<<"$(median "$d/json/join.json" par2-repair)"
m_join=$(peak join "rm -f '$d'/out/* && cd '$d/out' && exec '$program' '$d/p5/BIG.001' /j")
sh -c "$keep"
m_rep=$(peak par2-repair "cd '$d/par' && exec par2 repair -q -q BIG.par2")
[ "$(sha256sum <"$d/out/BIG.DAT" 2>/dev/null || sha256sum <"$d/out/big.dat")" = "$want" ] ||
  die "the join did not rebuild the source"

say ""
say "Split, median of $runs runs (wall s; mean processor s, user and system):"
say "  without /p (no list)    $t_plain  ($c_plain)"
say "  /m                      $t_m  ($c_m)"
say "  /p:5                    $t_p5  ($c_p5), peak $m_p5 kB"
say "  split -b + par2 create  $t_par  ($c_par), peak of par2 $m_par kB"
r_m=$(ratio "$t_p5" "$t_m") r_plain=$(ratio "$t_p5" "$t_plain") r_par=$(ratio "$t_p5" "$t_par")
say "  /p:5 against /m:                  $r_m"
say "  /p:5 against no list:             $r_plain  (target at most 1.30: $(verdict "$r_plain" 1.30))"
say "  /p:5 against split + par2 create: $r_par  (target at most 0.20: $(verdict "$r_par" 0.20))"
say "  /p:5 with pieces of 50000000 bytes (parity in files): peak $m_big kB"
say "  a recovery piece: $rec_bytes bytes; par2's five recovery blocks: $par_bytes bytes in all"
say ""
say "Join that rebuilds BIG.$(echo $lost | sed 's/ /, BIG./g') (3 of $pieces), median of $runs runs:"
say "  morvaxel /j             $t_join  ($c_join), peak $m_join kB"
say "  par2 repair             $t_rep  ($c_rep), peak $m_rep kB"
r_rep=$(ratio "$t_join" "$t_rep")
say "  /j against par2 repair:           $r_rep  (target at most 0.20: $(verdict "$r_rep" 0.20))"
say ""
say "Diskettes: 20 MB onto $fd_images images of 2.88M with /p:25 (73 MB of parity, in files beside the images): peak $m_fd kB"
if [ -n "$m_dev" ]; then
  say "Device: 224 pieces of 1.44M onto a loop device with /p:32 (two groups, 93 MB of parity, each group's written after it): peak $m_dev kB"
else
  say "Device: skipped (needs root, losetup, dosfstools and mtools)"
fi
say "  peak memory at most 65536 kB: split $(verdict "$m_p5" 65536), split with 50 MB pieces $(verdict "$m_big" 65536), diskettes $(verdict "$m_fd" 65536)${m_dev:+, device $(verdict "$m_dev" 65536)}, join $(verdict "$m_join" 65536)"
say "Load at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
