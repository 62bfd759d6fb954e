/*
 * Writes the text of a POSIX shell script that joins the pieces of a kit's sets and cuts the
 * sources out of them again. kit_shell_text puts the fixed helper functions first, then the checks
 * of all sets from add_checks, one test of their outcome, and only then the joins from add_join,
 * so no temporary file is made while a piece of any set is wanting. The generated lines work
 * through the helpers and share shell variables with them, above all bad, t and rescue. The two
 * functions that put a set's recovery pieces into words serve the batch kit as well.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "set/recovery_format.h"
#include "set/restore_kit.h"
#include "set/set_names.h"

namespace morvaxel {
namespace {

// The script's fixed part: its helpers.  Every name it is handed is a file
// of the folder it runs in, used as ./NAME so that no name reads as an
// option; its temporary files are .JOIN<pid>.<n>, made with noclobber so
// that none is ever a file that was there.
constexpr std::string_view kHead =
    R"KIT(#!/bin/sh
# Restore kit written by MORVAXEL: joins the pieces of the sets below back
# into their sources, with a POSIX shell and its utilities only.  Put every
# piece in one folder, go there and run:  sh JOIN.SH
#
# Each piece must be there with its size.  The pieces are joined under a
# temporary name, the sources cut apart at their sizes and checked against
# their SHA-256 (with sha256sum, or shasum -a 256, where there is one), and
# only then given their names, never over a file that is there.  A stop
# names what is wrong, leaves nothing behind and ends with status 1.
LC_ALL=C
export LC_ALL
bad=0
temps=
say() { printf 'JOIN.SH: %s\n' "$*" >&2; }
drop() { for t in $temps; do rm -f "./$t"; done; temps=; }
trap drop 0
trap 'drop; trap - 0; exit 129' HUP
trap 'drop; trap - 0; exit 130' INT
trap 'drop; trap - 0; exit 143' TERM
stop() { say "$*"; drop; exit 1; }
size_of() { n=$(wc -c <"./$1") && n=$(($n + 0)); }
# piece NAME SIZE: the piece must be here, a file of SIZE bytes.
piece() {
  if [ ! -f "./$1" ]; then
    say "$1 is missing"; bad=1
  elif ! size_of "$1"; then
    say "$1 cannot be read"; bad=1
  elif [ "$n" -lt "$2" ]; then
    say "$1 is short: $n bytes of $2"; bad=1
  elif [ "$n" -gt "$2" ]; then
    say "$1 is too long: $n bytes, not $2"; bad=1
  fi
}
# extra NAME COUNT: a piece past the set's last, left by an earlier run.
extra() {
  if [ -e "./$1" ]; then
    say "$1 is no piece of this set (it has $2): left alone"
  fi
}
# free NAME: nothing may stand at a name the kit is to give.
free() {
  if [ -e "./$1" ] || [ -h "./$1" ]; then
    say "$1 is here already: move it away first"; bad=1
  fi
}
# newtemp: t becomes the name of a new, empty file of this folder.  A name
# something stands at is passed by before the file is made (noclobber still
# opens a device or a FIFO, and so a link to one), and one that is then not
# a plain file of its own is left as it is.
newtemp() {
  i=0
  while :; do
    t=.JOIN$$.$i
    if [ ! -e "./$t" ] && [ ! -h "./$t" ] &&
      (set -C; : >"./$t") 2>/dev/null &&
      [ -f "./$t" ] && [ ! -h "./$t" ]; then
      temps="$temps $t"; return 0
    fi
    [ -e "./$t" ] || [ -h "./$t" ] || stop "no file can be made in this folder"
    i=$((i + 1))
  done
}
# part FILE BLOCK OFFSET BYTES: BYTES bytes of FILE from OFFSET, both
# multiples of BLOCK, to standard output.
part() {
  [ "$4" -gt 0 ] || return 0
  dd if="./$1" bs="$2" skip=$(($3 / $2)) count=$(($4 / $2)) 2>/dev/null
}
# range FILE OFFSET BYTES: those bytes to standard output, read in blocks
# as large as their place allows (dd bs=1 alone would take hours).
range() {
  o=$2; r=$3; u=1
  for b in 16 512 65536 1048576; do
    k=$(((b - o % b) % b))
    [ "$k" -le "$r" ] || break
    part "$1" "$u" "$o" "$k" || return 1
    o=$((o + k)); r=$((r - k)); u=$b
  done
  for b in 1048576 65536 512 16 1; do
    [ "$b" -le "$u" ] || continue
    k=$((r / b * b))
    part "$1" "$b" "$o" "$k" || return 1
    o=$((o + k)); r=$((r - k))
  done
}
hashes=
if command -v sha256sum >/dev/null 2>&1; then
  hashes=sha256sum
elif command -v shasum >/dev/null 2>&1; then
  hashes='shasum -a 256'
fi
# check FILE NAME SIZE HASH: the file is the source NAME.
check() {
  size_of "$1" || stop "$2: the rebuilt file cannot be read"
  [ "$n" -eq "$3" ] || stop "$2: $n bytes rebuilt, not $3"
  if [ -z "$hashes" ]; then
    echo "$2: $3 bytes (no sha256sum here: its SHA-256 is not checked)"
    return 0
  fi
  h=$($hashes <"./$1") || stop "$2: its SHA-256 cannot be taken"
  h=${h%% *}
  [ "$h" = "$4" ] || stop "$2: its SHA-256 is not the one listed"
  echo "$2: $3 bytes, SHA-256 checked"
}
# name FILE NAME: the temporary file takes its name, over nothing.
name() {
  if ln "./$1" "./$2" 2>/dev/null; then
    rm -f "./$1"
  elif [ -e "./$2" ] || [ -h "./$2" ]; then
    say "$2 came here meanwhile: left as it is"; return 1
  else
    mv "./$1" "./$2" || return 1
  fi
}
)KIT";

// A kit of sets with recovery pieces: a stop on a set's pieces says too
// that the program's own join can rebuild them.  `rescue` holds that
// line while a set's pieces are read.
constexpr std::string_view kRescueHead =
    R"KIT(rescue=
stop() {
  say "$*"; [ -z "$rescue" ] || say "$rescue"; drop; exit 1
}
)KIT";

// `text` as one word of the shell, in single quotes.
std::string quoted(std::string_view text) {
  // Within single quotes the shell takes each character as it is, except the quote itself, which
  // has to close the word, stand escaped and open it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Unlike the batch kit's names these keep the case of the base, as file names here may differ by
// case alone. The number must be at most 999.
std::string piece_name(const KitSet& set, int number) {
  std::string name(set.base.view());
  name += '.';
  name += static_cast<char>('0' + number / 100);
  name += static_cast<char>('0' + number / 10 % 10);
  name += static_cast<char>('0' + number % 10);
  return name;
}

// The line that the stops on set number `s`'s pieces add, in $r`s`.
std::string rescue_of(int s) { return "r" + std::to_string(s + 1); }

void add_checks(std::string& out, const KitSet& set, int s) {
  const std::string base(set.base.view());
  out += "\n# Set " + base + ": " + std::to_string(set.piece_count) +
         (set.piece_count == 1 ? " piece, " : " pieces, ") +
         std::to_string(set.source_count) + " source" +
         (set.source_count == 1 ? "" : "s") + ".\n";
  // For a set with recovery pieces, bad is put aside in was and started at 0, so that it tells of
  // this set's pieces alone.
  const bool rescue = set.recovery_count > 0;
  if (rescue) {
    out += rescue_of(s) + "=" +
           quoted("set " + base + " has " + kit_recovery_names(set, base) +
                  (set.recovery_count == 1 ? ": with it here, morvaxel "
                                           : ": with them here, morvaxel ") +
                  base + std::string(kListExtension) + " /j can rebuild " +
                  kit_recovery_reach(set)) +
           "\nwas=$bad; bad=0\n";
  }
  // The piece helper only notes a fault in bad and goes on, so one run reports what is wrong with
  // all pieces of all sets.
  for (int n = 1; n <= set.piece_count; ++n) {
    out += "piece " + quoted(piece_name(set, n)) + ' ' +
           std::to_string(set.piece_size[n - 1]) + '\n';
  }
  // Looks one number past the set's end and only warns. A full set has no next piece: the number
  // would no longer fit the three digits of piece_name.
  if (set.piece_count < MAX_PIECES_PER_SET) {
    out += "extra " + quoted(piece_name(set, set.piece_count + 1)) + ' ' +
           std::to_string(set.piece_count) + '\n';
  }
  if (rescue) {
    // Says the rescue line when one of this set's pieces failed, then brings back an earlier set's
    // failure. With was=1 and sound pieces here, bad goes 0, no line is said, and bad becomes 1
    // again.
    out += "[ \"$bad\" = 0 ] || say \"$" + rescue_of(s) +
           "\"\n[ \"$was\" = 0 ] || bad=1\n";
  }
  // Checked after the rescue line is settled, because a name already taken is nothing that
  // recovery pieces could mend.
  for (int i = 0; i < set.source_count; ++i) {
    out += "free " + quoted(set.sources[i].name.view()) + '\n';
  }
}

// The join of one set: the pieces into one temporary file, the sources cut
// out of it into temporary files of their own (a set of one source is that
// file), every one checked, and then all named.
void add_join(std::string& out, const KitSet& set, int s) {
  // Both are empty for a set without recovery pieces, as stop then needs no rescue. Otherwise the
  // hint is on while the pieces are read and the sources checked, where a bad piece may be the
  // cause, and off while sources are cut out and named.
  const bool rescue = set.recovery_count > 0;
  const std::string on = rescue ? "rescue=$" + rescue_of(s) + "\n" : "";
  const std::string off = rescue ? "rescue=\n" : "";
  out += "\n# Set " + std::string(set.base.view()) + ".\n";
  // newtemp leaves its result in t and the next call overwrites it, so the name is saved at once.
  out += "newtemp; all=$t\n" + on;
  // The pieces on lines of their own, so that no line is very long.
  out += "cat";
  for (int n = 1; n <= set.piece_count; ++n) {
    // Starts a continued line before pieces 1, 9, 17 and so on, which puts eight names on each.
    out += (n % 8 == 1 ? " \\\n  " : " ");
    out += "./" + quoted(piece_name(set, n));
  }
  out += " >\"./$all\" || stop " +
         quoted("the pieces of " + std::string(set.base.view()) +
                " cannot be joined") +
         '\n';
  // The joined file of a single source is already that source, so no second copy has to fit on the
  // disk.
  if (set.source_count == 1) {
    out += "s1=$all\n";
  } else {
    out += off;
    // Sources lie in the joined file end to end in list order. Sizes of 100 and 50 give the ranges
    // 0 100 and 100 50. An empty source gets a range of 0 bytes, which leaves its temporary file
    // empty.
    std::uint64_t offset = 0;
    for (int i = 0; i < set.source_count; ++i) {
      // In this loop s is the source and hides the set's number, which is why the rescue lines
      // were made before it.
      const ListedSource& s = set.sources[i];
      std::string number = std::to_string(i + 1);
      out += "newtemp; s" + number + "=$t\n";
      out += "range \"$all\" " + std::to_string(offset) + ' ' +
             std::to_string(s.size) + " >\"./$s" + number + "\" || stop " +
             quoted(std::string(s.name.view()) + " cannot be cut out") + '\n';
      offset += s.size;
    }
    // Goes as soon as the last source is cut out, which frees its room before the hashes are
    // taken.
    out += "rm -f \"./$all\"\n" + on;
  }
  for (int i = 0; i < set.source_count; ++i) {
    const ListedSource& source = set.sources[i];
    // The hash is taken by its 64 characters, not up to an end mark. The check helper compares it
    // as text with what the hash tool prints, so it has to be in lower case.
    out += "check \"$s" + std::to_string(i + 1) + "\" " +
           quoted(source.name.view()) + ' ' + std::to_string(source.size) +
           ' ' + std::string(source.hash, 64) + '\n';
  }
  out += off;
  // Named only when every source of the set is sound; a name refused
  // takes back the names given before it.
  std::string given;
  // For sources a, b and c, a refusal at c removes a and b before it stops, while one at a removes
  // nothing. Only names given in this set are in the list, so files of sets joined earlier stay.
  for (int i = 0; i < set.source_count; ++i) {
    const std::string name = quoted(set.sources[i].name.view());
    // The braces keep stop in the script's own shell, so its exit ends the run; the blank after {
    // and the ; before } are needed for the shell to see them as a group.
    out +=
        "name \"$s" + std::to_string(i + 1) + "\" " + name + " || {" + given +
        " stop " +
        quoted("nothing of set " + std::string(set.base.view()) + " is named") +
        "; }\n";
    given += " rm -f ./" + name + ';';
  }
}

}  // namespace

// Expects at least one recovery piece, which both callers test first. The base is handed in
// because the batch kit shows it in upper case. For a base A: 1 gives A.R01, 2 gives A.R01 and
// A.R02, 5 gives A.R01 to A.R05.
std::string kit_recovery_names(const KitSet& set, std::string_view base) {
  auto name = [&](int number) {
    SetExtension extension;
    recovery_extension(number, extension);
    return std::string(base) + std::string(extension.view());
  };
  const int count = set.recovery_count;
  std::string out = std::to_string(count);
  out += count == 1 ? " recovery piece, " : " recovery pieces, ";
  out += name(1);
  if (count > 1) out += (count == 2 ? " and " : " to ") + name(count);
  return out;
}

std::string kit_recovery_reach(const KitSet& set) {
  std::string out = "up to " + std::to_string(set.recovery_per_group) +
                    (set.recovery_per_group == 1 ? " lost or bad piece"
                                                 : " lost or bad pieces");
  // More recovery pieces than one group has means that there are several groups, and the limit
  // then holds for each by itself: 6 pieces at 2 a group can make up for 2 losses in each, not for
  // any 6.
  if (set.recovery_count > set.recovery_per_group) {
    out += " in each group of " +
           std::to_string(group_width(set.recovery_per_group));
  }
  return out;
}

std::string kit_shell_text(const KitSets& kit) {
  std::string out(kHead);
  bool rescue = false;
  for (int s = 0; s < kit.count; ++s) {
    rescue = rescue || kit.sets[s].recovery_count > 0;
  }
  // The shell uses the latest definition of a function, so this has to follow the fixed head,
  // whose plain stop it replaces, and come before the first generated call.
  if (rescue) out += kRescueHead;
  for (int s = 0; s < kit.count; ++s) add_checks(out, kit.sets[s], s);
  // The single gate between checks and joins. Rescue lines were already said set by set, and
  // rescue is still empty here, so stop does not repeat one.
  out += "[ \"$bad\" = 0 ] || stop 'nothing is joined'\n";
  for (int s = 0; s < kit.count; ++s) add_join(out, kit.sets[s], s);
  out += "\necho 'Every source is rebuilt.'\n";
  return out;
}

}  // namespace morvaxel
