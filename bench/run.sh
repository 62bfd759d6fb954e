#!/usr/bin/env bash
# MORVAXEL benchmark: times the release program against GNU split and cp (and,
# for diskette series, against mkfs.fat + mcopy) in a tmpfs folder and in a
# disk folder, and prints a table, the machine and the targets.
#
# Settings (environment):
#   BENCH_RUNS=N        timed runs per command (default 7; 3 in quick mode)
#   BENCH_MEM_RUNS=N    runs per command for the peak memory, whose median
#                       counts (default 5; 3 in quick mode)
#   BENCH_QUICK=1       smaller data (128 MiB instead of 1 GiB ...) for a try-out
#   BENCH_DISK_DIR=DIR  the disk folder (default build-bench/ in the repository)
#   BENCH_CASES="1 2 3 4 6 7 8 9 10 11 12 13 14"  which cases to run (case 5,
#                       peak memory, comes with the others; case 14, recovery
#                       pieces beside par2, is bench/recovery.sh, run last)
#   BENCH_FOLDERS="tmpfs disk"  which folders to run in
#   BENCH_NO_BUILD=1    use the program already in build-bench/
# See bench/README.md.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$bench_dir/.." && pwd)
build_dir=$repo/build-bench
program=$build_dir/morvaxel

quick=${BENCH_QUICK:-0}
if [ "$quick" = 1 ]; then
  runs=${BENCH_RUNS:-3}
  mem_runs=${BENCH_MEM_RUNS:-3}
  big_size=$((128 * 1024 * 1024))  # cases 1, 3 and the small one of 6
  small_size=10000000              # case 2
  floppy_size=20000000             # case 4
  join_size=$((64 * 1024 * 1024))  # cases 11, 12 and 13
else
  runs=${BENCH_RUNS:-7}
  mem_runs=${BENCH_MEM_RUNS:-5}
  big_size=$((1024 * 1024 * 1024))
  small_size=40000000
  floppy_size=100000000
  join_size=$((512 * 1024 * 1024))
fi
huge_size=$((big_size * 4))  # case 6: the cost of a run grows linearly
huge_piece=8000000           # so that 4 GiB fit in a set of 999 pieces
cases=${BENCH_CASES:-1 2 3 4 6 7 8 9 10 11 12 13 14}
# Case 14 prints its own figures (bench/recovery.sh), after the others.
recovery_case=0
case " $cases " in *" 14 "*) recovery_case=1 cases=$(printf '%s\n' $cases | grep -vx 14 | tr '\n' ' ') ;; esac
folders=${BENCH_FOLDERS:-tmpfs disk}
# The data folders are this run's own (made below, removed at the end), so
# that two runs at once do not clash.
tmpfs_dir=""
disk_dir=""
disk_base=${BENCH_DISK_DIR:-$build_dir}
results_dir=$build_dir/bench-results/$(date +%Y%m%d-%H%M%S)-$$
big_piece=2000000
cow_piece=2097152     # case 10: a multiple of the 4096-byte block
small_piece=50000
floppy_piece=1457664  # the free space of a new 1.44 MB FAT12 diskette
# Case 7: a set of 100 pieces and one of 999 (the most a set may have), the
# last piece of each half full, so that no empty piece follows.
few_pieces=100
many_pieces=999
few_size=$(((few_pieces - 1) * small_piece + small_piece / 2))
many_size=$(((many_pieces - 1) * small_piece + small_piece / 2))

say() { printf '%s\n' "$*"; }
die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

for tool in hyperfine split cp cat sha256sum cmake mkfs.fat mcopy mtype fsck.fat awk; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is not installed"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is not installed (Debian package 'time')"

# python3 reads the medians from hyperfine's JSON; jq is the fallback.
if command -v python3 >/dev/null 2>&1 && python3 -c 'import json, statistics' 2>/dev/null; then
  export BENCH_JSON_TOOL=python3
  json_tool="python3 ($(command -v python3), $(python3 --version 2>&1))"
elif command -v jq >/dev/null 2>&1; then
  export BENCH_JSON_TOOL=jq
  json_tool="jq ($(command -v jq), $(jq --version))"
else
  die "neither python3 nor jq is installed"
fi

folder_path() { if [ "$1" = tmpfs ]; then echo "$tmpfs_dir"; else echo "$disk_dir"; fi; }

