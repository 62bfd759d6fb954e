// The restore kit (/k): two scripts written beside a set's checksum list
// that join the set back where MORVAXEL is not installed.
//
//   JOIN.SH   for any POSIX shell (sh JOIN.SH in the folder that holds the
//             pieces): checks every piece and its size, joins them under a
//             temporary name, cuts the sources apart at their sizes, checks
//             their SHA-256 where sha256sum or shasum is at hand, and only
//             then names them, never over a file that is there.
//   JOIN.BAT  for COMMAND.COM of DOS 3.3 and later: copies each piece off
//             its diskette (or takes the pieces in the current folder),
//             checks that each is there, and joins them with COPY /B in
//             lines short enough for DOS.  A set of several sources comes
//             out as one file of their bytes in turn, under the set's base,
//             as DOS cannot cut a file apart.
//
// A kit holds every set of the run that is finished so far, in the order
// they were made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "set/checksum_list_format.h"

namespace morvaxel {

constexpr std::string_view kKitShellName = "JOIN.SH";
constexpr std::string_view kKitBatchName = "JOIN.BAT";
// What the second line of either kit holds, and what tells a kit that an
// earlier run wrote from a file of the user's that bears its name.
constexpr std::string_view kKitMark = "Restore kit written by MORVAXEL";

// The longest line COMMAND.COM reads from a batch file.
constexpr std::size_t kDosLineLimit = 127;

// One finished set as the kit sees it.
struct KitSet {
  BoundedText<kListNameWidth> base;  // "BIG": the pieces are BIG.001 ...
  int piece_count = 0;
  std::uint32_t piece_size[MAX_PIECES_PER_SET] = {};
  int source_count = 0;
  ListedSource sources[kMaxSources];
  // With /p: the recovery pieces of each group, and of the whole set
  // (BASE.R01 ...); 0 and 0 for a set without them.
  int recovery_per_group = 0;
  int recovery_count = 0;
};

// The sets a kit holds, and where their pieces were written.
struct KitSets {
  KitSet sets[kMaxSources];
  int count = 0;
  // The diskette drive ('A' or 'B') that held the pieces; 0 for a hard
  // disk, where the pieces lie beside the kit.
  char diskette_drive = 0;
};

// For a set with recovery pieces whose pieces are `base`.001 ...: "2
// recovery pieces, BIG.R01 and BIG.R02".
std::string kit_recovery_names(const KitSet& set, std::string_view base);
// What the program's own join can rebuild from them: "up to 2 lost or bad
// pieces" (" in each group of 253" for a set of more groups).
std::string kit_recovery_reach(const KitSet& set);

// The text of JOIN.SH for `kit` (lines end in LF).
std::string kit_shell_text(const KitSets& kit);

// The text of JOIN.BAT for `kit` (lines end in CR LF, none longer than
// kDosLineLimit).
std::string kit_batch_text(const KitSets& kit);

// True for a name DOS can take as it is: a base of 1 to 8 characters and
// an extension of at most 3, of letters, digits and the marks DOS allows
// (no % either, which a batch file would read as a variable), and no
// device name (CON, NUL, LPT1 ...).
bool is_dos_name(std::string_view name);

}  // namespace morvaxel
