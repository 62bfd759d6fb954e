#include "split/recovery_pieces.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/digits.h"
#include "console/console.h"
#include "console/fatal.h"
#include "media/diskette.h"
#include "media/drive.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/erasure.h"
#include "set/recovery_format.h"
#include "split/checksum_list.h"
#include "split/leftovers.h"
#include "split/naming.h"
#include "split/parity_rows.h"
#include "split/recovery_state.h"
#include "split/stream_work.h"

namespace morvaxel {

namespace {

// Whether a regular file stands at `path`, one that opens for reading as
// a file of a set does: no link, folder, FIFO or device.
bool is_regular_file(const PathText& path) {
  FileHandle file = kNoFile;
  const int code = platform::open_read_regular(path.c_str(), &file);
  if (code == 0) platform::close_file(file);
  platform::forget_failure();
  return code == 0;
}

bool on(const SplitJob& job) {
  return job.options.recovery_pieces != 0 && job.recovery;
}

// The file-name part of a path on a medium.
std::string_view file_name_of(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

PathText recovery_path(const SplitJob& job, int number) {
  PathText path = job.piece_path;
  strip_extension(path);
  BoundedText<5> extension;
  recovery_extension(number, extension);
  if (!path.append(extension.view())) fatal_stop(MSG_ERR_PATH_TOO_LONG);
  return path;
}

ParityRow& row_of(RecoveryPieces& rec, int group, int row) {
  const auto at = static_cast<std::size_t>(group * rec.n + row);
  if (rec.rows.size() <= at) {
    rec.rows.resize(static_cast<std::size_t>(group + 1) * rec.n);
  }
  return rec.rows[at];
}

// Adds `count` bytes of piece `number` at `offset` into its group's rows.
void add_bytes(RecoveryPieces& rec, int number, std::uint64_t offset,
               const unsigned char* bytes, std::uint32_t count) {
  const int index = number - 1;
  const int group = index / rec.width;
  const int column = index % rec.width;
  unsigned char* rows[kMaxRecoveryPieces];
  for (int r = 0; r < rec.n; ++r) {
    ParityRow& row = row_of(rec, group, r);
    if (!grow_row(row, offset + count)) fatal_stop(MSG_ERR_MEMORY);
    rows[r] = row.bytes + offset;
  }
  add_to_parity(rec.coder, column, bytes, count, rows);
}

// Parity kept in memory grows beside the copy (split/stream_work.h): each
// thread of the parity lane adds its share of a chunk's bytes into the
// rows, which are long enough for them before the step is posted.
void parity_step(const StreamStep& step, StreamLane, std::uint32_t begin,
                 std::uint32_t end) {
  const RecoveryPieces& rec = *static_cast<const RecoveryPieces*>(step.context);
  const int index = step.number - 1;
  const int group = index / rec.width;
  unsigned char* rows[kMaxRecoveryPieces];
  for (int r = 0; r < rec.n; ++r) {
    rows[r] = rec.rows[static_cast<std::size_t>(group * rec.n + r)].bytes +
              step.offset + begin;
  }
  add_to_parity(rec.coder, index % rec.width, step.bytes + begin, end - begin,
                rows);
}

// Makes the rows of piece `number`'s group at least `length` long.  Rows
// grow only while no step works on them: on a hard disk whose parity was
// foreseen to fit in memory at once to the piece size, which no piece
// passes; on diskettes at once to the most the open piece can hold (the
// room of its diskette), which only a larger diskette later passes;
// elsewhere a MiB at a time.
void make_room(SplitJob& job, RecoveryPieces& rec, int number,
               std::uint64_t length) {
  const int group = (number - 1) / rec.width;
  if (row_of(rec, group, 0).size >= length) return;
  constexpr std::uint64_t kGrowth = 1u << 20;
  std::uint64_t grown = (length + kGrowth - 1) / kGrowth * kGrowth;
  if (job.is_floppy != 0) {
    // The bytes of this chunk are not yet taken from the room.
    grown = std::max<std::uint64_t>(
        length, std::uint64_t{job.piece_bytes} + job.capacity.free_bytes);
  } else {
    const std::uint64_t most =
        std::max<std::uint64_t>(length, job.options.piece_size);
    grown = rec.in_files == 0 ? most : std::min(grown, most);
  }
  finish_stream_steps(job);
  if (job.is_floppy != 0) {
    rec.held += (grown - row_of(rec, group, 0).size) *
                static_cast<std::uint64_t>(rec.n);
    parity_held(job, rec);
  }
  for (int r = 0; r < rec.n; ++r) {
    if (!grow_row(row_of(rec, group, r), grown)) fatal_stop(MSG_ERR_MEMORY);
  }
}

// The rows of every group a set can have, made at once: their list never
// moves while steps work on them.
void make_rows(RecoveryPieces& rec) {
  rec.rows.clear();
  rec.rows.resize(
      static_cast<std::size_t>(group_count_of(MAX_PIECES_PER_SET, rec.n)) *
      rec.n);
}

// The longest piece of group `group` of a set of `pieces` pieces.
std::uint64_t longest_of(const RecoveryPieces& rec, int group, int pieces) {
  std::uint64_t longest = 0;
  for (int n = group * rec.width + 1;
       n <= pieces && n <= (group + 1) * rec.width; ++n) {
    if (rec.piece_size[n - 1] > longest) longest = rec.piece_size[n - 1];
  }
  return longest;
}

// Ends the rows of `group` at its longest piece and notes their digests.
void settle_rows(SplitJob& job, RecoveryPieces& rec, int group, int pieces) {
  const std::uint64_t length = longest_of(rec, group, pieces);
  if (rec.in_files != 0) {
    for (int r = 0; r < rec.n; ++r) {
      const FileHandle file = file_of(job, rec, group, r);
      Sha256 hash;
      sha256_begin(hash);
      unsigned char* bytes = rec.scratch.get();
      for (std::uint64_t at = 0; at < length; at += kParityStep) {
        const auto step = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(length - at, kParityStep));
        if (!platform::read_at_padded(file, at, bytes, step))
          stop_on_parity(job, rec);
        sha256_add(hash, bytes, step);
      }
      sha256_end(hash, rec.parity_digest[group * rec.n + r]);
      rec.parity_length[group * rec.n + r] = length;
    }
    return;
  }
  const ParityRow* rows[kMaxRecoveryPieces];
  for (int r = 0; r < rec.n; ++r) {
    ParityRow& row = row_of(rec, group, r);
    if (!grow_row(row, length)) fatal_stop(MSG_ERR_MEMORY);
    cut_row(row, length);
    rows[r] = &row;
    rec.parity_length[group * rec.n + r] = length;
  }
  digest_rows(rows, rec.n, rec.parity_digest + group * rec.n);
}

// The geometry of recovery piece `row` of `group` in the set just
// finished, or with `early` in a set not finished yet, whose own fields
// (its counts, its list and its sources) are not known: those are left
// out (a block of version 3).
std::string tail_of(const SplitJob& job, const RecoveryPieces& rec, int group,
                    int row, bool early) {
  const SetDigests& d = job.digests;
  const int pieces = job.piece_number;
  auto g = std::make_unique<RecoveryGeometry>();
  g->n = rec.n;
  g->row = row;
  g->group = group;
  g->first_piece = group * rec.width + 1;
  g->k = early ? rec.width : std::min(rec.width, pieces - group * rec.width);
  g->parity_length = rec.parity_length[group * rec.n + row];
  g->parity_digest = rec.parity_digest[group * rec.n + row];
  PathText base = job.piece_path;
  strip_extension(base);
  g->base.assign(file_name_of(base.view()));
  for (int j = 0; j < g->k; ++j) {
    g->pieces[j].size = rec.piece_size[g->first_piece - 1 + j];
    g->pieces[j].digest = d.piece_digest[g->first_piece - 1 + j];
    g->pieces[j].label = rec.piece_label[g->first_piece - 1 + j];
  }
  if (early) {
    g->version = kEarlyGeometryVersion;
    return encode_recovery_tail(*g);
  }
  g->group_count = group_count_of(pieces, rec.n);
  g->piece_count = pieces;
  g->list_digest = d.list_digest;
  int first = 0;
  int last = job.progress.source_count - 1;
  if (job.options.new_set_per_source != 0) first = last = job.source_index;
  for (int i = first; i <= last; ++i) {
    if (job.source_skipped[i] != 0) continue;
    GeometrySource& s = g->sources[g->source_count++];
    s.size = d.source_size[i];
    s.digest = d.source_digest[i];
    s.name.assign(d.source_file_name[i].view());
  }
  return encode_recovery_tail(*g);
}

// The free bytes of the diskette in the drive, after its reserve, once
// files were removed from it since it was measured.
void measure_again(SplitJob& job) {
  std::uint32_t total = 0;
  std::uint32_t free = 0;
  std::uint32_t unit = 0;
  if (query_capacity(job.options.target_path.view(), total, free, &unit) != 0) {
    fatal_stop(MSG_ERR_WRITE);
  }
  job.capacity.free_bytes =
      job.options.reserve_bytes != 0
          ? bytes_after_reserve(free, unit, job.options.reserve_bytes)
          : free;
}

// A new, empty image of the series has too little room for recovery piece
// `path` of `bytes`, and so has every later one: the run stops.  A real
// drive keeps asking, as the user may bring a larger diskette.
[[noreturn]] void no_image_holds(SplitJob& job, const PathText& path,
                                 std::uint64_t bytes) {
  const char letter = job.options.target_path[0];
  platform::note_failure_reason(
      platform::medium_subject(path.c_str()), "recovery piece",
      "its " + std::to_string(bytes) +
          " bytes do not fit an empty image of the series, which has room "
          "for " +
          std::to_string(job.capacity.free_bytes),
      std::string("set MORVAXEL_FORMAT_") + letter +
          " to a format whose diskettes hold the set's longest piece, as its "
          "data diskettes do");
  fatal_stop(MSG_ERR_WRITE);
}

// Diskettes: one more diskette for recovery piece `path`, asked for as
// for a piece, until one has room for `bytes`.
void diskette_for(SplitJob& job, const PathText& path, int shown_number,
                  std::uint64_t bytes) {
  const PathText piece_path = job.piece_path;
  const std::int16_t pieces = job.piece_number;
  job.recovery_diskette = 1;
  for (;;) {
    job.piece_path = path;
    job.piece_number = static_cast<std::int16_t>(shown_number);
    prepare_diskette(job);
    if (remove_earlier_recovery_pieces(job, path)) measure_again(job);
    job.piece_path = piece_path;
    job.piece_number = pieces;
    if (job.capacity.free_bytes >= bytes) break;
    platform::forget_failure();
    if (platform::holds_new_series_image(
            drive_number(job.options.target_path[0]))) {
      no_image_holds(job, path, bytes);
    }
    platform::note_failure_reason(
        path.view(), "recovery piece",
        "the diskette has room for " + std::to_string(job.capacity.free_bytes) +
            " of its " + std::to_string(bytes) + " bytes; insert an empty one");
    platform::report_failure();
  }
  job.recovery_diskette = 0;
}

// The recovery pieces of `group`, each on a diskette of its own asked
// for as the next after diskette `shown`; with `early` more pieces of the
// set are to come.
void write_group_to_diskettes(SplitJob& job, RecoveryPieces& rec, int group,
                              int& shown, bool early) {
  for (int r = 0; r < rec.n; ++r) {
    const PathText path = recovery_path(job, group * rec.n + r + 1);
    const std::string tail = tail_of(job, rec, group, r, early);
    ParityRow& row = row_of(rec, group, r);
    const bool in_file = rec.in_files != 0 && !rec.files.empty();
    const std::uint64_t parity =
        in_file ? rec.parity_length[group * rec.n + r] : row.size;
    FileHandle file = kNoFile;
    do {
      diskette_for(job, path, ++shown, parity + tail.size());
    } while (create_like_piece(job, path, &file) != 0);
    if (in_file) {
      copy_parity_file(job, rec, group, r, file, path);
    } else {
      write_all(file, path, row.bytes, row.size);
    }
    write_all(file, path, reinterpret_cast<const unsigned char*>(tail.data()),
              tail.size());
    if (platform::sync_file(file) != 0) {
      platform::close_incomplete_piece(file, path.c_str());
      fatal_stop(MSG_ERR_WRITE);
    }
    if (platform::close_file(file) != 0) fatal_stop(MSG_ERR_WRITE);
    // A later prompt of the run knows this diskette again.
    remember_written_file(job, path);
    free_row(row);
  }
}

void write_to_diskettes(SplitJob& job, RecoveryPieces& rec) {
  const int pieces = job.piece_number;
  const int groups = group_count_of(pieces, rec.n);
  for (int group = rec.groups_written; group < groups; ++group) {
    settle_rows(job, rec, group, pieces);
  }
  int shown = pieces + rec.early_diskettes;
  for (int group = rec.groups_written; group < groups; ++group) {
    write_group_to_diskettes(job, rec, group, shown, false);
  }
}

// On a drive that keeps no files, with piece `number` about to begin: the
// groups whole before it that are not written yet are written now, and
// their parity freed.
void write_whole_groups(SplitJob& job, RecoveryPieces& rec, int number) {
  const int whole = (number - 1) / rec.width;
  if (rec.early == 0 || job.is_floppy == 0 || whole <= rec.groups_written) {
    return;
  }
  finish_stream_steps(job);
  const int pieces = number - 1;
  const PathText piece_path = job.piece_path;
  const std::int16_t piece_number = job.piece_number;
  const auto number_text = job.piece_number_text;
  // The pieces so far are the set's as far as the geometry goes.
  job.piece_number = static_cast<std::int16_t>(pieces);
  for (int group = rec.groups_written; group < whole; ++group) {
    const std::uint64_t grown = row_of(rec, group, 0).size;
    settle_rows(job, rec, group, pieces);
    int shown = pieces + rec.early_diskettes;
    write_group_to_diskettes(job, rec, group, shown, true);
    rec.early_diskettes += rec.n;
    rec.held -= std::min(rec.held, grown * static_cast<std::uint64_t>(rec.n));
    rec.groups_written = group + 1;
  }
  job.piece_path = piece_path;
  job.piece_number = piece_number;
  job.piece_number_text = number_text;
}

// Ends the parity file of row `row` of `group` with `tail` and gives it the
// recovery piece's name `path`.  Where a file has that name already (an
// earlier run's), the piece is made as other pieces are and the parity
// copied into it.
void name_parity_file(SplitJob& job, RecoveryPieces& rec, int group, int row,
                      const PathText& path, const std::string& tail) {
  FileHandle& parity = rec.files[static_cast<std::size_t>(group * rec.n + row)];
  const std::uint64_t length = rec.parity_length[group * rec.n + row];
  std::uint32_t done = 0;
  if (platform::seek_to(parity, length) != 0 ||
      platform::write_file(parity, tail.data(),
                           static_cast<std::uint32_t>(tail.size()),
                           &done) != 0 ||
      done != tail.size()) {
    stop_on_parity(job, rec);
  }
  if (platform::name_new_file(parity, path.c_str()) == 0) {
    platform::forget_failure();
    if (platform::close_file(parity) != 0) fatal_stop(MSG_ERR_WRITE);
    parity = kNoFile;
    return;
  }
  platform::forget_failure();
  FileHandle file = kNoFile;
  create_like_piece(job, path, &file);
  unsigned char* bytes = rec.scratch.get();
  const std::uint64_t total = length + tail.size();
  for (std::uint64_t at = 0; at < total; at += kParityStep) {
    const auto step = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(total - at, kParityStep));
    if (!platform::read_at_padded(parity, at, bytes, step))
      stop_on_parity(job, rec);
    write_all(file, path, bytes, step);
  }
  if (platform::close_file(file) != 0) fatal_stop(MSG_ERR_WRITE);
  platform::close_file(parity);
  parity = kNoFile;
}

void write_to_hard_disk(SplitJob& job, RecoveryPieces& rec) {
  const int pieces = job.piece_number;
  const int groups = group_count_of(pieces, rec.n);
  const PathText piece_path = job.piece_path;
  for (int group = 0; group < groups; ++group) {
    settle_rows(job, rec, group, pieces);
    for (int r = 0; r < rec.n; ++r) {
      const PathText path = recovery_path(job, group * rec.n + r + 1);
      job.piece_path = path;
      show_message(MSG_CREATING_FILE, job.view);
      job.piece_path = piece_path;
      const std::string tail = tail_of(job, rec, group, r, false);
      if (rec.in_files != 0) {
        name_parity_file(job, rec, group, r, path, tail);
        continue;
      }
      FileHandle file = kNoFile;
      create_like_piece(job, path, &file);
      ParityRow& row = row_of(rec, group, r);
      write_all(file, path, row.bytes, row.size);
      write_all(file, path, reinterpret_cast<const unsigned char*>(tail.data()),
                tail.size());
      if (platform::close_file(file) != 0) fatal_stop(MSG_ERR_WRITE);
      free_row(row);
    }
  }
}

}  // namespace