cow_mount=""  # case 10's btrfs image, mounted while the case runs
cleanup() {
  if [ -n "$cow_mount" ]; then umount "$cow_mount" || true; fi
  if [ -n "$tmpfs_dir" ]; then rm -rf "$tmpfs_dir"; fi
  if [ -n "$disk_dir" ]; then rm -rf "$disk_dir"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
tmpfs_dir=$(mktemp -d /dev/shm/morvaxel-bench.XXXXXX) || die "cannot make a folder in /dev/shm"
mkdir -p "$disk_base"
disk_dir=$(mktemp -d "$disk_base/morvaxel-bench-data.XXXXXX") || die "cannot make a folder in $disk_base"

# ---- build --------------------------------------------------------------------

build_note=""
build() {
  local log=$1 werror=$2
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMORVAXEL_TESTS=OFF \
    -DMORVAXEL_WERROR="$werror" >"$log" 2>&1 &&
    cmake --build "$build_dir" --target morvaxel -j "$(nproc)" >>"$log" 2>&1
}

mkdir -p "$results_dir"
load_start=$(cut -d ' ' -f 1-3 /proc/loadavg)
if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  say "Building the release program in $build_dir ..."
  built=0
  # Other engineers edit src/ while this runs: a failed build is tried again
  # after a pause.
  for attempt in 1 2 3; do
    if build "$results_dir/build.log" ON; then built=1; break; fi
    say "  build failed (attempt $attempt, log $results_dir/build.log); retrying in 60 s"
    tail -n 5 "$results_dir/build.log" | sed 's/^/    /'
    sleep 60
  done
  if [ "$built" = 0 ]; then
    if grep -q -- '-Werror=' "$results_dir/build.log" && build "$results_dir/build-nowerror.log" OFF; then
      build_note="NOTE: the Release build fails with -Werror (see $results_dir/build.log); measured a build with MORVAXEL_WERROR=OFF"
      say "  $build_note"
    else
      die "the build fails; see $results_dir/build.log"
    fi
  fi
fi
[ -x "$program" ] || die "no program at $program"
# The commit the program was built from (src/ may change while this runs).
built_from=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')
if [ -n "$(git -C "$repo" status --porcelain -- src 2>/dev/null || true)" ]; then
  built_from="$built_from, src/ has uncommitted changes"
fi
if [ "${BENCH_NO_BUILD:-0}" = 1 ]; then built_from="$built_from, or earlier: BENCH_NO_BUILD=1"; fi

# The floor of cases 1, 2, 3 and 4: the same system calls in a small program
# (bench/floor.c), timed beside the others.
floor=$build_dir/bench-floor
floor_note=""
if ! { command -v cc >/dev/null 2>&1 &&
  cc -O2 -o "$floor" "$bench_dir/floor.c" 2>"$results_dir/floor-build.log"; }; then
  floor=""
  floor_note="NOTE: bench/floor.c could not be built (see $results_dir/floor-build.log): no floor figures"
fi
# with_floor ARGS...: adds the floor program with ARGS, run in $d/o/fl, to
# the commands of the case.
with_floor() {
  [ -n "$floor" ] || return 0
  names+=(floor)
  cmds+=("cd '$d/o/fl' && exec '$floor' $*")
}

# Case 11: the two ways of hashing a split as it is made (bench/hash_ways.c),
# timed beside MORVAXEL with /m.
hash_ways=$build_dir/bench-hash-ways
hash_ways_note=""
if ! { command -v cc >/dev/null 2>&1 &&
  cc -O2 -o "$hash_ways" "$bench_dir/hash_ways.c" -lcrypto 2>"$results_dir/hash-ways-build.log"; }; then
  hash_ways=""
  hash_ways_note="NOTE: bench/hash_ways.c could not be built (see $results_dir/hash-ways-build.log): no hash-rw and hash-map figures in case 11"
fi

# ---- space --------------------------------------------------------------------

# A source and one output; case 6 holds two sources (1 and 4 times the big
# size) and the larger output.
need_kb=$(((big_size * 2 + 300 * 1024 * 1024) / 1024))
case " $cases " in *" 6 "*) need_kb=$(((big_size * 9 + 300 * 1024 * 1024) / 1024)) ;; esac
for f in $folders; do
  d=$(folder_path "$f")
  mkdir -p "$d"
  avail=$(df -Pk "$d" | awk 'NR == 2 { print $4 }')
  say "Free space in $f folder $d: $((avail / 1024)) MiB (needs about $((need_kb / 1024)) MiB)"
  [ "$avail" -ge "$need_kb" ] || die "not enough free space in $d"
done

# ---- measuring ----------------------------------------------------------------

results=$results_dir/results.tsv  # case folder tool median_s runs maxrss_kb
: >"$results"

