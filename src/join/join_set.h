// Joining a set back into its sources (/j): the pieces are read in number
// order from their folder or from the diskettes in their drive, checked
// against the set's checksum list where there is one, and the sources are
// rebuilt in new files that get their names only once every check passed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bounded_text.h"
#include "base/sha256.h"
#include "job/split_job.h"
#include "set/checksum_list_format.h"

namespace morvaxel {

namespace join {
struct Gathered;
struct HashPool;
}  // namespace join

// A path of a piece, the list or a rebuilt file: a folder of up to 255
// characters and a name of up to 255.
using JoinPath = BoundedText<2 * kSourceNameWidth + 8>;

constexpr std::uint64_t kNotRebuilt = ~std::uint64_t{0};
constexpr std::uint64_t kWholePiece = ~std::uint64_t{0};

// Bytes read from a piece at a time.
constexpr std::uint32_t kJoinBufferSize = 1u << 20;

struct JoinOutput {
  JoinPath path;  // where the rebuilt file goes
  FileHandle handle = kNoFile;
  std::uint64_t size = 0;  // what the list says it holds
  std::uint8_t sized = 0;  // `size` is known
  std::uint64_t written = 0;
  Sha256 hash;
  // A file at its name holds the listed size and SHA-256 already (a join
  // stopped between naming two files): it is taken as rebuilt, and the
  // bytes meant for it are hashed, never written.
  std::uint8_t kept = 0;
};

// What the one rebuilt file held before a piece read ahead of the list.
struct JoinMark {
  std::uint64_t written = 0;
  Sha256 hash;
  int image = 0;  // of a series, that the piece was read from
};

// A piece rebuilt from the recovery pieces: where it lies in the join's
// store of rebuilt pieces, or in memory (`bytes`), and its size.
struct RebuiltPiece {
  std::uint64_t at = kNotRebuilt;
  std::uint64_t size = 0;
  const unsigned char* bytes = nullptr;
};

struct JoinJob {
  JoinJob() = default;
  JoinJob(const JoinJob&) = delete;
  JoinJob& operator=(const JoinJob&) = delete;

  // From the command line.
  SourceName first;                         // the list or the first piece
  PathText out_folder;                      // "C:\WORK\", with the separator
  BoundedText<kTargetNameWidth> file_name;  // /t:, empty when not given

  // Where the pieces are: FIRST's folder as typed ("A:", "C:\SET\", ""),
  // the set's base, and whether they come on diskettes.
  JoinPath piece_folder;
  BoundedText<kListNameWidth> base;
  std::uint8_t first_is_list = 0;
  std::uint8_t on_diskette = 0;
  char drive = 0;  // the diskette drive's letter

  JoinPath piece_path;  // the piece in hand
  // The most bytes the piece in hand may give: what it held when the join
  // found it.  A piece that grows while it is read stops the join.
  std::uint64_t piece_limit = 0;
  // In a folder set without a list, each piece's size as the join found it
  // before the first was read (index 0 for NAME.001).
  std::unique_ptr<std::uint64_t[]> found_size;
  JoinPath list_path;
  std::uint8_t have_list = 0;
  // The list was named on a diskette drive but is not on the diskette in
  // it: it must come on a later one.
  std::uint8_t list_required = 0;
  // A list found after the rebuilt bytes began to go into one file, that
  // names several sources: the file is cut apart at the end.
  std::uint8_t cut_at_end = 0;
  // Which of the files to be cut out are taken as rebuilt.
  std::uint8_t cut_kept[kMaxSources] = {};
  std::unique_ptr<ChecksumList> list;

  // What was read so far: the pieces, their hashes (for a list that comes
  // on a later diskette) and the bytes of all of them.
  int pieces_read = 0;
  std::unique_ptr<Sha256Hex[]> piece_hash;
  // On diskettes, for each piece read before the list was found: where the
  // rebuilt file stood before it, so that a piece the list refuses is read
  // again, with those after it (`read_again`, its number; 0: none).
  std::unique_ptr<JoinMark[]> piece_marks;
  int read_again = 0;
  std::uint64_t bytes_read = 0;
  // The pieces and the rebuilt files are hashed as they are read: always
  // but in a folder set without a list, which has nothing to check them by.
  std::uint8_t hashing = 1;

  // Without a terminal: the piece the join ended before, as after Esc, when
  // the diskette did not hold it at two prompts in a row with nothing
  // changed (0: none), and the first image of a series found missing on
  // the way.
  int ended_unattended = 0;
  JoinPath missing_image;
  // The image of a series that held the copy of the piece asked for that
  // was refused last; empty when none was, or the drive is no series.
  // `refused_late`: that copy was read before the list was found.
  JoinPath refused_image;
  std::uint8_t refused_late = 0;

  // Recovery pieces (/p) beside a folder set: a list that cannot be read
  // or is not in the form is then a lost file, not a stop.
  std::uint8_t has_recovery = 0;
  Sha256Hex list_digest = {};  // of the list as read
  // The pieces rebuilt from the recovery pieces, one after the other in
  // one unnamed file beside the rebuilt files: where each begins there
  // (kNotRebuilt for a piece read from the medium); set when repairing.
  std::uint8_t repairing = 0;
  FileHandle rebuilt_store = kNoFile;
  std::uint64_t rebuilt_end = 0;            // the store's size
  std::unique_ptr<RebuiltPiece[]> rebuilt;  // MAX_PIECES_PER_SET of them
  // What the pieces rebuilt in memory lie in.
  std::vector<std::shared_ptr<unsigned char>> rebuilt_memory;
  // Bytes of the piece in hand still to be read (a rebuilt piece's size),
  // or kWholePiece to read it to its end.
  std::uint64_t piece_left = kWholePiece;
  // The piece in hand was read whole and found the listed one by the
  // repair's check: the copy hashes only the rebuilt files, whose SHA-256
  // the list checks at the end.
  std::uint8_t checked = 0;
  // The pieces 1 to `copied_early` went into the rebuilt files while the
  // repair's check read them (0: none): made before their names were looked
  // at, the files already hold them and their hashes have taken them in.
  int copied_early = 0;
  // Where the rebuilt files' hashes are taken beside the copy, or none.
  join::HashPool* output_hashes = nullptr;

  // A diskette join: what was taken off the diskettes out of order (into
  // an unnamed spool beside the rebuilt files), what is lost, and the
  // recovery pieces taken.
  std::shared_ptr<join::Gathered> gathered;
  // The piece in hand failed a read on its diskette: it went into the
  // spool, read around what stayed unreadable.
  std::uint8_t salvaged = 0;

  JoinOutput outputs[kMaxSources];
  int output_count = 0;
  int output_index = 0;  // the file the next bytes go to
  std::unique_ptr<unsigned char[]> buffer;
};

// Finds the set that `first` names: the folder and base of its pieces,
// whether they come on diskettes, and its checksum list where it is named
// as `first` or lies beside the first piece.  A name that is neither a
// list nor a first piece, or a list not in the form, stops the run.
void open_set(JoinJob& job);

// Joins the set that open_set found: the pieces in number order, the
// checks, the rebuilt files and the completion.  Every stop ends the
// process with status 255 and leaves no rebuilt or temporary file.
void join_pieces(JoinJob& job);

}  // namespace morvaxel
