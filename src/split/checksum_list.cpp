#include "split/checksum_list.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "console/fatal.h"
#include "media/diskette.h"
#include "media/drive.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/checksum_list_format.h"
#include "set/restore_kit.h"
#include "set/set_names.h"
#include "split/leftovers.h"
#include "split/naming.h"
#include "split/restore_kit.h"
#include "split/stream_work.h"
#include "split/verify.h"

namespace morvaxel {
namespace {

bool lists_on(const SplitJob& job) { return job.options.checksum_lists != 0; }

// The hashes are worked beside the copy (split/stream_work.h): the piece's
// on its lane, the source's on its own.  What they leave is looked at only
// once the steps are finished, when the set's list is written.
enum HashMark : int {
  kPieceBegun,
  kSourceBegun,
  kSourceResumed,
  kHashBytes,
  kPieceClosed,
  kSourceEnded,
};

void hash_step(const StreamStep& step, StreamLane lane, std::uint32_t,
               std::uint32_t) {
  SetDigests& d = *static_cast<SetDigests*>(step.context);
  const bool piece = lane == kLanePiece;
  switch (static_cast<HashMark>(step.offset)) {
    case kPieceBegun:
      if (piece) {
        sha256_begin(d.piece);
      } else {
        d.source_at_piece = d.source;
      }
      break;
    case kSourceBegun:
      sha256_begin(d.source);
      break;
    case kSourceResumed:
      d.source = d.source_at_piece;
      break;
    case kHashBytes:
      sha256_add(piece ? d.piece : d.source, step.bytes, step.count);
      break;
    case kPieceClosed:
      sha256_end(d.piece, d.piece_digest[step.number]);
      break;
    case kSourceEnded: {
      // The hash of a source is ended on a copy: a piece written again may
      // take the source up again from where that piece began.
      Sha256 ended = d.source;
      sha256_end(ended, d.source_digest[step.number]);
      break;
    }
  }
}

void post_hash(SplitJob& job, HashMark mark, std::uint8_t lanes, int number,
               const unsigned char* bytes = nullptr, std::uint32_t count = 0) {
  StreamStep step;
  step.run = hash_step;
  step.context = &job.digests;
  step.bytes = bytes;
  step.count = count;
  step.lanes = lanes;
  step.number = number;
  step.offset = static_cast<std::uint64_t>(mark);
  post_step(job, step);
}

// The file-name part of a path on a medium, past a drive's colon too.
std::string_view file_name_of(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

[[noreturn]] void refuse_name(std::string_view name, std::string_view why) {
  platform::forget_failure();
  platform::note_failure_reason(name, "checksum list", why);
  fatal_stop(MSG_ERR_BAD_OPTION);
}

// The last component of the source's name as the medium spells it; the
// typed name's when a search does not find it (a device).  A search that
// fails stops the run: a list must not name a source otherwise than it
// stands.
void take_file_name(const SourceName& source, SourceName& out) {
  SearchHandle search = -1;
  FindEntry entry{};
  int code = platform::find_first(source.c_str(), 0, &search, &entry);
  if (search >= 0) platform::find_close(search);
  if (code == 0) {
    out.assign(std::string_view(entry.name));
    return;
  }
  if (code != kNoMoreFiles && code != kFileNotFound && code != kPathNotFound) {
    fatal_stop(MSG_ERR_READ);
  }
  platform::forget_failure();
  out.assign(file_name_of(source.view()));
}

// The list's path: the piece path with the list's extension for its
// number.
PathText list_path_of(const PathText& piece_path) {
  PathText path = piece_path;
  strip_extension(path);
  path.append(kListExtension);
  return path;
}

std::unique_ptr<ChecksumList> list_of(const SplitJob& job) {
  const SetDigests& d = job.digests;
  std::unique_ptr<ChecksumList> list(new (std::nothrow) ChecksumList);
  if (!list) fatal_stop(MSG_ERR_MEMORY);
  PathText base = job.piece_path;
  strip_extension(base);
  list->base.assign(file_name_of(base.view()));
  list->piece_count = job.piece_number;
  int first = 0;
  int last = job.progress.source_count - 1;
  if (job.options.new_set_per_source != 0) first = last = job.source_index;
  for (int i = first; i <= last; ++i) {
    if (job.source_skipped[i] != 0) continue;
    ListedSource& source = list->sources[list->source_count++];
    source.name.assign(d.source_file_name[i].view());
    source.size = d.source_size[i];
    std::memcpy(source.hash, d.source_digest[i].digits, kHashTextWidth);
  }
  for (int n = 1; n <= job.piece_number; ++n) {
    std::memcpy(list->piece_hash[n - 1], d.piece_digest[n - 1].digits,
                kHashTextWidth);
  }
  return list;
}

// Writes the list to `path`.  0 when it is whole on the medium; kDiskFull
// when the diskette had no room for it after all, and nothing of it is
// left there.  Any other failure removes what was written and stops.
int put_list(SplitJob& job, const PathText& path, const std::string& text) {
  FileHandle file = kNoFile;
  int code = create_like_piece(job, path, &file);
  if (code != 0) return code;
  std::uint32_t written = 0;
  bool whole = platform::write_file(file, text.data(),
                                    static_cast<std::uint32_t>(text.size()),
                                    &written) == 0 &&
               written == text.size();
  bool full = !whole && written != text.size() && job.is_floppy != 0;
  if (whole && platform::sync_file(file) != 0) whole = false;
  if (platform::close_file(file) != 0) whole = false;
  if (whole) return 0;
  // No part of a list is left behind.  The failure noted first (the
  // write's) is the one a stop reports, not the clean-up's.
  platform::delete_file(path.c_str());
  if (!full) fatal_stop(MSG_ERR_WRITE);
  platform::forget_failure();
  return kDiskFull;
}

// One more diskette, asked for and made ready as for a piece; it is shown
// as the diskette after the set's last piece.
void next_diskette_for_list(SplitJob& job, const PathText& list_path) {
  const PathText piece_path = job.piece_path;
  const std::int16_t pieces = job.piece_number;
  job.piece_path = list_path;
  job.piece_number = static_cast<std::int16_t>(pieces + 1);
  prepare_diskette(job);
  remove_earlier_recovery_pieces(job, list_path);
  job.piece_path = piece_path;
  job.piece_number = pieces;
}

// A create that failed with `code`, as a piece's: a source at the name
// stops the run, and so does any failure but a full diskette (returned).
int failed_like_piece(const SplitJob& job, int code, FileHandle* file) {
  *file = kNoFile;
  if (code == kKeptFile) fatal_stop(MSG_ERR_PIECE_IS_SOURCE);
  if (code == kDiskFull && job.is_floppy != 0) return code;
  fatal_stop(MSG_ERR_WRITE);
}

// A create at `probe` failed because nothing can be written on the medium
// (read-only, write-protected, not ready): the noted failure is told of the
// piece the run was about to make, which is what could not be written, as
// a run without the list tells it.
void tell_of_piece(const SplitJob& job, const PathText& probe) {
  const std::string noted = platform::noted_failure();
  const std::string subject = platform::medium_subject(probe.c_str());
  if (noted.compare(0, subject.size(), subject) != 0) return;
  const std::string rest = noted.substr(subject.size());
  platform::forget_failure();
  platform::note_failure_text(platform::medium_subject(job.piece_path.c_str()) +
                              rest);
}

// Before a piece: what a piece would be refused over at `path` stops the
// run, and a file left there by an earlier run is removed.
void make_name_free(SplitJob& job, const PathText& path) {
  FileHandle file = kNoFile;
  const int code = platform::create_file(path.c_str(), &file,
                                         job.source_identity, kMaxSources);
  if (code == kWriteProtect || code == kNotReady) tell_of_piece(job, path);
  if (code != 0 && failed_like_piece(job, code, &file) != 0) {
    // No directory entry free on the diskette: nothing stands there.
    platform::forget_failure();
    return;
  }
  // Removed even when the close fails, so that no empty file stays.
  bool closed = platform::close_file(file) == 0;
  if (platform::delete_file(path.c_str()) != 0 || !closed) {
    fatal_stop(MSG_ERR_WRITE);
  }
}

// Before the kit's names are made free: a file there that is no kit an
// earlier run wrote is the user's own, and the run stops rather than empty
// it.  What cannot be opened as a regular file is left to make_name_free.
void keep_users_file_at_kit_name(const PathText& path) {
  FileHandle file = kNoFile;
  if (platform::open_read_regular(path.c_str(), &file) != 0) {
    platform::forget_failure();
    return;
  }
  char head[96] = {};
  std::uint32_t done = 0;
  const int read = platform::read_file(file, head, sizeof head, &done);
  platform::close_file(file);
  platform::forget_failure();
  if (read == 0 &&
      std::string_view(head, done).find(kKitMark) != std::string_view::npos) {
    return;
  }
  platform::note_failure_reason(
      platform::medium_subject(path.c_str()), "create",
      "a file that is no restore kit of this program; a run with /k never "
      "writes over it",
      "move it away or split into another folder");
  fatal_stop(MSG_ERR_WRITE);
}

// The files that go with a finished set: its list, and with /k the kit.
struct SetFile {
  PathText path;
  std::string text;
};

// The bytes `files` take on a diskette whose clusters are `unit` bytes.
std::uint64_t room_taken(const SetFile* files, int count, std::uint32_t unit) {
  std::uint64_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    std::uint64_t size = files[i].text.size();
    if (unit != 0) size = (size + unit - 1) / unit * unit;
    bytes += size;
  }
  return bytes;
}

// Whether `files` fit the diskette in the drive after its reserve: in its
// free room, or (`empty`) in the whole room of an empty one of its format.
bool fit_diskette(SplitJob& job, const SetFile* files, int count, bool empty) {
  std::uint32_t total = 0;
  std::uint32_t free = 0;
  std::uint32_t unit = 0;
  if (query_capacity(job.options.target_path.view(), total, free, &unit) != 0) {
    fatal_stop(MSG_ERR_WRITE);
  }
  return bytes_after_reserve(empty ? total : free, unit,
                             job.options.reserve_bytes) >=
         room_taken(files, count, unit);
}

// The list read back (with /w) once the files are put; a diskette that did
// not keep it loses the kit beside it too.
bool settle_files(SplitJob& job, const SetFile* files, int count) {
  if (settle_list(job, files[0].path, files[0].text)) return true;
  for (int i = 1; i < count; ++i) platform::delete_file(files[i].path.c_str());
  platform::forget_failure();
  return false;
}

// Puts every one of `files`; kDiskFull, with none of them left, when the
// diskette had no room for them after all.
int put_files(SplitJob& job, const SetFile* files, int count) {
  for (int i = 0; i < count; ++i) {
    if (put_list(job, files[i].path, files[i].text) == 0) continue;
    for (int j = 0; j < i; ++j) {
      if (platform::delete_file(files[j].path.c_str()) != 0) {
        fatal_stop(MSG_ERR_WRITE);
      }
    }
    return kDiskFull;
  }
  return 0;
}

constexpr const char* kNotListable =
    "a name with a control character, a byte that is not UTF-8, a "
    "backslash or a colon cannot be listed";

}  // namespace

int create_like_piece(SplitJob& job, const PathText& path, FileHandle* file) {
  int code = platform::create_file(path.c_str(), file, job.source_identity,
                                   kMaxSources);
  return code == 0 ? 0 : failed_like_piece(job, code, file);
}

void begin_checksum_lists(SplitJob& job) {
  if (!lists_on(job)) return;
  job.digests.piece_digest.reset(new (std::nothrow)
                                     Sha256Hex[MAX_PIECES_PER_SET]);
  if (!job.digests.piece_digest) fatal_stop(MSG_ERR_MEMORY);
  for (int i = 0; i < job.progress.source_count; ++i) {
    if (job.source_skipped[i] != 0) continue;
    SourceName& name = job.digests.source_file_name[i];
    take_file_name(job.sources[i], name);
    if (!is_listable_name(name.view())) {
      refuse_name(name.view(), kNotListable);
    }
    for (int j = 0; j < i; ++j) {
      if (job.source_skipped[j] == 0 && job.options.new_set_per_source == 0 &&
          same_ignoring_case(job.digests.source_file_name[j].view(),
                             name.view())) {
        refuse_name(name.view(), "two sources of one name in one set");
      }
    }
  }
  std::string_view set_name = file_name_of(job.piece_path.view());
  if (!is_listable_name(set_name)) {
    refuse_name(set_name, kNotListable);
  }
  begin_restore_kit(job);
}

bool bytes_are_hashed(const SplitJob& job) { return lists_on(job); }

void list_piece_begun(SplitJob& job) {
  if (!lists_on(job)) return;
  SetDigests& d = job.digests;
  post_hash(job, kPieceBegun, kLanePiece | kLaneSource, 0);
  d.source_bytes_at_piece = d.source_bytes;
  const bool first = job.piece_number == 1 && d.set_open == 0;
  d.set_open = 1;
  // A folder drive holds the whole set; a diskette only what is put on it.
  if (!first && job.is_floppy == 0) return;
  make_name_free(job, list_path_of(job.piece_path));
  // On a folder drive the kit holds the sets of the run made so far: an
  // earlier run's goes before the first, the run's own stays.
  if (kit_on(job) && (job.is_floppy != 0 || job.set_count <= 1)) {
    const PathText shell = kit_path(job.piece_path, kKitShellName);
    const PathText batch = kit_path(job.piece_path, kKitBatchName);
    keep_users_file_at_kit_name(shell);
    keep_users_file_at_kit_name(batch);
    make_name_free(job, shell);
    make_name_free(job, batch);
  }
}

void list_source_begun(SplitJob& job, bool resumed) {
  if (!lists_on(job)) return;
  SetDigests& d = job.digests;
  if (resumed) {
    post_hash(job, kSourceResumed, kLaneSource, 0);
    d.source_bytes = d.source_bytes_at_piece;
  } else {
    post_hash(job, kSourceBegun, kLaneSource, 0);
    d.source_bytes = 0;
  }
}

void list_bytes(SplitJob& job, const unsigned char* bytes,
                std::uint32_t count) {
  if (!lists_on(job)) return;
  if (count > 0) {
    post_hash(job, kHashBytes, kLanePiece | kLaneSource, 0, bytes, count);
  }
  job.digests.source_bytes += count;
}

void list_piece_closed(SplitJob& job) {
  if (!lists_on(job) || job.piece_number < 1) return;
  post_hash(job, kPieceClosed, kLanePiece, job.piece_number - 1);
  if (kit_on(job))
    job.digests.piece_size[job.piece_number - 1] = job.piece_bytes;
}

void list_source_ended(SplitJob& job) {
  if (!lists_on(job)) return;
  SetDigests& d = job.digests;
  post_hash(job, kSourceEnded, kLaneSource, job.source_index);
  d.source_size[job.source_index] = d.source_bytes;
}

void write_checksum_list(SplitJob& job) {
  if (!lists_on(job) || job.digests.set_open == 0) return;
  finish_stream_steps(job);
  const std::unique_ptr<ChecksumList> list = list_of(job);
  SetFile files[3];
  int count = 1;
  files[0] = {list_path_of(job.piece_path), checksum_list_text(*list)};
  if (kit_on(job)) {
    add_set_to_kit(job, *list);
    KitTexts kit = kit_texts(job);
    files[1] = {kit_path(job.piece_path, kKitShellName), std::move(kit.shell)};
    files[2] = {kit_path(job.piece_path, kKitBatchName), std::move(kit.batch)};
    count = 3;
  }
  // The list's digest, for the set's recovery pieces (/p).
  Sha256 hash;
  sha256_begin(hash);
  sha256_add(hash, files[0].text.data(), files[0].text.size());
  sha256_end(hash, job.digests.list_digest);
  if (job.is_floppy == 0) {
    put_files(job, files, 1);
    settle_list(job, files[0].path, files[0].text);
    put_files(job, files + 1, count - 1);
  } else {
    if (count > 1 && !fit_diskette(job, files, count, true)) {
      platform::report_note(
          "JOIN.SH and JOIN.BAT: the restore kit and the list take more room "
          "than a diskette of this format has; the set gets its list alone");
      count = 1;
    }
    // The list and the kit go together: after the last piece when they
    // fit there, on one more diskette of their own when not.
    while (!fit_diskette(job, files, count, false) ||
           put_files(job, files, count) != 0 ||
           !settle_files(job, files, count)) {
      next_diskette_for_list(job, files[0].path);
    }
    remember_written_file(job, files[0].path);
  }
  job.digests.set_open = 0;
}

}  // namespace morvaxel