# bench CASE FOLDER: times the commands in the arrays names[], cmds[] over
# $runs rounds; each round runs every command once, in turns, after the
# prepare command, which empties the output folder $d/o.  Then runs each
# command once more under /usr/bin/time for its peak memory (the shell that
# starts it replaces itself with the command, so the figure is the command's).
bench() {
  local case=$1 folder=$2 prepare k i
  prepare="rm -rf '$d/o' && mkdir -p '$d/o/mv' '$d/o/sp' '$d/o/cp' '$d/o/mc' '$d/o/fl'"
  [ "$folder" = disk ] && prepare="$prepare && sync"
  prepare_cmd=$prepare
  local args=()
  for i in "${!names[@]}"; do args+=(-n "${names[i]}" "${cmds[i]}"); done
  printf '  case %s, %s: %s runs of' "$case" "$folder" "$runs"
  printf ' %s' "${names[@]}"
  printf '\n  round'
  sh -c "$prepare"
  for ((k = 1; k <= runs; k++)); do
    local warm=()
    [ "$k" = 1 ] && warm=(--warmup 1)
    hyperfine --style none --runs 1 "${warm[@]}" --prepare "$prepare" \
      --export-json "$results_dir/case$case-$folder-round$k.json" "${args[@]}" \
      >"$results_dir/case$case-$folder-round$k.log" 2>&1 ||
      { cat "$results_dir/case$case-$folder-round$k.log" >&2; die "hyperfine failed in case $case ($folder)"; }
    printf ' %s' "$k"
  done
  printf '\n'
  local name median count
  while read -r name median count; do
    for i in "${!names[@]}"; do
      [ "${names[i]}" = "$name" ] || continue
      # The peak varies by a few pages from run to run: the median of
      # $mem_runs runs.
      : >"$results_dir/mem-all"
      for ((k = 1; k <= mem_runs; k++)); do
        sh -c "$prepare"
        /usr/bin/time -f %M -o "$results_dir/mem" sh -c "${cmds[i]}" </dev/null ||
          die "the memory run of $name failed in case $case ($folder)"
        tail -n 1 "$results_dir/mem" >>"$results_dir/mem-all"
      done
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$folder" "$name" "$median" "$count" \
        "$(sort -n "$results_dir/mem-all" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" >>"$results"
      if [ "$name" = "$verify_name" ]; then
        "$bench_dir/verify.sh" "${verify[@]}" | sed 's/^/  morvaxel output /'
      fi
    done
  done < <("$bench_dir/medians.sh" "$results_dir"/case"$case"-"$folder"-round*.json)
  sh -c "$prepare"
}

make_random() { head -c "$2" /dev/urandom >"$1"; }
make_text() {
  # base64 of random bytes: lines of 76 characters and LF; 3 bytes in give
  # just over 4 characters out, so this is cut back to the size wanted.
  head -c $(($2 / 4 * 3)) /dev/urandom | base64 -w 76 >"$1"
  truncate -s "$2" "$1"
}

floppy_disks=$(((floppy_size + floppy_piece - 1) / floppy_piece))
cow_figures=$results_dir/cow.tsv  # case 10: folder, total and exclusive bytes of the pieces
: >"$cow_figures"

# Case 10: a btrfs file system in an image in the folder $d, mounted from a
# loop device at $d/fs; false (and a line saying why) where that cannot be.
mount_cow() {
  if [ "$(id -u)" != 0 ] || ! grep -qw btrfs /proc/filesystems ||
    ! command -v mkfs.btrfs >/dev/null || ! command -v btrfs >/dev/null; then
    say "Case 10 ($folder): skipped (needs root, btrfs in the kernel and btrfs-progs)"
    return 1
  fi
  truncate -s $((big_size * 3 + 512 * 1024 * 1024)) "$d/cow.img"
  mkdir -p "$d/fs"
  if ! mkfs.btrfs -q "$d/cow.img" >/dev/null 2>&1 || ! mount -o loop "$d/cow.img" "$d/fs"; then
    say "Case 10 ($folder): skipped (the btrfs image could not be made or mounted)"
    return 1
  fi
  cow_mount=$d/fs
}

# Case 10, after the timed runs: MORVAXEL once more, and how many bytes of
# its pieces are theirs alone (not shared with the source).
measure_cow() {
  sh -c "$prepare_cmd" && sh -c "${cmds[0]}" </dev/null
  sync -f "$d/o/mv"
  btrfs filesystem du -s --raw "$d/o/mv" |
    awk -v f="$folder" 'NR == 2 { printf "%s\t%s\t%s\n", f, $1, $2 }' >>"$cow_figures"
  sh -c "$prepare_cmd"
}

# Cases 12 and 13: a set of $join_size bytes in pieces of $big_piece in
# $d/set, made by MORVAXEL (not timed), with its checksum list BIG.SUM made
# by sha256sum when $1 is "list".
make_set() {
  mkdir -p "$d/set"
  make_random "$d/set/big.dat" "$join_size"
  (cd "$d/set" && "$program" big.dat /d:c: /t:BIG /s:$big_piece >/dev/null)
  if [ "$1" = list ]; then
    local count
    count=$(find "$d/set" -maxdepth 1 -name 'BIG.[0-9][0-9][0-9]' | wc -l)
    (cd "$d/set" &&
      { printf '# MORVAXEL checksum list of set BIG, morvaxel 1.10\r\n# pieces: %d\r\n' "$count"
        printf '# source: %d big.dat\r\n' "$join_size"
        sha256sum BIG.[0-9][0-9][0-9] big.dat | sed 's/$/\r/'; } >BIG.SUM)
  fi
  mv "$d/set/big.dat" "$src"
}

for case in $cases; do
  for folder in $folders; do
    d=$(folder_path "$folder")
    rm -rf "$d"; mkdir -p "$d"
    src=$d/BIG.DAT
    mv_base="cd '$d/o/mv' && MORVAXEL_DRIVE_S='$d'"
    verify_name=morvaxel  # the command whose output verify.sh checks
    case $case in
      1)
        say "Case 1 ($folder): $big_size bytes of random data, /s:$big_piece"
        make_random "$src" "$big_size"
        names=(morvaxel split cp)
        cmds=(
          "$mv_base exec '$program' 'S:\\BIG.DAT' /d:c: /s:$big_piece >/dev/null"
          "exec split -b $big_piece -d -a 3 '$src' '$d/o/sp/BIG.'"
          "exec cp '$src' '$d/o/cp/BIG.DAT'")
        with_floor pieces "'$src'" "$big_piece"
        verify=(pieces "$src" "$d/o/mv" BIG "$big_piece")
        ;;
      2)
        say "Case 2 ($folder): $small_size bytes, default piece size $small_piece, console output to a file"
        make_random "$src" "$small_size"
        names=(morvaxel split cp)
        cmds=(
          "$mv_base exec '$program' 'S:\\BIG.DAT' /d:c: >'$d/o/console.txt'"
          "exec split -b $small_piece -d -a 3 '$src' '$d/o/sp/BIG.'"
          "exec cp '$src' '$d/o/cp/BIG.DAT'")
        with_floor pieces "'$src'" "$small_piece"
        verify=(pieces "$src" "$d/o/mv" BIG "$small_piece")
        ;;
      3)
        say "Case 3 ($folder): $big_size bytes of text lines, /b /s:$big_piece"
        make_text "$src" "$big_size"
        names=(morvaxel split cp)
        cmds=(
          "$mv_base exec '$program' 'S:\\BIG.DAT' /d:c: /b /s:$big_piece >/dev/null"
          "exec split -C $big_piece -d -a 3 '$src' '$d/o/sp/BIG.'"
          "exec cp '$src' '$d/o/cp/BIG.DAT'")
        with_floor lines "'$src'" "$big_piece"
        verify=(lines "$src" "$d/o/mv" BIG "$big_piece")
        ;;
      4)
        say "Case 4 ($folder): $floppy_size bytes onto $floppy_disks new 1.44 MB diskette images"
        make_random "$src" "$floppy_size"
        # The pieces for the mcopy route, cut beforehand (not timed).
        mkdir -p "$d/pieces"
        split -b "$floppy_piece" --numeric-suffixes=1 -a 3 "$src" "$d/pieces/BIG."
        head -c $((floppy_disks + 50)) /dev/zero | tr '\0' x >"$d/keys"
        names=(morvaxel mcopy)
        cmds=(
          "$mv_base MORVAXEL_DRIVE_A='$d/o/mv/disk###.img' exec '$program' 'S:\\BIG.DAT' <'$d/keys' >'$d/o/console.txt'"
          "exec bash '$bench_dir/mcopy_series.sh' '$d/pieces' '$d/o/mc'")
        with_floor series "'$src'"
        verify=(images "$src" "$d/o/mv" BIG)
        ;;
      6)
        say "Case 6 ($folder): $big_size and $huge_size bytes of random data, /s:$huge_piece, in turns"
        make_random "$src" "$big_size"
        make_random "$d/HUGE.DAT" "$huge_size"
        names=(morvaxel-1x morvaxel-4x)
        cmds=(
          "$mv_base exec '$program' 'S:\\BIG.DAT' /d:c: /s:$huge_piece >/dev/null"
          "$mv_base exec '$program' 'S:\\HUGE.DAT' /d:c: /s:$huge_piece >/dev/null")
        verify_name=morvaxel-4x
        verify=(pieces "$d/HUGE.DAT" "$d/o/mv" HUGE "$huge_piece")
        ;;
      7)
        say "Case 7 ($folder): $few_pieces and $many_pieces pieces of $small_piece bytes, in turns"
        make_random "$src" "$few_size"
        make_random "$d/MANY.DAT" "$many_size"
        names=(morvaxel-few morvaxel-many)
        cmds=(
          "$mv_base exec '$program' 'S:\\BIG.DAT' /d:c: >'$d/o/console.txt'"
          "$mv_base exec '$program' 'S:\\MANY.DAT' /d:c: >'$d/o/console.txt'")
        verify_name=morvaxel-many
        verify=(pieces "$d/MANY.DAT" "$d/o/mv" MANY "$small_piece")
        ;;
      8)
        say "Case 8 ($folder): case 4 with and without /w (each piece read back), in turns"
        make_random "$src" "$floppy_size"
        head -c $((floppy_disks + 50)) /dev/zero | tr '\0' x >"$d/keys"
        names=(morvaxel morvaxel-w)
        cmds=(
          "$mv_base MORVAXEL_DRIVE_A='$d/o/mv/disk###.img' exec '$program' 'S:\\BIG.DAT' <'$d/keys' >'$d/o/console.txt'"
          "$mv_base MORVAXEL_DRIVE_A='$d/o/mv/disk###.img' exec '$program' 'S:\\BIG.DAT' /w <'$d/keys' >'$d/o/console.txt'")
        verify_name=morvaxel-w
        verify=(images "$src" "$d/o/mv" BIG)
        ;;
      9)
        say "Case 9 ($folder): case 1 with and without /w (each piece read back), in turns"
        make_random "$src" "$big_size"
        names=(morvaxel morvaxel-w)
        cmds=(
          "$mv_base exec '$program' 'S:\\BIG.DAT' /d:c: /s:$big_piece >/dev/null"
          "$mv_base exec '$program' 'S:\\BIG.DAT' /d:c: /s:$big_piece /w >/dev/null")
        verify_name=morvaxel-w
        verify=(pieces "$src" "$d/o/mv" BIG "$big_piece")
        ;;
      10)
        # The pieces go into the file system that holds the source, whose
        # files can share blocks: the kernel copy clones them.
        mount_cow || { rm -rf "$d"; continue; }
        outer=$d d=$d/fs src=$d/BIG.DAT
        mv_base="cd '$d/o/mv' && MORVAXEL_DRIVE_S='$d'"
        say "Case 10 ($folder): $big_size bytes of random data on btrfs (a loop-mounted image), /s:$cow_piece"
        make_random "$src" "$big_size"
        sync -f "$src"
        names=(morvaxel split cp)
        cmds=(
          "$mv_base exec '$program' 'S:\\BIG.DAT' /d:c: /s:$cow_piece >/dev/null"
          "exec split -b $cow_piece -d -a 3 '$src' '$d/o/sp/BIG.'"
          "exec cp '$src' '$d/o/cp/BIG.DAT'")
        verify=(pieces "$src" "$d/o/mv" BIG "$cow_piece")
        ;;
      11)
        say "Case 11 ($folder): $join_size bytes of random data, /s:$big_piece, with and without /m (a checksum list)"
        make_random "$src" "$join_size"
        names=(morvaxel-m split-sum morvaxel)
        cmds=(
          "$mv_base exec '$program' 'S:\\BIG.DAT' /d:c: /s:$big_piece /m >/dev/null"
          "split -b $big_piece -d -a 3 '$src' '$d/o/sp/BIG.' && exec sha256sum '$d/o/sp/'BIG.* '$src' >/dev/null"
          "$mv_base exec '$program' 'S:\\BIG.DAT' /d:c: /s:$big_piece >/dev/null")
        if [ -n "$hash_ways" ]; then
          names+=(hash-rw hash-map)
          cmds+=("cd '$d/o/fl' && exec '$hash_ways' rw '$src' $big_piece >/dev/null"
            "cd '$d/o/fl' && exec '$hash_ways' map '$src' $big_piece >/dev/null")
        fi
        verify_name=morvaxel-m
        verify=(listed "$src" "$d/o/mv" BIG "$big_piece")
        ;;
      12)
        say "Case 12 ($folder): a set of $join_size bytes in pieces of $big_piece joined back with its checksum list"
        make_set list
        names=(morvaxel cat-sha256sum)
        cmds=(
          "cd '$d/o/mv' && MORVAXEL_DRIVE_S='$d/set' exec '$program' 'S:\\BIG.SUM' /j >/dev/null"
          "cat '$d/set/'BIG.[0-9][0-9][0-9] >'$d/o/cp/big.dat' && exec sha256sum '$d/set/'BIG.[0-9][0-9][0-9] '$d/o/cp/big.dat' >/dev/null")
        verify=(joined "$src" "$d/o/mv" big.dat)
        ;;
      13)
        say "Case 13 ($folder): a set of $join_size bytes in pieces of $big_piece joined back without a list"
        make_set none
        names=(morvaxel cat)
        cmds=(
          "cd '$d/o/mv' && MORVAXEL_DRIVE_S='$d/set' exec '$program' 'S:\\BIG.001' /j >/dev/null 2>&1"
          "exec cat '$d/set/'BIG.[0-9][0-9][0-9] >'$d/o/cp/big.dat'")
        verify=(joined "$src" "$d/o/mv" BIG)
        ;;
      *) die "unknown case $case" ;;
    esac
    bench "$case" "$folder"
    if [ "$case" = 10 ]; then
      measure_cow
      umount "$cow_mount"
      cow_mount="" d=$outer
    fi
    rm -rf "$d"
  done
