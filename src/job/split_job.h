// The whole state of one run, and the read-only view of it that the console
// and summary operations receive.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bounded_text.h"
#include "base/platform_types.h"
#include "base/sha256.h"
#include "job/job_options.h"

namespace morvaxel {

constexpr std::uint32_t COPY_BUFFER_SIZE = 32768;
constexpr std::uint32_t DEFAULT_PIECE_SIZE = 50000;
constexpr std::uint32_t MIN_WRITE_BYTES = 2048;
constexpr int MAX_PIECES_PER_SET = 999;
constexpr int kMaxSources = 4;
// Source names are host paths, which on Linux are often long; the field is
// wide enough for any sensible one.
constexpr std::size_t kSourceNameWidth = 256;

using PathText = BoundedText<kPathWidth>;
using SourceName = BoundedText<kSourceNameWidth>;

struct TargetCapacity {
  std::uint32_t total_bytes = 0;
  std::uint32_t free_bytes = 0;
  const PathText& piece_path;
};

// Sizes and done-counts are 64-bit so that sources of several gigabytes are
// counted and shown correctly.
struct SplitProgress {
  std::uint64_t source_size = 0;
  std::uint64_t source_done = 0;
  std::uint64_t total_size = 0;
  std::uint64_t total_done = 0;
  std::uint8_t source_count = 0;
  const SourceName* source_name = nullptr;
};

// Read-only references into the SplitJob, for the operations that show
// texts or ask questions.
struct JobView {
  const JobOptions& options;
  const TargetCapacity& capacity;
  const SplitProgress& progress;
  const std::int16_t& piece_number;
  const std::uint8_t& is_floppy;
  const PathText& piece_path;
};

constexpr FileHandle kNoFile = -1;
static_assert(kMaxSources == 4, "source_handles starts with four kNoFile");

// One stretch of a source that a piece holds: without /n a piece can hold
// the end of one source and the beginning of the next.
struct PieceSpan {
  std::uint8_t source = 0;
  std::uint64_t offset = 0;  // where in the source the stretch begins
  std::uint64_t length = 0;
  // A source that cannot be read again (a pipe) is checked against a digest
  // of the bytes as they were written.
  std::uint8_t digest_only = 0;
  std::uint64_t digest = 0;
};

// What /w needs to read the open piece back, and on a diskette to write it
// again: where the run stood when the piece was begun, and the source bytes
// it holds.
struct PieceOrigin {
  std::uint8_t source_index = 0;
  std::uint64_t source_done = 0;
  std::uint64_t total_done = 0;
  std::int16_t piece_number = 0;
  PieceSpan spans[kMaxSources];
  int span_count = 0;
  // The stretch of the open source being written: where it began, and the
  // digest of its bytes so far (a source that cannot be read again).
  std::uint64_t span_start = 0;
  std::uint64_t span_digest = 0;
};

// What /m keeps for the checksum list of the set in hand: the digest of
// every piece closed, and of every source split whole.
struct SetDigests {
  Sha256 piece;   // the open piece
  Sha256 source;  // the open source
  std::uint64_t source_bytes = 0;
  // The open source's hash as it stood when the open piece was begun, so
  // that a piece written again hashes its bytes again from there.
  Sha256 source_at_piece;
  std::uint64_t source_bytes_at_piece = 0;
  Sha256Hex source_digest[kMaxSources] = {};
  std::uint64_t source_size[kMaxSources] = {};
  // The last component of each source's name as it stands on its medium.
  SourceName source_file_name[kMaxSources];
  std::unique_ptr<Sha256Hex[]> piece_digest;  // MAX_PIECES_PER_SET of them
  // With /k, the size of every piece closed (MAX_PIECES_PER_SET of them).
  std::unique_ptr<std::uint32_t[]> piece_size;
  std::uint8_t set_open = 0;  // a piece of the set in hand was begun
  // The digest of the set's list as written, for its recovery pieces (/p).
  Sha256Hex list_digest = {};
};

struct KitSets;  // the restore kit's sets (set/restore_kit.h)
// The parity of the set in hand and what its recovery pieces record
// (/p); split/recovery_pieces.h holds it.
struct RecoveryPieces;
// The threads that hash the bytes and grow the parity beside the copy
// (split/stream_work.h).
struct StreamWork;

// A file the run wrote on a diskette (a piece, or a set's list), and the
// mark that knows that diskette again.
struct WrittenFile {
  PathText path;
  platform::MediumMark mark;
};

struct SplitJob {
  SplitJob() = default;
  SplitJob(const SplitJob&) = delete;
  SplitJob& operator=(const SplitJob&) = delete;