void begin_recovery_pieces(SplitJob& job) {
  const int n = job.options.recovery_pieces;
  if (n == 0) return;
  auto rec = std::shared_ptr<RecoveryPieces>(new (std::nothrow) RecoveryPieces);
  if (!rec || !begin_parity_coder(rec->coder, n)) fatal_stop(MSG_ERR_MEMORY);
  rec->n = n;
  rec->width = group_width(n);
  rec->keep_bytes = job.is_floppy != 0 && job.options.verify_pieces != 0;
  make_rows(*rec);
  // On a hard disk, parity of all the groups the sources make that would
  // not fit in memory goes into files (a set cut at line ends may make a
  // few more pieces; the next group then goes into files too).
  if (job.is_floppy == 0) {
    const std::uint64_t size = job.options.piece_size;
    const std::uint64_t pieces =
        size == 0 ? 1 : (job.progress.total_size + size - 1) / size;
    const std::uint64_t groups =
        pieces == 0 ? 1
                    : (pieces + static_cast<std::uint64_t>(rec->width) - 1) /
                          static_cast<std::uint64_t>(rec->width);
    if (size * static_cast<std::uint64_t>(n) * groups > kParityMemoryLimit) {
      use_files(*rec);
    }
  }
  job.recovery = rec;
}

int parity_threads(const SplitJob& job) {
  // One thread adds about 3.5 GB/s of bytes into five rows here (the
  // library's vector code), twice the copy's speed; the cost grows with
  // the rows.
  const int n = job.options.recovery_pieces;
  if (n == 0) return 0;
  return std::min(4, (n + 7) / 8);
}

