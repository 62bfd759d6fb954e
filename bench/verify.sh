#!/usr/bin/env bash
# Checks the output of one MORVAXEL run in the benchmark, so that the timings
# are of a program that did its job.  Prints one line saying what was checked
# and exits non-zero on any mismatch.
#   verify.sh pieces SOURCE DIR NAME PIECE_SIZE        fixed-size hard disk pieces
#   verify.sh lines  SOURCE DIR NAME PIECE_SIZE        /b pieces (cut at line ends)
#   verify.sh listed SOURCE DIR NAME PIECE_SIZE        pieces and their checksum list (/m)
#   verify.sh images SOURCE DIR NAME                   diskette images disk###.img
#   verify.sh joined SOURCE DIR NAME                   a set joined back (/j) into DIR/NAME
set -euo pipefail
mode=$1 source=$2 dir=$3 name=$4 piece_size=${5:-0}
size=$(stat -c %s "$source")
fail() { echo "verify: $*" >&2; exit 1; }

case "$mode" in
  pieces|lines)
    mapfile -t pieces < <(find "$dir" -maxdepth 1 -name "$name.[0-9][0-9][0-9]" | sort)
    count=${#pieces[@]}
    [ "$count" -gt 0 ] || fail "no pieces $name.### in $dir"
    cat "${pieces[@]}" | cmp -s - "$source" || fail "the pieces joined differ from the source"
    for ((i = 0; i < count; i++)); do
      s=$(stat -c %s "${pieces[i]}")
      [ "$s" -le "$piece_size" ] || fail "${pieces[i]} has $s bytes, more than $piece_size"
    done
    if [ "$mode" = pieces ]; then
      # Every piece but the last is full; data ending on a piece boundary
      # gets one more, empty, piece.
      want=$((size / piece_size + 1))
      [ "$count" -eq "$want" ] || fail "$count pieces, expected $want"
      for ((i = 0; i < count - 1; i++)); do
        [ "$(stat -c %s "${pieces[i]}")" -eq "$piece_size" ] || fail "${pieces[i]} is not full"
      done
      echo "verified: $count pieces, joined equal to the source"
    else
      # A cut lies just before a line end, so every piece after the first
      # starts with CR or LF.
      for ((i = 1; i < count; i++)); do
        first=$(head -c 1 "${pieces[i]}" | od -An -tx1 | tr -d ' ')
        [ "$first" = 0a ] || [ "$first" = 0d ] || fail "${pieces[i]} does not start at a line end"
      done
      echo "verified: $count pieces at line ends, each <= $piece_size bytes, joined equal to the source"
    fi
    ;;
  images)
    mapfile -t images < <(find "$dir" -maxdepth 1 -name 'disk[0-9][0-9][0-9].img' | sort)
    count=${#images[@]}
    [ "$count" -gt 0 ] || fail "no images in $dir"
    want=$(((size + 1457663) / 1457664))
    [ "$count" -eq "$want" ] || fail "$count diskettes, expected $want"
    fsck.fat -n "${images[0]}" >/dev/null || fail "fsck.fat finds faults on ${images[0]}"
    fsck.fat -n "${images[count - 1]}" >/dev/null || fail "fsck.fat finds faults on ${images[count - 1]}"
    for ((i = 0; i < count; i++)); do
      mtype -i "${images[i]}" "::$name.$(printf %03d $((i + 1)))"
    done | cmp -s - "$source" || fail "the pieces read back with mtype differ from the source"
    echo "verified: $count diskette images, pieces read back with mtype equal to the source, fsck.fat clean"
    ;;
  listed)
    "$0" pieces "$source" "$dir" "$name" "$piece_size"
    list=$dir/$name.SUM
    [ -f "$list" ] || fail "no checksum list $list"
    (cd "$dir" && sha256sum -c --strict --quiet --ignore-missing "$name.SUM") ||
      fail "a piece does not match its line in $list"
    sum=$(sha256sum <"$source" | cut -c 1-64)
    grep -q "^$sum  $(basename "$source")"$'\r$' "$list" ||
      fail "$list does not hold the source's sum"
    echo "verified: $list checks every piece (sha256sum -c --strict) and holds the source's sum"
    ;;
  joined)
    cmp -s "$dir/$name" "$source" || fail "the joined file $dir/$name differs from the source"
    [ "$(find "$dir" -mindepth 1 | wc -l)" -eq 1 ] || fail "$dir holds more than the joined file"
    echo "verified: the set joined back equal to the source, nothing else left in the folder"
    ;;
  *) fail "unknown mode $mode" ;;
esac
