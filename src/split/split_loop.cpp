#include "split/split_loop.h"

#include "console/console.h"
#include "console/fatal.h"
#include "media/diskette.h"
#include "media/drive.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/set_names.h"
#include "split/checksum_list.h"
#include "split/leftovers.h"
#include "split/naming.h"
#include "split/recovery_pieces.h"
#include "split/stream_work.h"
#include "split/verify.h"

namespace morvaxel {
namespace {

constexpr unsigned char kCR = 13;
constexpr unsigned char kLF = 10;

// Closes the open source as it ends, unless it stays open to the end of the
// run for the read-back.
void close_source(SplitJob& job) {
  if (job.source_handle != kNoFile && !sources_stay_open(job)) {
    // Only read: a failed close loses nothing.
    if (platform::close_file(job.source_handle) != 0) {
      platform::forget_failure();
    }
    job.source_handles[job.source_index] = kNoFile;
  }
  job.source_handle = kNoFile;
}

// A write stop with the piece in hand: the line on standard error says
// which piece it leaves incomplete and how many bytes that holds.  The
// piece stays on the medium.
[[noreturn]] void stop_piece_incomplete(SplitJob& job) {
  platform::close_incomplete_piece(job.target_handle, job.piece_path.c_str());
  job.target_handle = kNoFile;
  note_parity_room(job);
  fatal_stop(MSG_ERR_WRITE);
}

// The one step that closes a piece: closed on its medium, then settled
// (with /w read back, and set back to be written again when it was not
// kept).  False when the split has been set back.
//
// A piece reaches the medium in full only when it is closed (a diskette
// image writes its directory entry then), so a failed close is a failed
// write.  A piece on a diskette is synced to the medium as it is closed, so
// that no progress prompt, and no completion, comes before it is whole
// there (the user may take the diskette out at the prompt).
bool close_piece(SplitJob& job) {
  if (job.target_handle == kNoFile) return true;
  if (job.is_floppy != 0 && platform::sync_file(job.target_handle) != 0) {
    stop_piece_incomplete(job);
  }
  int code = platform::close_file(job.target_handle);
  job.target_handle = kNoFile;
  if (code != 0) stop_piece_incomplete(job);
  list_piece_closed(job);
  recovery_piece_closed(job);
  if (!settle_piece(job)) return false;
  if (job.is_floppy != 0) remember_written_file(job, job.piece_path);
  return true;
}

// A read that delivered less than it asked for ends the source.  On a
// floppy without /n a piece whose request was limited by the room still
// ends with this chunk.
void note_short_read(SplitJob& job) {
  if (job.read_bytes != job.request_bytes) {
    job.source_ended = 1;
    if (job.is_floppy == 0 || job.options.new_set_per_source != 0) {
      job.new_piece = 0;
    }
  }
}

// Whether the source being split still holds a byte.  Asked only when a
// set already has all its pieces, so a byte found here is never needed: the
// run stops right after.
bool source_has_more(SplitJob& job) {
  std::uint32_t got = 0;
  if (platform::read_file(job.source_handle, job.copy_buffer.get(), 1, &got) !=
      0) {
    fatal_stop(MSG_ERR_READ);
  }
  return got != 0;
}

// Raises the counts by `written` bytes just put into the piece.
void count_written(SplitJob& job, std::uint64_t written) {
  if (job.is_floppy != 0) {
    job.capacity.free_bytes -= static_cast<std::uint32_t>(written);
  }
  job.progress.source_done += written;
  job.progress.total_done += written;
  job.piece_bytes += static_cast<std::uint32_t>(written);
}

// One chunk of `request_bytes` through the buffer: read, cut back to a
// line end when `cut`, written from there.  With /w the bytes of a source
// that cannot be read again are kept in the piece's digest.
//
// A hashed chunk is read into the ring of split/stream_work.h, and its
// hashes and parity are worked there beside the copy.
void chunk_through_buffer(SplitJob& job, bool cut) {
  unsigned char* bytes = stream_space(job);
  std::uint32_t got = 0;
  if (platform::read_file(job.source_handle, bytes, job.request_bytes, &got) !=
      0) {
    fatal_stop(MSG_ERR_READ);
  }
  job.read_bytes = static_cast<std::uint16_t>(got);
  if (cut && job.read_bytes == job.request_bytes && job.read_bytes > 0) {
    line_end_cut(job, bytes);
  }
  note_short_read(job);
  std::uint32_t written = 0;
  if (platform::write_file(job.target_handle, bytes, job.read_bytes,
                           &written) != 0 ||
      written != job.read_bytes) {
    stop_piece_incomplete(job);
  }
  note_piece_bytes(job, bytes, written);
  list_bytes(job, bytes, written);
  recovery_bytes(job, bytes, written);
  stream_take(job, written);
  count_written(job, written);
}

// The chunk that ends a piece under /b.
void look_at_last_chunk(SplitJob& job, const ChunkRun& run) {
  job.request_bytes = static_cast<std::uint16_t>(run.last);
  job.new_piece = 1;
  chunk_through_buffer(job, true);
}

// With /w the bytes of a source that cannot be read again (a pipe) are
// digested as they pass, one chunk at a time, sized as a chunk is; with /m
// every source's bytes are hashed so.
void digested_chunk(SplitJob& job) {
  if (job.is_floppy != 0) {
    if (job.capacity.free_bytes < COPY_BUFFER_SIZE) {
      job.request_bytes = static_cast<std::uint16_t>(job.capacity.free_bytes);
      job.new_piece = 1;
    }
  } else if (limit_to_piece(job.piece_bytes, job.options.piece_size,
                            &job.request_bytes)) {
    job.new_piece = 1;
  }
  chunk_through_buffer(job,
                       job.options.cut_at_line_ends == 1 && job.new_piece != 0);
}

// The chunks of the open piece up to its end or the end of the source:
// those that need no look at their bytes in one copy of their total length.
void fill_by_copy(SplitJob& job) {
  const ChunkRun run = plan_chunks(job);
  const bool look = job.options.cut_at_line_ends == 1;
  const std::uint64_t length =
      std::uint64_t{run.full_chunks} * run.chunk + (look ? 0 : run.last);
  std::uint64_t moved = 0;
  if (length > 0) {
    platform::CopyResult copy;
    platform::copy_between(job.source_handle, job.target_handle,
                           static_cast<std::uint32_t>(length),
                           job.copy_buffer.get(), COPY_BUFFER_SIZE, &copy);
    if (copy.read_code != 0) fatal_stop(MSG_ERR_READ);
    if (copy.write_code != 0 || copy.short_write) stop_piece_incomplete(job);
    moved = copy.moved;
  }
  settle_chunks(job, run, moved, !look);
  if (look && job.source_ended == 0) look_at_last_chunk(job, run);
}

// The rest of the open piece (a new one when none is open), up to its end
// or the end of the source.  The chunks that need no look at their bytes go
// in one copy of their total length; the counts come out as the chunk rules
// leave them.  False when the piece it closed has to be written again.
bool fill_piece(SplitJob& job) {
  if (job.new_piece != 0) {
    // A set whose 999 pieces already hold every byte of this source needs
    // no empty 1000th: the source simply ends here.  Only bytes that are
    // really left stop the run (in begin_piece).
    if (job.piece_number >= MAX_PIECES_PER_SET && !source_has_more(job)) {
      job.source_ended = 1;
      return true;
    }
    begin_piece(job);
  }
  platform::progress_at(job.progress.total_done);
  if (bytes_are_digested(job) || bytes_are_hashed(job)) {
    digested_chunk(job);
  } else {
    fill_by_copy(job);
  }
  if (job.new_piece != 0) {
    if (!close_piece(job)) return false;
    job.source_ended = 0;
  }
  return true;
}

// The next source that will be split after `index`, or -1.
int next_source(const SplitJob& job, int index) {
  for (int i = index + 1; i < job.progress.source_count; ++i) {
    if (job.source_skipped[i] == 0) return i;
  }
  return -1;
}

// False when the piece it closed has to be written again.
bool end_source(SplitJob& job) {
  note_source_ended(job);
  list_source_ended(job);
  close_source(job);
  if (job.options.new_set_per_source == 0) return true;
  if (!close_piece(job)) return false;
  write_checksum_list(job);
  write_recovery_pieces(job);
  note_leftovers(job);
  job.new_piece = 1;
  job.piece_number = 0;
  int next = next_source(job, job.source_index);
  if (next >= 0 &&
      !build_target_name(job.options.target_path.view(),
                         job.sources[next].view(), job.piece_path)) {
    fatal_stop(MSG_ERR_PATH_TOO_LONG);
  }
  return true;
}

// Splits the sources from `first` on, beginning `offset` bytes into it;
// `again` when a piece is written again from there.  False when a piece has
// to be written again from `job.origin`.
bool split_from(SplitJob& job, int first, std::uint64_t offset, bool again) {
  for (int i = first; i < job.progress.source_count; ++i) {
    job.source_index = static_cast<std::uint8_t>(i);
    job.source_ended = 0;
    job.progress.source_name = &job.sources[i];
    job.progress.source_done = i == first ? offset : 0;
    if (job.source_skipped[i] != 0) continue;

    // The source was opened by the inventory, and stays open.
    job.source_handle = job.source_handles[i];
    if (job.source_handle == kNoFile) fatal_stop(MSG_ERR_READ);
    job.progress.source_size = file_size(job.source_handle);
    // Written again: every source from where the piece began is read afresh
    // (a pipe among them never is: such a piece is not written again).
    if (again && job.source_rereadable[i] != 0 &&
        platform::seek_to(job.source_handle, job.progress.source_done) != 0) {
      fatal_stop(MSG_ERR_READ);
    }
    note_source_begun(job);
    list_source_begun(job, again && i == first);
    do {
      if (!fill_piece(job)) return false;
    } while (job.source_ended == 0);
    if (!end_source(job)) return false;
  }
  // The last piece is closed here, so that with /w a diskette that did not
  // keep it can still be asked for again; the set is then whole.
  if (!close_piece(job)) return false;
  write_checksum_list(job);
  write_recovery_pieces(job);
  note_leftovers(job);
  return true;
}

}  // namespace

std::uint64_t file_size(FileHandle handle) {
  std::uint64_t size = 0;
  if (platform::file_size(handle, &size) != 0) return 0;
  return size;
}

bool limit_to_piece(std::uint32_t piece_bytes, std::uint32_t piece_size,
                    std::uint16_t* request) {
  // In 64 bits: with a piece size near 2^32 the 32-bit sum would wrap and
  // let a piece grow past its size.
  if (std::uint64_t{piece_bytes} + *request <= piece_size) return false;
  *request = static_cast<std::uint16_t>(piece_size - piece_bytes);
  return true;
}

ChunkRun plan_chunks(const SplitJob& job) {
  ChunkRun run;
  run.chunk = job.request_bytes;
  std::uint64_t whole = 0;
  if (job.is_floppy != 0) {
    // Reads go on whole while a buffer's worth is free; the next one takes
    // what is left.
    const std::uint64_t room = job.capacity.free_bytes;
    if (room >= COPY_BUFFER_SIZE && run.chunk > 0) {
      whole = (room - COPY_BUFFER_SIZE) / run.chunk + 1;
    }
    run.last = static_cast<std::uint32_t>(room - whole * run.chunk);
  } else {
    // Reads go on whole while they fit the piece; the next one is limited
    // to the rest.
    const std::uint64_t size = job.options.piece_size;
    const std::uint64_t room =
        size > job.piece_bytes ? size - job.piece_bytes : 0;
    if (run.chunk > 0) whole = room / run.chunk;
    std::uint16_t request = job.request_bytes;
    limit_to_piece(
        static_cast<std::uint32_t>(job.piece_bytes + whole * run.chunk),
        job.options.piece_size, &request);
    run.last = request;
  }
  run.full_chunks = static_cast<std::uint32_t>(whole);
  return run;
}

void settle_chunks(SplitJob& job, const ChunkRun& run, std::uint64_t moved,
                   bool with_last) {
  const std::uint64_t whole = std::uint64_t{run.full_chunks} * run.chunk;
  count_written(job, moved);
  if (moved < whole) {
    // The source ended in one of the whole chunks.
    job.request_bytes = static_cast<std::uint16_t>(run.chunk);
    job.read_bytes = static_cast<std::uint16_t>(moved % run.chunk);
  } else if (with_last) {
    job.request_bytes = static_cast<std::uint16_t>(run.last);
    job.read_bytes = static_cast<std::uint16_t>(moved - whole);
    job.new_piece = 1;
  } else {
    if (run.full_chunks > 0) job.read_bytes = job.request_bytes;
    return;
  }
  note_short_read(job);
}

std::uint32_t line_end_position(const unsigned char* bytes,
                                std::uint32_t count) {
  std::uint32_t p = count;
  while (p > 0 && bytes[p - 1] != kCR && bytes[p - 1] != kLF) --p;
  if (p == 0) return count;  // no line end at all: written whole
  --p;                       // position of the last CR or LF
  if (p == count - 1) return count;
  if (p > 0 && bytes[p - 1] == kCR) --p;
  return p;
}

void line_end_cut(SplitJob& job, const unsigned char* bytes) {
  std::uint32_t keep = line_end_position(bytes, job.read_bytes);
  // A cut that leaves the piece without a single byte would give the same
  // chunk to the next piece for ever: write such a chunk whole instead.
  if (keep == 0 && job.piece_bytes == 0) return;
  if (keep == job.read_bytes) return;
  std::int64_t back = static_cast<std::int64_t>(job.read_bytes) - keep;
  // A source that cannot move back (a FIFO) could not give the bytes after
  // the cut to the next piece: the chunk is then written whole, so that no
  // byte is lost.
  if (platform::seek_relative(job.source_handle, -back) != 0) {
    platform::forget_failure();
    return;
  }
  job.request_bytes = static_cast<std::uint16_t>(keep);
  job.read_bytes = static_cast<std::uint16_t>(keep);
}

void finish_pieces(SplitJob& job) {
  close_source(job);
  for (FileHandle& handle : job.source_handles) {
    if (handle != kNoFile && platform::close_file(handle) != 0) {
      platform::forget_failure();
    }
    handle = kNoFile;
  }
  close_piece(job);
  // Everything written is on the medium before the completion is shown.
  if (platform::flush_drive(drive_number(job.options.target_path[0])) != 0) {
    fatal_stop(MSG_ERR_WRITE);
  }
}

void begin_piece(SplitJob& job) {
  job.new_piece = 0;
  if (job.piece_number >= MAX_PIECES_PER_SET) {
    fatal_stop(MSG_ERR_TOO_MANY_PIECES);
  }
  ++job.piece_number;
  PieceExtension extension;
  piece_extension(job.piece_number, extension);
  job.piece_number_text.assign(extension.view().substr(1));

  strip_extension(job.piece_path);
  if (job.piece_path.size() + extension.size() > PathText::kCapacity) {
    fatal_stop(MSG_ERR_PATH_TOO_LONG);
  }
  // Every set numbers its pieces from 001, so a set named like an earlier
  // set of this run (/n with REPORT.DAT and REPORT.TXT) would overwrite
  // that set's pieces from its first one on.
  bool earlier_set = false;
  if (job.is_floppy == 0 && job.piece_number == 1) {
    for (int i = 0; i < job.set_count; ++i) {
      earlier_set =
          earlier_set || job.set_bases[i].view() == job.piece_path.view();
    }
    if (!earlier_set && job.set_count < kMaxSources) {
      job.set_bases[job.set_count++].assign(job.piece_path.view());
    }
  }
  job.piece_path.append(extension.view());
  recovery_piece_begun(job);

  if (job.is_floppy != 0) {
    prepare_diskette(job);
    remove_earlier_recovery_pieces(job, job.piece_path);
    note_earlier_list_on_diskette(job);
    list_piece_begun(job);
  } else {
    // A list's name refused on a hard disk stops the run before any piece
    // is said to be made.  That of a set named like an earlier one is the
    // earlier set's list, which stays.
    // What stands at the recovery pieces' names is looked at first: an
    // earlier list goes when the list's name is made free.
    if (!earlier_set) {
      refuse_sources_at_recovery_names(job);
      if (job.piece_number == 1) {
        refuse_read_only_recovery_pieces(job, job.piece_path);
      }
      list_piece_begun(job);
    }
    show_message(MSG_CREATING_FILE, job.view);
  }

  if (earlier_set) fatal_stop(MSG_ERR_PIECE_OF_EARLIER_SET);
  // A piece named like a source (`morvaxel BIG.001 /d:c:`) would empty that
  // source when it is created; sources are only ever read.
  int code = platform::create_file(job.piece_path.c_str(), &job.target_handle,
                                   job.source_identity, kMaxSources);
  if (code != 0) {
    job.target_handle = kNoFile;
    fatal_stop(code == kKeptFile ? MSG_ERR_PIECE_IS_SOURCE : MSG_ERR_WRITE);
  }
  // Made, and still empty: a run that stops at the create removes nothing.
  // What would refuse the run was looked at before the create.
  if (job.is_floppy == 0 && job.piece_number == 1) {
    remove_earlier_recovery_pieces(job, job.piece_path);
  }
  job.request_bytes = static_cast<std::uint16_t>(COPY_BUFFER_SIZE);
  job.piece_bytes = 0;
  note_piece_begun(job);
}

void split_sources(SplitJob& job) {
  platform::progress_begin(job.progress.total_size);
  job.new_piece = 1;
  prepare_read_back(job);
  begin_checksum_lists(job);
  begin_recovery_pieces(job);
  if (bytes_are_hashed(job)) {
    begin_stream_work(job, parity_threads(job));
  }
  bool again = false;
  int first = 0;
  std::uint64_t offset = 0;
  while (!split_from(job, first, offset, again)) {
    again = true;
    first = job.origin.source_index;
    offset = job.origin.source_done;
  }
  end_stream_work(job);
}

}  // namespace morvaxel