void recovery_piece_begun(SplitJob& job) {
  if (!on(job)) return;
  RecoveryPieces& rec = *job.recovery;
  const int number = job.piece_number;
  if (number == rec.last_begun && !rec.open_bytes.empty()) {
    // Taken out where the parity stands now, after every step before.
    finish_stream_steps(job);
    const auto count = static_cast<std::uint32_t>(rec.open_bytes.size());
    if (rec.in_files != 0 && !rec.files.empty()) {
      add_bytes_in_files(job, rec, number, 0, rec.open_bytes.data(), count);
    } else {
      add_bytes(rec, number, 0, rec.open_bytes.data(), count);
    }
  }
  rec.open_bytes.clear();
  if (number > rec.last_begun) write_whole_groups(job, rec, number);
  rec.last_begun = number;
  rec.piece_size[number - 1] = 0;
  rec.set_open = 1;
}

void refuse_sources_at_recovery_names(SplitJob& job) {
  if (!on(job) || job.is_floppy != 0 || job.piece_number != 1) return;
  // Refused before the first piece, as a source at the list's name is,
  // rather than once every data piece is written.  The count is that of
  // the pieces the set's bytes make at the piece size; a set cut at line
  // ends may make more, whose names are refused when they are made.
  const SplitProgress& progress = job.progress;
  const std::uint64_t left = job.options.new_set_per_source != 0
                                 ? progress.source_size - progress.source_done
                                 : progress.total_size - progress.total_done;
  const std::uint64_t size = std::max<std::uint64_t>(job.options.piece_size, 1);
  const auto pieces = static_cast<int>(std::clamp<std::uint64_t>(
      (left + size - 1) / size, 1, MAX_PIECES_PER_SET));
  const int count = group_count_of(pieces, job.recovery->n) * job.recovery->n;
  for (int number = 1; number <= count; ++number) {
    const PathText path = recovery_path(job, number);
    platform::FileIdentity there;
    if (platform::file_identity(path.c_str(), &there) != 0) {
      platform::forget_failure();
      continue;
    }
    // A link, folder, FIFO or device there is refused by the create too:
    // refused now, not once every data piece is written.
    if (!platform::is_kept(there, job.source_identity, kMaxSources) &&
        is_regular_file(path)) {
      continue;
    }
    // Refused by the create as the piece itself would be.
    FileHandle file = kNoFile;
    if (create_like_piece(job, path, &file) == 0) {
      // No longer the source: the set makes this name anyway.
      const bool closed = platform::close_file(file) == 0;
      if (platform::delete_file(path.c_str()) != 0 || !closed) {
        fatal_stop(MSG_ERR_WRITE);
      }
    }
  }
}