done

# ---- report -------------------------------------------------------------------

fs_type() { df -PT "$1" 2>/dev/null | awk 'NR == 2 { print $2 }'; }
mkdir -p "$tmpfs_dir" "$disk_dir"
tmpfs_fs=$(fs_type "$tmpfs_dir")
disk_fs=$(fs_type "$disk_dir")

say ""
say "==== Machine ===="
say "nproc:        $(nproc)"
say "CPU:          $(grep -m 1 '^model name' /proc/cpuinfo | sed 's/^model name[[:space:]]*: //')"
say "kernel:       $(uname -srm)"
say "memory:       $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
say "tmpfs folder: $tmpfs_dir ($tmpfs_fs)"
say "disk folder:  $disk_dir ($disk_fs)"
say "program:      $program ($built_from)"
say "tools:        $(hyperfine --version), $(split --version | head -n 1), $(cp --version | head -n 1), $(mcopy --version | head -n 1)"
say "medians from: $json_tool"
say "load average: $load_start at the start, $(cut -d ' ' -f 1-3 /proc/loadavg) at the end (other work on the machine shows here)"
say "runs:         $runs per command, in turns, after 1 warm-up round$( [ "$quick" = 1 ] && echo ' (QUICK MODE: smaller data)')"
[ -n "$build_note" ] && say "$build_note"
[ -n "$floor_note" ] && say "$floor_note"
[ -n "$hash_ways_note" ] && say "$hash_ways_note"
say ""
say "==== Results (median wall time over $runs runs; peak memory = median max RSS of $mem_runs runs) ===="
awk -F '\t' -v disks="$floppy_disks" -v big="$big_size" -v small="$small_size" -v fl="$floppy_size" \
    -v huge="$huge_size" -v few="$few_pieces" -v many="$many_pieces" -v cow_file="$cow_figures" \
    -v js="$join_size" '
  function desc(c) {
    if (c == 1) return sprintf("1: %d B random, /s:2000000", big)
    if (c == 2) return sprintf("2: %d B, /s:50000 default", small)
    if (c == 3) return sprintf("3: %d B text, /b /s:2000000", big)
    if (c == 4) return sprintf("4: %d B, %d diskettes", fl, disks)
    if (c == 6) return sprintf("6: %d B and 4x, /s:8000000", big)
    if (c == 7) return sprintf("7: %d and %d pieces of 50000", few, many)
    if (c == 8) return sprintf("8: %d B, %d diskettes, /w", fl, disks)
    if (c == 9) return sprintf("9: %d B random, /s:2000000, /w", big)
    if (c == 10) return sprintf("10: %d B random, btrfs, /s:2097152", big)
    if (c == 11) return sprintf("11: %d B random, /s:2000000, /m", js)
    if (c == 12) return sprintf("12: join %d B, with its list", js)
    if (c == 13) return sprintf("13: join %d B, without a list", js)
  }
  # The target of MORVAXEL against split (and cp) in cases 1, 2, 3 and 10.
  function split_target(c, f) {
    if (c == 1) return f == "tmpfs" ? 0 : 0.90  # tmpfs: against cp only
    if (c == 2) return f == "tmpfs" ? 0.90 : 0.95
    if (c == 3) return 0.95
    return 0
  }
  {
    key = $1 SUBSEP $2; t[key, $3] = $4; m[key, $3] = $6
    if (!(key in seen)) { seen[key] = 1; order[++n] = key }
  }
  function ok(b) { return b ? "met" : "NOT MET" }
  BEGIN {
    while ((getline row < cow_file) > 0) {
      split(row, r, "\t"); cow_total[r[1]] = r[2]; cow_alone[r[1]] = r[3]
    }
  }
  function line(d, f, tool, s, label, ratio, rss, rss_ratio) {
    printf "%-36s %-6s %-12s %10.4f %10s %9s %11d %8s\n", d, f, tool, s, label, ratio, rss, rss_ratio
  }
  function memory(c, f, mv, other, name) {
    target[++nt] = sprintf("case %d %-5s peak memory morvaxel <= %-6s (%6d vs %6d kB):   %s", c, f, name, mv, other, ok(mv <= other))
  }
  END {
    printf "%-36s %-6s %-12s %10s %10s %9s %11s %8s\n", "case", "folder", "tool", "median s", "ratio", "", "max RSS kB", "RSS ratio"
    for (i = 1; i <= n; i++) {
      split(order[i], kf, SUBSEP); c = kf[1]; f = kf[2]; key = order[i]
      if (c == 4) {
        mv = t[key, "morvaxel"]; mc = t[key, "mcopy"]
        line(desc(c), f, "morvaxel", mv, "", "", m[key, "morvaxel"], "")
        line("", f, "mcopy", mc, "", "", m[key, "mcopy"], sprintf("%.2f", m[key, "morvaxel"] / m[key, "mcopy"]))
        printf "%-36s %-6s %-12s %10.5f\n", "  per diskette", f, "morvaxel", mv / disks
        printf "%-36s %-6s %-12s %10.5f\n", "  per diskette", f, "mcopy", mc / disks
        printf "%-36s %-6s %-12s %10s %9.2fx\n", "  mcopy / morvaxel", f, "", "", mc / mv
        if ((key, "floor") in t) {
          flr = t[key, "floor"]
          printf "%-36s %-6s %-12s %10.5f\n", "  per diskette", f, "floor", flr / disks
          printf "%-36s %-6s %-12s %10s %9.2fx\n", "  mcopy / floor", f, "", "", mc / flr
        }
        target[++nt] = sprintf("case 4 %-5s morvaxel >= 8x faster than mcopy per diskette:   %6.2fx  %s", f, mc / mv, ok(mc / mv >= 8))
        memory(c, f, m[key, "morvaxel"], m[key, "mcopy"], "mcopy")
        continue
      }
      if (c == 6) {
        a = t[key, "morvaxel-1x"]; b = t[key, "morvaxel-4x"]
        line(desc(c), f, "morvaxel-1x", a, "", "", m[key, "morvaxel-1x"], "")
        line("", f, "morvaxel-4x", b, "4x/1x", sprintf("%.3f", b / a), m[key, "morvaxel-4x"], "")
        target[++nt] = sprintf("case 6 %-5s 4x the data takes 4x the time (+-10%%):       %6.3f   %s", f, b / a / 4, ok(b / a / 4 >= 0.9 && b / a / 4 <= 1.1))
        continue
      }
      if (c == 7) {
        a = t[key, "morvaxel-few"]; b = t[key, "morvaxel-many"]
        line(desc(c), f, "morvaxel-few", a, "per piece", sprintf("%.6f", a / few), m[key, "morvaxel-few"], "")
        line("", f, "morvaxel-many", b, "per piece", sprintf("%.6f", b / many), m[key, "morvaxel-many"], "")
        target[++nt] = sprintf("case 7 %-5s per piece, %d pieces <= %d pieces:           %6.3f   %s", f, many, few, (b / many) / (a / few), ok(b / many <= a / few))
        continue
      }
      if (c == 8 || c == 9) {
        a = t[key, "morvaxel"]; b = t[key, "morvaxel-w"]
        line(desc(c), f, "morvaxel", a, "", "", m[key, "morvaxel"], "")
        line("", f, "morvaxel-w", b, "w/plain", sprintf("%.3f", b / a), m[key, "morvaxel-w"], sprintf("%.2f", m[key, "morvaxel-w"] / m[key, "morvaxel"]))
        # On disk the run with /w writes every piece out and reads it
        # from the disk, the one without leaves it in memory: a figure only.
        if (c == 8 || f == "tmpfs")
          target[++nt] = sprintf("case %d %-5s /w costs <= 2.00x the run without it:      %6.3f   %s", c, f, b / a, ok(b / a <= 2.0))
        continue
      }
      if (c == 11) {
        a = t[key, "morvaxel-m"]; b = t[key, "split-sum"]; p = t[key, "morvaxel"]
        line(desc(c), f, "morvaxel-m", a, "", "", m[key, "morvaxel-m"], "")
        line("", f, "split-sum", b, "m/split-sum", sprintf("%.3f", a / b), m[key, "split-sum"], sprintf("%.2f", m[key, "morvaxel-m"] / m[key, "split-sum"]))
        line("", f, "morvaxel", p, "m/plain", sprintf("%.3f", a / p), m[key, "morvaxel"], "")
        if ((key, "hash-rw") in t) {
          rw = t[key, "hash-rw"]; mp = t[key, "hash-map"]
          line("", f, "hash-rw", rw, "", "", m[key, "hash-rw"], "")
          line("", f, "hash-map", mp, "map/rw", sprintf("%.3f", mp / rw), m[key, "hash-map"], "")
        }
        target[++nt] = sprintf("case 11 %-5s split /m <= 0.50 x split + sha256sum:     %6.3f   %s", f, a / b, ok(a / b <= 0.50))
        continue
      }
      if (c == 12 || c == 13) {
        other = c == 12 ? "cat-sha256sum" : "cat"; want = c == 12 ? 0.50 : 1.00
        a = t[key, "morvaxel"]; b = t[key, other]
        line(desc(c), f, "morvaxel", a, "", "", m[key, "morvaxel"], "")
        line("", f, other, b, "mv/" other, sprintf("%.3f", a / b), m[key, other], "")
        target[++nt] = sprintf("case %d %-5s join <= %.2f x %-13s:            %6.3f   %s", c, f, want, other, a / b, ok(a / b <= want))
        continue
      }
      mv = t[key, "morvaxel"]; sp = t[key, "split"]; cp = t[key, "cp"]
      line(desc(c), f, "morvaxel", mv, "", "", m[key, "morvaxel"], "")
      line("", f, "split", sp, "mv/split", sprintf("%.3f", mv / sp), m[key, "split"], sprintf("%.2f", m[key, "morvaxel"] / m[key, "split"]))
      line("", f, "cp", cp, "mv/cp", sprintf("%.3f", mv / cp), m[key, "cp"], sprintf("%.2f", m[key, "morvaxel"] / m[key, "cp"]))
      if ((key, "floor") in t) {
        flr = t[key, "floor"]
        line("", f, "floor", flr, "floor/split", sprintf("%.3f", flr / sp), m[key, "floor"], "")
        printf "%-36s %-6s %-12s %10s %10s %9.3f\n", "", f, "", "", "mv/floor", mv / flr
      }
      want = split_target(c, f)
      if (want > 0)
        target[++nt] = sprintf("case %d %-5s morvaxel/split <= %.2f:                       %6.3f   %s", c, f, want, mv / sp, ok(mv / sp <= want))
      if (c == 10) {
        printf "%-36s %-6s %-12s %10s %10s\n", "  bytes of the pieces not shared", f, "morvaxel", cow_alone[f], "of " cow_total[f]
        target[++nt] = sprintf("case 10 %-5s the pieces share every block with the source: %s of %s bytes their own   %s", f, cow_alone[f], cow_total[f], ok(cow_total[f] > 0 && cow_alone[f] == 0))
      }
      if (c == 1 && f == "tmpfs")
        target[++nt] = sprintf("case 1 %-5s morvaxel/cp    <= 1.00:                       %6.3f   %s", f, mv / cp, ok(mv / cp <= 1.0))
      memory(c, f, m[key, "morvaxel"], m[key, "split"], "split")
    }
    print ""
    print "==== Targets ===="
    for (i = 1; i <= nt; i++) print target[i]
  }' "$results"
say ""
say "Raw results: $results (hyperfine JSON per round beside it)"
if [ "$recovery_case" = 1 ]; then
  say ""
  say "==== Case 14: recovery pieces (/p) beside par2, in tmpfs ===="
  BENCH_NO_BUILD=1 BENCH_RUNS=$runs bash "$bench_dir/recovery.sh"
fi
