#!/usr/bin/env bash
# The comparison route for diskette series: for every piece in PIECES_DIR
# (NAME.001, NAME.002, ...) make a fresh 1.44 MB FAT12 image with mkfs.fat
# and copy the piece onto it with mcopy, one image per piece, in OUT_DIR.
# Usage: mcopy_series.sh PIECES_DIR OUT_DIR
set -euo pipefail
pieces_dir=$1
out_dir=$2
n=0
for piece in "$pieces_dir"/*.[0-9][0-9][0-9]; do
  n=$((n + 1))
  image=$(printf '%s/disk%03d.img' "$out_dir" "$n")
  mkfs.fat -C "$image" 1440 >/dev/null
  mcopy -i "$image" "$piece" ::
done
[ "$n" -gt 0 ] || { echo "mcopy_series.sh: no pieces in $pieces_dir" >&2; exit 1; }
