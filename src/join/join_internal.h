// What the join's own files share: the steps of a join, each in a file of
// its own.  Nothing outside src/join/ includes this file; the public face
// is join_set.h.
//
//   join_set.cpp      finding the set (open_set) and the order of a join
//   stops.cpp         how a join stops, and which failures mean "not there"
//   read_list.cpp     reading the checksum list, named or beside the pieces
//   late_list.cpp     a list found on a later diskette, taken on midway
//   outputs.cpp       the rebuilt files: their names, made before a read
//   open_piece.cpp    the path of a piece and opening it
//   read_piece.cpp    a piece's bytes into the rebuilt files, hashed
//   past_list.cpp     pieces past the listed ones: named, never read
//   unlisted_set.cpp  a folder set without a list: its pieces and gaps
//   folder_set.cpp    a set in a folder
//   recovery.cpp      a folder set checked and repaired by its recovery pieces
//   check_pieces.cpp  its data pieces checked, the first ones copied early
//   losses.cpp        what is lost of it: unreadable sectors, too many losses
//   rebuild.cpp       the lost bytes rebuilt into the store of rebuilt pieces
//   early_rebuild.cpp  lost pieces rebuilt while the check reads the others
//   diskette_set.cpp  a set on diskettes, asked for one by one
//   diskette_gather.cpp  diskettes out of order, lost ones, their repair
//   spool.cpp         what diskettes gave out of order, kept beside the files
//   cut_apart.cpp     the one file cut apart at the listed sizes
//   finish.cpp        the last checks, the sync and the names taken
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform_types.h"
#include "console/messages.h"
#include "join/join_set.h"

