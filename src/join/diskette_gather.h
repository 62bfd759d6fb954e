// A diskette join that takes the diskettes as they come: what a diskette
// holds of the set beside the piece asked for (later pieces, recovery
// pieces) goes into an unnamed spool in the folder of the rebuilt files,
// to be joined from there when its turn comes; lost diskettes are rebuilt
// from the recovery pieces once enough have come.  No diskette is read
// twice: a rebuild reads only the rebuilt files and the spool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "join/recovery_repair.h"

namespace morvaxel::join {

// A piece taken into the spool: bytes `at` to `at + size` of it, with the
// ranges its diskette could not read (zeros in the spool).
struct SpooledPiece {
  bool there = false;
  bool checked = false;  // its SHA-256 is the list's
  // Standard output said it as it came; one taken before the set's pieces
  // were known (it may be an earlier set's) is said when it is joined.
  bool said = false;
  std::uint64_t at = 0;
  std::uint64_t size = 0;
  std::vector<ByteRange> unreadable;
  // What the last copy taken was (its SHA-256, size and unreadable
  // ranges): the same copy again, from a diskette given twice, is nothing
  // new.
  std::string copy;
};

struct Gathered {
  FileHandle spool = kNoFile;
  std::uint64_t spool_end = 0;
  std::vector<SpooledPiece> pieces;  // by number - 1
  // Why a piece is lost (a copy refused, its diskette given up), by
  // number - 1; empty while it may still come.
  std::vector<std::string> lost;
  // Where a piece read into the rebuilt files begins in them, by number - 1.
  std::vector<std::uint64_t> start;
  std::vector<bool> recovery_lost;  // by recovery number
  // The last copy taken of each recovery piece, as SpooledPiece::copy.
  std::vector<std::string> recovery_copy;
  Repair repair;  // found: the recovery pieces taken
  // Something was taken out of order or lost: the prompts then name on
  // standard error all that is still needed.
  bool out_of_order = false;
  bool looked = false;  // the diskette in the drive now was looked through
  bool unusable_noted = false;
  // A list that could not be read or is not in the form: the stop it calls
  // for, kept for the end unless the recovery pieces' geometry takes its
  // place.
  bool bad_list = false;
  MessageId bad_list_id = MSG_ERR_JOIN_LIST;
  std::string bad_list_subject;
  std::string bad_list_why;
};

// What a prompt asks for: data piece or recovery piece `number`; 0 for
// nothing more.
struct Asked {
  bool recovery = false;
  int number = 0;
};

Gathered& gathered(JoinJob& job);

// The spool (spool.cpp): made at its first use, written at `at`.
void open_spool(JoinJob& job, Gathered& g);
void write_spool(JoinJob& job, Gathered& g, std::uint64_t at,
                 const unsigned char* bytes, std::uint32_t count);

// The most bytes the set's data piece `number` (a recovery piece with
// `recovery`) can hold: the size the recovery pieces' geometry gives a data
// piece, else all the sources' bytes (with a recovery piece's geometry and
// trailer), else the most a diskette holds.
std::uint64_t most_bytes(const JoinJob& job, bool recovery, int number);

enum class Spooled { kTaken, kNotOpened, kTooLong };

// Copies the file at `path` into the spool, a failed read tried again a
// sector at a time; its place there, its SHA-256 and what stayed
// unreadable.  A file that cannot be opened, or that holds more than
// `most` bytes, is not copied.
Spooled spool_file(JoinJob& job, const JoinPath& path, std::uint64_t most,
                   SpooledPiece& into, Sha256Hex& digest);

// A usable recovery piece of the set was taken: the set's geometry is
// known, and a lost diskette can be given up.
bool geometry_known(const JoinJob& job);

// Takes what the diskette in the drive holds of the set but piece `skip`
// (0: none): recovery pieces, and data pieces not read yet.  True when a
// piece or a recovery piece was taken.
bool gather_diskette(JoinJob& job, int skip);

// Joins piece `number` from the store of rebuilt pieces or from the
// spool; false when it is in neither, or its spooled copy is refused.
bool take_gathered(JoinJob& job, int number);

// Piece `number` is lost: a copy was refused, or its diskette given up.
void mark_lost(JoinJob& job, int number, const std::string& why);

// The lowest piece still needed from `number` on, else a recovery piece
// that a group is short of; number 0 when nothing more can help.
Asked lowest_needed(JoinJob& job, int number);

// The path of what `asked` names, on the drive.
void asked_path(JoinJob& job, const Asked& asked, JoinPath& path);

// What the user gave up at its prompt (Esc) is lost.
void mark_asked_lost(JoinJob& job, const Asked& asked);

// Names on standard error, in one line, all that is still needed, once
// the join has gone out of order, where that is more than `asked`, the
// path the prompt names.
void note_still_needed(JoinJob& job, int number, std::string_view asked);

// No more diskettes come: every piece not had is lost.
void mark_rest_lost(JoinJob& job, const char* why);

// Where enough has come to rebuild every piece not had, rebuilds them
// into the store (true).  With `final`, no more will come: a set beyond
// repair stops the run, naming what is lost.
bool repair_if_ready(JoinJob& job, bool final);

// Before the one rebuilt file is cut back to piece `index` + 1, the pieces
// read into it after that one go into the spool.
void spool_read_after(JoinJob& job, int index);

// The piece in hand (the next one of the rebuilt files) failed a read
// after `taken` of its bytes went into the rebuilt files from byte
// `joined_at` on: those are copied into the spool, the rest read from
// `file` around its bad sectors (job.salvaged).
void salvage_piece(JoinJob& job, FileHandle file, std::uint64_t joined_at,
                   std::uint64_t taken);

// A list that names the set's sources as the recovery pieces' geometry
// does, but is not the list it records, is damaged: once every group's
// geometry has come, it takes the list's place (late_list.cpp).
void replace_damaged_list(JoinJob& job);

// The recovery pieces' geometry gives piece `number` the SHA-256 `digest`
// (late_list.cpp).
bool as_geometry_gives(const JoinJob& job, int number, const Sha256Hex& digest);

// Stops with what a bad list called for, when one was found and nothing
// took its place.
void stop_for_bad_list(JoinJob& job);

// Names on standard error the pieces of the spool that the join, ending,
// did not take: past the set's end, they are an earlier set's.
void note_left_in_spool(JoinJob& job);

// Where only part of piece `number` could be read and no recovery piece
// came, the join ends as a failed read ends it: it stops naming the piece
// and its unreadable bytes.
void stop_if_unreadable(JoinJob& job, int number);

}  // namespace morvaxel::join
