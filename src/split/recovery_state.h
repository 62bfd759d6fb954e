// What the split keeps for the recovery pieces (/p) of the set in hand,
// shared by the parts that grow the parity in memory
// (split/recovery_pieces.cpp) and in files (split/parity_files.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "job/split_job.h"
#include "set/erasure.h"
#include "set/recovery_format.h"
#include "split/parity_rows.h"

namespace morvaxel {

struct RecoveryPieces {
  ParityCoder coder;
  int n = 0;
  int width = 0;
  // The parity rows of every group of the set in hand, written when the
  // set is finished.
  std::vector<ParityRow> rows;  // [group * n + row]
  std::uint64_t piece_size[MAX_PIECES_PER_SET] = {};
  // The label of each data piece's diskette (empty on a hard disk).
  BoundedText<kGeometryLabelWidth> piece_label[MAX_PIECES_PER_SET];
  Sha256Hex parity_digest[kMaxRecoveryNumber] = {};
  std::uint64_t parity_length[kMaxRecoveryNumber] = {};
  int last_begun = 0;
  std::uint8_t set_open = 0;
  // With /w on diskettes, a piece may be written again: its bytes are kept
  // so that they can be taken out of the parity (adding them twice is
  // taking them out).
  std::uint8_t keep_bytes = 0;
  std::vector<unsigned char> open_bytes;
  // Parity that would not fit in kParityMemoryLimit is kept in unnamed
  // files instead, one per row: on a hard disk in the target folder, where
  // they become the recovery pieces once the set is finished; on diskettes
  // in the folder the drive is kept in (split/parity_files.cpp).
  std::uint8_t in_files = 0;
  std::uint8_t decided = 0;  // on diskettes, once the first bytes came
  // On diskettes: the parity the set's first diskette foretells (of all
  // the set's groups, and of one), and the parity held in memory now.
  std::uint64_t foretold = 0;
  std::uint64_t foretold_group = 0;
  std::uint64_t held = 0;
  // Whether the run said that parity past kParityMemoryNote is held in
  // memory (once a run).
  std::uint8_t said_held = 0;
  // On diskettes, whether the drive keeps files: 0 not yet tried, 1 it
  // does, 2 it does not.
  std::uint8_t keeps_files = 0;
  // On a drive that keeps no files, where the set's parity would pass
  // kParityMemoryLimit: each group's recovery pieces are written as soon
  // as its last piece is whole, before the next piece's diskette, and its
  // parity is freed.  The groups before `groups_written` are written, on
  // `early_diskettes` diskettes.
  std::uint8_t early = 0;
  int groups_written = 0;
  int early_diskettes = 0;
  std::vector<FileHandle> files;  // [group * n + row], kNoFile until used
  std::unique_ptr<unsigned char[]> scratch;  // n steps of kParityStep
};

// Parity in files is worked on this many bytes at a time.
constexpr std::uint32_t kParityStep = 1u << 16;

// The unnamed file of row `row` of `group`, made on first use.
FileHandle file_of(SplitJob& job, RecoveryPieces& rec, int group, int row);

// True when the parity of the set in hand can go into files: the first one
// is made to see.
bool files_possible(SplitJob& job, RecoveryPieces& rec);

// Keeps the parity in files from now on (when files_possible).
void use_files(RecoveryPieces& rec);

// On diskettes, at the set's first bytes: whether its parity goes into
// files.
void decide_on_diskettes(SplitJob& job, RecoveryPieces& rec);

// On diskettes whose parity is held in memory past kParityMemoryLimit
// (foretold or held): where the drive keeps no files (a device), each
// group's recovery pieces are written from now on as soon as it is
// whole, and where even one group's parity passes kParityMemoryNote the
// run says so once on standard error, and why.
void parity_held(SplitJob& job, RecoveryPieces& rec);

// Adds `count` bytes of piece `number` at `offset` into its group's rows
// kept in files.
void add_bytes_in_files(SplitJob& job, RecoveryPieces& rec, int number,
                        std::uint64_t offset, const unsigned char* bytes,
                        std::uint32_t count);

// Copies the parity of row `row` of `group` from its file into recovery
// piece `file` (`path`), and closes the parity file.
void copy_parity_file(SplitJob& job, RecoveryPieces& rec, int group, int row,
                      FileHandle file, const PathText& path);

// A parity file could not be made, read or written: the run stops, the
// line saying the folder held the parity and about how much room it needs.
[[noreturn]] void stop_on_parity(SplitJob& job, RecoveryPieces& rec);

// Writes `count` bytes to `file`, or stops with the piece named
// incomplete.
void write_all(FileHandle file, const PathText& path,
               const unsigned char* bytes, std::uint64_t count);

}  // namespace morvaxel
