// The checksum list (BASE.SUM): the proof a set carries of what its pieces
// and sources hold.  The split writes it (/m) and the join reads it (/j);
// its lines, its writer and its reader are here together.
//
// The list is a text of lines that end in CR LF (the reader takes LF alone
// too, as an editor may leave it):
//
//   # MORVAXEL checksum list of set BIG, morvaxel 1.10
//   # pieces: 3
//   # source: 5000000 big.dat
//   <64 hex digits>  BIG.001
//   <64 hex digits>  BIG.002
//   <64 hex digits>  BIG.003
//   <64 hex digits>  big.dat
//
// that is: the set's base and the writing program's version; the number of
// pieces; one "# source:" line per source in order, with its size in bytes
// and its name as it stands on its medium; then one SHA-256 line per piece
// in number order and one per source, as sha256sum writes them (so that
// sha256sum -c checks a set in place).  A list comes from outside, so the
// reader trusts nothing in it: every line must be in this form, a name must
// be a plain file name, and the counts and sizes must be within what a set
// can hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bounded_text.h"
#include "job/split_job.h"

namespace morvaxel {

// The lines' leads, and the words between the set's base and the version.
constexpr std::string_view kListHeadLead = "# MORVAXEL checksum list of set ";
constexpr std::string_view kListHeadVersion = ", morvaxel ";
constexpr std::string_view kListPiecesLead = "# pieces: ";
constexpr std::string_view kListSourceLead = "# source: ";

// The longest list a set can have, with room to spare: 999 piece lines, four
// sources and the head, every name at its longest.
constexpr std::size_t kMaxListBytes = 1u << 20;
// A name of a source or of the set's base: what one folder entry can hold.
constexpr std::size_t kListNameWidth = 256;
// 64 hexadecimal digits, lower case, and a terminator.
constexpr std::size_t kHashTextWidth = 65;

struct ListedSource {
  BoundedText<kListNameWidth> name;
  std::uint64_t size = 0;
  char hash[kHashTextWidth] = {};
};

struct ChecksumList {
  BoundedText<kListNameWidth> base;  // the set's base, "BIG"
  int piece_count = 0;
  int source_count = 0;
  ListedSource sources[kMaxSources];
  char piece_hash[MAX_PIECES_PER_SET][kHashTextWidth] = {};
};

// Where a list is not in the form: the line (1 for the first) and what is
// wrong with it.
struct ChecksumListError {
  int line = 0;
  const char* reason = nullptr;
};

// True when `text` is UTF-8 throughout (no stray or cut sequence, no
// overlong form, no surrogate) and holds no control character: none of
// C0 (bytes 00 to 1F), DEL, or C1 (U+0080 to U+009F, bytes C2 80 to
// C2 9F), which a terminal takes as commands.
bool is_control_free_utf8(std::string_view text);

// A name the writer can put in a line as it is: not empty, UTF-8 without a
// control character, and without a backslash or a colon (the hash tools
// would write a backslash in an escaped form, a control character would
// not survive TYPE on the other side, a colon reads as a drive, and the
// reader takes no other name).
bool is_listable_name(std::string_view name);

// A name the reader takes for a file in any folder: not empty, at most 255
// bytes, not "." or "..", UTF-8 without a control character, and without a
// folder separator or a drive sign.
bool is_plain_name(std::string_view name);

// The text of `list`, in the form above, with this program's version.  Its
// names are to be listable; the piece lines name BASE.001 and on.
std::string checksum_list_text(const ChecksumList& list);

// Reads `text` into `list`.  False, with `error` saying where and why, for
// anything that is not a list in the form above; `list` is then not to be
// used.
bool read_checksum_list(std::string_view text, ChecksumList& list,
                        ChecksumListError& error);

}  // namespace morvaxel