  JobOptions options;
  SourceName sources[kMaxSources];
  std::uint8_t source_skipped[kMaxSources] = {};
  // Every source that was found stays open from the inventory to the end of
  // its split: the split reads the very file the inventory sized, a FIFO is
  // opened only once, and a name that changes meanwhile cannot swap in
  // other bytes.
  FileHandle source_handles[kMaxSources] = {-1, -1, -1, -1};
  // Which files the sources are, so that no piece is ever made over one.
  platform::FileIdentity source_identity[kMaxSources];
  SplitProgress progress;
  PathText piece_path;
  // On a hard disk, the names of the sets begun so far (piece paths without
  // their numbers), so that no set is made over an earlier one of the run.
  PathText set_bases[kMaxSources];
  std::uint8_t set_count = 0;
  TargetCapacity capacity{0, 0, piece_path};
  BoundedText<kPathWidth> answer;
  std::int16_t piece_number = 0;
  BoundedText<4> piece_number_text;
  std::uint32_t piece_bytes = 0;
  std::unique_ptr<unsigned char[]> copy_buffer;
  FileHandle source_handle = kNoFile;
  FileHandle target_handle = kNoFile;
  std::uint16_t request_bytes = 0;
  std::uint16_t read_bytes = 0;
  std::int16_t media_error = 0;
  char current_drive = 0;
  std::uint8_t source_index = 0;
  std::uint8_t is_floppy = 0;
  std::uint8_t erase_confirmed = 0;
  std::uint8_t new_piece = 0;
  std::uint8_t source_ended = 0;

  // Reading pieces back (/w).
  PieceOrigin origin;
  std::unique_ptr<unsigned char[]> verify_buffer;
  // Which sources can be read again from an earlier position (a pipe
  // cannot); with /w the sources then stay open to the end of the run.
  std::uint8_t source_rereadable[kMaxSources] = {1, 1, 1, 1};
  std::uint8_t piece_retry = 0;  // the next diskette takes a failed piece
  // With /w, the label of the diskette in the drive before its label step
  // and the label options then (`label_taken` once they are taken), so that
  // a diskette whose file is not kept gets its label back and the next one
  // is labelled as this one would have been.
  platform::SavedLabel label_before;
  BoundedText<kLabelWidth> label_text_before;
  std::uint8_t label_mode_before = 0;
  std::uint8_t label_taken = 0;

  // On diskettes, every file the run has put there whole: no diskette that
  // holds one is erased or written again.
  std::vector<WrittenFile> written_files;

  // Checksum lists (/m).
  SetDigests digests;
  // The restore kit (/k): every set of the run finished so far.
  std::unique_ptr<KitSets, void (*)(KitSets*)> kit{nullptr, nullptr};

  // Recovery pieces (/p).
  std::shared_ptr<RecoveryPieces> recovery;
  // The diskette in hand takes a recovery piece: no room is kept on it.
  std::uint8_t recovery_diskette = 0;
  // With /p, the volume label the data diskette in hand carries once it is
  // prepared (empty for none), for the recovery pieces' geometry.
  BoundedText<kLabelWidth> diskette_label;

  JobView view{options,      capacity,  progress,
               piece_number, is_floppy, piece_path};

  // Last, so that it goes first: its threads end before anything they
  // work on (the digests, the parity) is gone.
  std::unique_ptr<StreamWork, void (*)(StreamWork*)> stream{nullptr, nullptr};
};

}  // namespace morvaxel