namespace morvaxel::join {

// The subject of the join's standard-error lines.
constexpr const char* kJoin = "join";

// A failure to open that says the file is not there (or no diskette is).
bool is_absent(int code);

// Stops the run with `id` (its "%s" naming `named`), the standard-error line
// naming `subject`: with `reason` when given, else with what the platform
// noted about the failure.
[[noreturn]] void stop(MessageId id, std::string_view named,
                       std::string_view subject, const char* reason = nullptr);

// "the list NAME.SUM may belong to another set of this name ...": what
// a stop says when the list and the pieces disagree from the first piece
// on, or in their sizes (a set split again without /m leaves the earlier
// set's list beside it).
std::string may_be_another_set(const JoinJob& job);

// stop() naming the piece in hand.
[[noreturn]] void stop_at_piece(const JoinJob& job, MessageId id,
                                const char* reason = nullptr);

// Reads the list at `path` into the job.  False when there is none there;
// a list that cannot be read, or is not in the form, stops the run.
bool read_list(JoinJob& job, std::string_view path);

// Looks for the list beside the pieces.
bool find_list_beside(JoinJob& job);

// A list found on a later diskette, once pieces were read into one file:
// the pieces read so far must be the list's, and the one file takes the
// listed name, or is cut apart at the end.
// With `say`, standard output says that the list was found.
void adopt_late_list(JoinJob& job, bool say = true);

// The name of rebuilt file `index`: the listed one, or /t:, or the set's
// base where there is no list.
std::string_view output_name(const JoinJob& job, int index);

// Sets the path of output `index` and stops the run when a file of that
// name is there already: it is never replaced.
void name_output(JoinJob& job, int index);

// /t: names one file: a set of several sources cannot take it.
void check_file_name(const JoinJob& job);

// Stops the run with the write stop, before another byte is written, when
// the file system of the rebuilt files has fewer than `need` bytes free.
void check_room(const JoinJob& job, std::uint64_t need);

// Creates output `index`, unnamed, at the path it was given, and begins
// its hash.
void create_output(JoinJob& job, int index);

// Makes the rebuilt files before a piece is read: one per listed source,
// or one for the whole set where no list is known yet.
void prepare_outputs(JoinJob& job);

// The bytes of the list's sources that are not taken as rebuilt.
std::uint64_t bytes_to_make(const JoinJob& job);

// The bytes of all the list's sources.
std::uint64_t listed_total(const ChecksumList& list);

// Sets the piece in hand to piece `number` of the set.
void set_piece_path(JoinJob& job, int number);

// Stops the run when the open `piece` is one of the files this join
// writes, under another name, or lies on a file system held in one.
void check_not_output(const JoinJob& job, FileHandle piece);

// Opens piece `number` where it should be; false when it is not there.
bool open_piece(JoinJob& job, int number, FileHandle* piece);

// Reads the open piece into the rebuilt files and closes it; with
// `hashing` hashes it and them and checks it against the list.  False for
// a piece on a diskette that is not the one the list gives: the rebuilt
// files are set back to where they stood before it, for another diskette
// that holds the piece.
bool join_open_piece(JoinJob& job, FileHandle piece, bool hashing);

// Says that the piece in hand, read from a diskette, is not the listed one
// (its SHA-256 is the one read last).  Without a terminal the same piece
// refused twice in a row (`refused`, the SHA-256 refused last, is the same)
// ends the join as Esc does.
void refuse_piece(JoinJob& job, Sha256Hex& refused);

// The late list refuses piece `index` + 1, read before it: the one
// rebuilt file is set back to where it stood before that piece, and the
// piece is to be read again, with those after it (job.read_again).
// Without the marks of a diskette set the join stops.
void read_again_from(JoinJob& job, int index);

// Runs of piece numbers, each from `first` to `second`.
using PieceRuns = std::vector<std::pair<int, int>>;

// Marks in `there` (MAX_PIECES_PER_SET + 1 entries) the numbers of the
// set's pieces that one search of their folder finds: a link among them,
// even one that leads nowhere.
void search_folder_pieces(JoinJob& job, bool* there);

// The numbers from `from` on that `marked` holds, in runs.
PieceRuns runs_from(const bool* marked, int from);

// The pieces of `runs` by name: "BIG.004 to BIG.007, BIG.009".
std::string runs_text(JoinJob& job, const PieceRuns& runs);

// A folder set without a list: every piece from the first to the last
// there, each with its size as it stands before a byte is read (the most
// the join reads of it).  A gap stops the run; a piece that looks left
// from another set is named on standard error.  Returns the number of
// pieces.
int find_unlisted_pieces(JoinJob& job);

// Names the pieces that follow the listed ones, and leaves them out: with
// `whole_folder` every one in the folder, else the next one.
void look_past_list(JoinJob& job, bool whole_folder);

// Reads piece `number`, `size` bytes at `at` of `store`, into the rebuilt
// files as join_open_piece reads a piece (with `show`, saying so); false,
// with its bytes taken out again, for one that is not the listed one.
bool join_stored_piece(JoinJob& job, int number, FileHandle store,
                       std::uint64_t at, std::uint64_t size, bool show);

// Reads rebuilt piece `number` from the job's store of rebuilt pieces into
// the rebuilt files, as join_open_piece reads a piece, checked against the
// list.
void join_rebuilt_piece(JoinJob& job, int number);

// True when files named as the set's recovery pieces lie beside a folder
// set's pieces.
bool has_recovery_pieces(JoinJob& job);

// A folder set with recovery pieces: every file of the set is read and
// checked; the list is taken from the recovery pieces' geometry where it is
// lost or bad; a group with more lost or bad pieces than usable recovery
// pieces stops the run before a byte is written, naming them; the lost
// pieces of the others are rebuilt into `job.rebuilt_store`.  Nothing without
// recovery pieces.
void repair_folder_set(JoinJob& job);

void join_folder(JoinJob& job);
void join_diskettes(JoinJob& job);

// Cuts the one file the pieces went into apart at the listed sizes.
void cut_apart(JoinJob& job);

// The checks once every piece is read, the sync, and the names taken.
void finish(JoinJob& job);

}  // namespace morvaxel::join