void recovery_bytes(SplitJob& job, const unsigned char* bytes,
                    std::uint32_t count) {
  if (!on(job) || count == 0) return;
  RecoveryPieces& rec = *job.recovery;
  if (job.is_floppy != 0) decide_on_diskettes(job, rec);
  if (rec.in_files != 0 && files_possible(job, rec)) {
    add_bytes_in_files(job, rec, job.piece_number, job.piece_bytes, bytes,
                       count);
  } else {
    make_room(job, rec, job.piece_number,
              std::uint64_t{job.piece_bytes} + count);
    StreamStep step;
    step.run = parity_step;
    step.context = &rec;
    step.bytes = bytes;
    step.count = count;
    step.lanes = kLaneParity;
    step.number = job.piece_number;
    step.offset = job.piece_bytes;
    post_step(job, step);
  }
  if (rec.keep_bytes != 0)
    rec.open_bytes.insert(rec.open_bytes.end(), bytes, bytes + count);
}

void recovery_piece_closed(SplitJob& job) {
  if (!on(job) || job.piece_number < 1) return;
  RecoveryPieces& rec = *job.recovery;
  rec.piece_size[job.piece_number - 1] = job.piece_bytes;
  // The diskette that keeps the piece in the end (with /w one that did
  // not read back gives way to the next, whose close comes later).
  rec.piece_label[job.piece_number - 1].clear();
  if (job.is_floppy != 0) {
    rec.piece_label[job.piece_number - 1].assign(job.diskette_label.view());
  }
}

void write_recovery_pieces(SplitJob& job) {
  if (!on(job) || job.recovery->set_open == 0 || job.piece_number < 1) return;
  RecoveryPieces& rec = *job.recovery;
  finish_stream_steps(job);
  if (job.is_floppy != 0) {
    write_to_diskettes(job, rec);
  } else {
    write_to_hard_disk(job, rec);
  }
  for (FileHandle& file : rec.files) {
    // Parity files are only read by now: a failed close loses nothing.
    if (file != kNoFile && platform::close_file(file) != 0) {
      platform::forget_failure();
    }
    file = kNoFile;
  }
  make_rows(rec);
  rec.held = 0;
  rec.groups_written = 0;
  rec.early_diskettes = 0;
  rec.files.clear();
  rec.last_begun = 0;
  rec.open_bytes.clear();
  rec.set_open = 0;
}

}  // namespace morvaxel
