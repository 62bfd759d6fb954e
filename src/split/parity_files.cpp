#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "console/fatal.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "split/recovery_pieces.h"
#include "split/recovery_state.h"

namespace morvaxel {

namespace {

// A parity file: on a hard disk in the folder of the piece in hand; on
// diskettes, and on a hard-disk drive mapped to an image (a FAT volume,
// which has no unnamed files), in the folder the drive is kept in (its own
// folder, or that of its image file or series), never on the volume and
// never anywhere else.
int made_parity_file(int code, FileHandle* file) {
  if (code == 0) {
    platform::describe_new_file(
        *file, "the parity of the recovery pieces, in a file without a name");
  }
  return code;
}

int new_parity_file(const SplitJob& job, FileHandle* file) {
  const char drive = job.options.target_path[0];
  if (job.is_floppy != 0) {
    return made_parity_file(platform::create_new_file_beside(drive, file),
                            file);
  }
  const int code = platform::create_new_file(job.piece_path.c_str(), file);
  if (code != kNotSupported) return made_parity_file(code, file);
  platform::forget_failure();
  return made_parity_file(platform::create_new_file_beside(drive, file), file);
}

// The room the parity of the set in hand takes in files: N rows as long as
// a piece (on diskettes, as the first diskette's room) for each group, as
// foretold from the sources' size.
std::string parity_room(const SplitJob& job, const RecoveryPieces& rec) {
  std::uint64_t row = job.options.piece_size;
  std::uint64_t all = 0;
  if (job.is_floppy != 0) {
    row = rec.foretold_group / static_cast<std::uint64_t>(rec.n);
    all = rec.foretold;
  } else {
    const std::uint64_t pieces =
        row == 0 ? 1 : (job.progress.total_size + row - 1) / row;
    const auto width = static_cast<std::uint64_t>(rec.width);
    const std::uint64_t groups = pieces == 0 ? 1 : (pieces + width - 1) / width;
    all = row * static_cast<std::uint64_t>(rec.n) * groups;
  }
  return std::to_string(rec.n) + " x " + std::to_string(row) +
         " bytes for each group of the set, about " + std::to_string(all) +
         " for this one";
}

}  // namespace

FileHandle file_of(SplitJob& job, RecoveryPieces& rec, int group, int row) {
  const auto at = static_cast<std::size_t>(group * rec.n + row);
  if (rec.files.size() <= at) {
    rec.files.resize(static_cast<std::size_t>(group + 1) * rec.n, kNoFile);
  }
  if (rec.files[at] == kNoFile && new_parity_file(job, &rec.files[at]) != 0) {
    stop_on_parity(job, rec);
  }
  return rec.files[at];
}

void stop_on_parity(SplitJob& job, RecoveryPieces& rec) {
  platform::add_to_failure("the parity takes " + parity_room(job, rec));
  fatal_stop(MSG_ERR_WRITE);
}

void note_parity_room(SplitJob& job) {
  if (job.options.recovery_pieces == 0 || !job.recovery) return;
  RecoveryPieces& rec = *job.recovery;
  if (rec.in_files == 0) return;
  FileHandle parity = kNoFile;
  for (FileHandle file : rec.files) {
    if (file != kNoFile) parity = file;
  }
  if (parity == kNoFile) return;
  const std::string folder = platform::new_file_folder(parity);
  std::uint64_t free = 0;
  const bool known = platform::free_space(parity, &free) == 0;
  // Only a full file system is the parity's doing.
  constexpr std::uint64_t kFull = 1u << 20;
  if (folder.empty() || !known || free >= kFull) return;
  platform::add_to_failure(
      std::string(job.is_floppy != 0 ? "the diskette had room: " : "") +
      "the file system of " + folder +
      " is full, and the parity of the recovery pieces in files without a "
      "name there takes " +
      parity_room(job, rec));
}

// A drive of a device lies in no folder: there the parity stays in
// memory.
bool files_possible(SplitJob& job, RecoveryPieces& rec) {
  if (!rec.files.empty()) return true;
  rec.files.assign(static_cast<std::size_t>(rec.n), kNoFile);
  const int code = new_parity_file(job, &rec.files[0]);
  if (code == 0) {
    rec.keeps_files = 1;
    return true;
  }
  // On diskettes the parity was held in memory before it could go into
  // files, and still is where the drive's folder takes none.
  if (code != kNotSupported && job.is_floppy == 0) stop_on_parity(job, rec);
  platform::forget_failure();
  rec.files.clear();
  rec.in_files = 0;
  if (code == kNotSupported) rec.keeps_files = 2;
  parity_held(job, rec);
  return false;
}

namespace {

// The limit past which a drive that keeps no files writes each group as it
// is whole; a build with the fault hooks takes a lower one from
// MORVAXEL_FAULT_PARITY_LIMIT, so that a test makes such a set of a few
// MB.
std::uint64_t early_limit() {
#if defined(MORVAXEL_FAULT_INJECTION)
  if (const char* limit = std::getenv("MORVAXEL_FAULT_PARITY_LIMIT")) {
    return std::strtoull(limit, nullptr, 10);
  }
#endif
  return kParityMemoryLimit;
}

}  // namespace

void parity_held(SplitJob& job, RecoveryPieces& rec) {
  if (job.is_floppy == 0 || std::max(rec.foretold, rec.held) <= early_limit()) {
    return;
  }
  if (rec.keeps_files == 0) {
    // Parity foretold to fit in memory has grown past it: whether the
    // drive could have kept it in files.
    FileHandle file = kNoFile;
    const int code = new_parity_file(job, &file);
    platform::forget_failure();
    if (file != kNoFile && platform::close_file(file) != 0)
      platform::forget_failure();
    rec.keeps_files = code == kNotSupported ? 2 : 1;
  }
  if (rec.keeps_files != 2) return;
  rec.early = 1;
  const std::uint64_t parity = std::max(rec.foretold_group, rec.held);
  if (rec.said_held != 0 || parity <= kParityMemoryNote) return;
  rec.said_held = 1;
  // Named by its drive: the pieces' folder is the root of the diskette.
  std::string drive = platform::medium_subject(
      std::string(job.piece_path.view().substr(0, 2)).c_str());
  platform::report_note(
      drive + ": /p:" + std::to_string(rec.n) + ": " +
      (parity > rec.foretold_group
           ? "more than " + std::to_string(kParityMemoryNote >> 20)
           : "about " + std::to_string((parity + (1u << 20) - 1) >> 20)) +
      " MiB of parity, one group's, is held in memory until the group's "
      "recovery pieces are written after its last piece, as a drive of a "
      "device lies in no folder where the parity could be kept in files");
}

void use_files(RecoveryPieces& rec) {
  rec.in_files = 1;
  rec.scratch.reset(
      new (std::nothrow) unsigned char[std::size_t{kParityStep} * rec.n]);
  if (!rec.scratch) fatal_stop(MSG_ERR_MEMORY);
}

void decide_on_diskettes(SplitJob& job, RecoveryPieces& rec) {
  if (rec.decided != 0) return;
  rec.decided = 1;
  // The room of this diskette foretells the pieces of the rest: the
  // parity the sources would make at that size, held until the set is
  // finished.
  const std::uint64_t room = job.capacity.free_bytes + job.piece_bytes;
  if (room == 0) return;
  const std::uint64_t pieces = (job.progress.total_size + room - 1) / room;
  const auto width = static_cast<std::uint64_t>(rec.width);
  const std::uint64_t groups = pieces == 0 ? 1 : (pieces + width - 1) / width;
  rec.foretold_group = room * static_cast<std::uint64_t>(rec.n);
  rec.foretold = rec.foretold_group * groups;
  if (rec.foretold > kParityMemoryLimit) use_files(rec);
}

// Read, added to, written back, a step at a time.
void add_bytes_in_files(SplitJob& job, RecoveryPieces& rec, int number,
                        std::uint64_t offset, const unsigned char* bytes,
                        std::uint32_t count) {
  const int index = number - 1;
  const int group = index / rec.width;
  const int column = index % rec.width;
  unsigned char* rows[kMaxRecoveryPieces];
  for (std::uint32_t s = 0; s < count; s += kParityStep) {
    const std::uint32_t step = std::min(kParityStep, count - s);
    for (int r = 0; r < rec.n; ++r) {
      rows[r] = rec.scratch.get() + std::size_t{kParityStep} * r;
      if (!platform::read_at_padded(file_of(job, rec, group, r), offset + s,
                                    rows[r], step)) {
        stop_on_parity(job, rec);
      }
    }
    add_to_parity(rec.coder, column, bytes + s, step, rows);
    for (int r = 0; r < rec.n; ++r) {
      const FileHandle file = file_of(job, rec, group, r);
      std::uint32_t done = 0;
      if (platform::seek_to(file, offset + s) != 0 ||
          platform::write_file(file, rows[r], step, &done) != 0 ||
          done != step) {
        stop_on_parity(job, rec);
      }
    }
  }
}

void copy_parity_file(SplitJob& job, RecoveryPieces& rec, int group, int row,
                      FileHandle file, const PathText& path) {
  FileHandle& parity = rec.files[static_cast<std::size_t>(group * rec.n + row)];
  if (parity == kNoFile) file_of(job, rec, group, row);
  const std::uint64_t length = rec.parity_length[group * rec.n + row];
  unsigned char* bytes = rec.scratch.get();
  for (std::uint64_t at = 0; at < length; at += kParityStep) {
    const auto step = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(length - at, kParityStep));
    if (!platform::read_at_padded(parity, at, bytes, step)) {
      stop_on_parity(job, rec);
    }
    write_all(file, path, bytes, step);
  }
  // Only read here: a failed close loses nothing.
  if (platform::close_file(parity) != 0) platform::forget_failure();
  parity = kNoFile;
}

void write_all(FileHandle file, const PathText& path,
               const unsigned char* bytes, std::uint64_t count) {
  while (count > 0) {
    const auto take =
        static_cast<std::uint32_t>(count < (1u << 30) ? count : (1u << 30));
    std::uint32_t done = 0;
    if (platform::write_file(file, bytes, take, &done) != 0 || done != take) {
      platform::close_incomplete_piece(file, path.c_str());
      fatal_stop(MSG_ERR_WRITE);
    }
    bytes += take;
    count -= take;
  }
}

}  // namespace morvaxel
