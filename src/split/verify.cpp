#include "split/verify.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/fatal.h"
#include "media/diskette.h"
#include "media/drive.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel {
namespace {

// Bytes compared per read: large reads keep the read-back near the speed of
// the medium.
constexpr std::uint32_t kVerifyChunk = 256 * 1024;

// FNV-1a: any one changed byte always changes the digest.
constexpr std::uint64_t kDigestStart = 1469598103934665603ull;

std::uint64_t digest_of(std::uint64_t digest, const unsigned char* bytes,
                        std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    digest = (digest ^ bytes[i]) * 1099511628211ull;
  }
  return digest;
}

bool read_exactly(FileHandle handle, unsigned char* buffer,
                  std::uint32_t count) {
  std::uint32_t got = 0;
  return platform::read_file(handle, buffer, count, &got) == 0 && got == count;
}

// The next `span.length` bytes of the piece against the source stretch;
// `at` is where the stretch begins in the piece.
bool span_matches(SplitJob& job, FileHandle piece, const PieceSpan& span,
                  std::uint64_t at) {
  unsigned char* on_medium = job.verify_buffer.get();
  unsigned char* in_source = on_medium + kVerifyChunk;
  FileHandle source = job.source_handles[span.source];
  if (span.digest_only == 0 && source == kNoFile) return false;
  std::uint64_t digest = kDigestStart;
  for (std::uint64_t done = 0; done < span.length;) {
    auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(span.length - done, kVerifyChunk));
    if (!read_exactly(piece, on_medium, count)) return false;
    if (span.digest_only != 0) {
      digest = digest_of(digest, on_medium, count);
    } else {
      std::uint32_t got = 0;
      if (platform::read_at(source, span.offset + done, in_source, count,
                            &got) != 0) {
        return false;
      }
      if (got != count) {
        platform::note_source_shorter(source, span.offset + done + got);
        return false;
      }
      if (std::memcmp(on_medium, in_source, count) != 0) {
        std::uint32_t i = 0;
        while (on_medium[i] == in_source[i]) ++i;
        platform::note_difference(piece, at + done + i, at + done + i);
        return false;
      }
    }
    done += count;
  }
  if (span.digest_only != 0 && digest != span.digest) {
    // Which byte differs is not known, only that one does.
    platform::note_difference(piece, at, at + span.length - 1);
    return false;
  }
  return true;
}

bool verifying(const SplitJob& job) { return job.options.verify_pieces != 0; }

void note_span_end(SplitJob& job) {
  PieceOrigin& origin = job.origin;
  if (job.progress.source_done > origin.span_start) {
    // A piece holds one stretch of each source at most.
    if (origin.span_count == kMaxSources) fatal_stop(MSG_ERR_INTERNAL);
    PieceSpan& span = origin.spans[origin.span_count++];
    span.source = job.source_index;
    span.offset = origin.span_start;
    span.length = job.progress.source_done - origin.span_start;
    span.digest_only = job.source_rereadable[job.source_index] == 0 ? 1 : 0;
    span.digest = origin.span_digest;
  }
  note_source_begun(job);
}

// True when the closed piece, read back from its medium, holds exactly the
// bytes noted; what differed is noted for the report of a stop.
void make_verify_buffer(SplitJob& job) {
  if (!job.verify_buffer) {
    job.verify_buffer.reset(
        new (std::nothrow) unsigned char[2 * std::size_t{kVerifyChunk}]);
    if (!job.verify_buffer) fatal_stop(MSG_ERR_MEMORY);
  }
}

bool piece_reads_back(SplitJob& job) {
  make_verify_buffer(job);
  const PieceOrigin& origin = job.origin;
  std::uint64_t expected = 0;
  for (int i = 0; i < origin.span_count; ++i) {
    expected += origin.spans[i].length;
  }
  FileHandle piece = kNoFile;
  if (platform::open_read_back(job.piece_path.c_str(), &piece) != 0) {
    return false;
  }
  std::uint64_t size = 0;
  bool same = platform::file_size(piece, &size) == 0;
  if (same && size != expected) {
    platform::note_difference(piece, std::min(size, expected),
                              std::min(size, expected));
    same = false;
  }
  std::uint64_t at = 0;
  for (int i = 0; same && i < origin.span_count; ++i) {
    same = span_matches(job, piece, origin.spans[i], at);
    at += origin.spans[i].length;
  }
  if (same) {
    // Nothing may follow the bytes that were written.
    std::uint32_t got = 0;
    same = platform::read_file(piece, job.verify_buffer.get(), 1, &got) == 0;
    if (same && got != 0) {
      platform::note_difference(piece, expected, expected);
      same = false;
    }
  }
  platform::close_file(piece);
  return same;
}

// True when the closed list at `path`, read back from its medium, holds
// exactly `text`; what differed is noted for the report of a stop.
bool list_reads_back(SplitJob& job, const PathText& path,
                     std::string_view text) {
  make_verify_buffer(job);
  FileHandle list = kNoFile;
  if (platform::open_read_back(path.c_str(), &list) != 0) return false;
  std::uint64_t size = 0;
  bool same = platform::file_size(list, &size) == 0;
  if (same && size != text.size()) {
    const std::uint64_t at = std::min<std::uint64_t>(size, text.size());
    platform::note_difference(list, at, at);
    same = false;
  }
  unsigned char* on_medium = job.verify_buffer.get();
  for (std::size_t done = 0; same && done < text.size();) {
    auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(text.size() - done, kVerifyChunk));
    same = read_exactly(list, on_medium, count);
    if (same && std::memcmp(on_medium, text.data() + done, count) != 0) {
      std::uint32_t i = 0;
      while (on_medium[i] == static_cast<unsigned char>(text[done + i])) ++i;
      platform::note_difference(list, done + i, done + i);
      same = false;
    }
    done += count;
  }
  if (same) {
    std::uint32_t got = 0;
    same = platform::read_file(list, on_medium, 1, &got) == 0;
    if (same && got != 0) {
      platform::note_difference(list, text.size(), text.size());
      same = false;
    }
  }
  platform::close_file(list);
  return same;
}

// True when every source read since the piece began can be read again from
// there, so that the piece can be written once more.
bool piece_can_be_rewritten(const SplitJob& job) {
  // Every source read since the piece began is read again from there, even
  // one the piece holds nothing of.
  for (int i = job.origin.source_index; i <= job.source_index; ++i) {
    if (job.source_skipped[i] == 0 && job.source_rereadable[i] == 0) {
      return false;
    }
  }
  return true;
}

// True when `path` still names a file on its medium; also when that cannot
// be found out.  What was noted of an earlier failure stays noted.
bool still_named(const PathText& path) {
  const std::string earlier = platform::noted_failure();
  SearchHandle search = -1;
  FindEntry entry{};
  const int code = platform::find_first(path.c_str(), kAttrHidden | kAttrSystem,
                                        &search, &entry);
  if (search >= 0) platform::find_close(search);
  platform::forget_failure();
  if (!earlier.empty()) platform::note_failure_text(earlier);
  return code != kNoMoreFiles && code != kFileNotFound;
}

// Takes a file that did not read back as written off its diskette, so that
// the diskette holds nothing of the set: its directory entry goes first,
// then its clusters; the diskette gets back the label it had before it was
// prepared for the file, and is written back.  A diskette that cannot be
// written any more is named on standard error, to be thrown away.  A
// failure noted before (what the read-back found) stays noted.
void take_off_diskette(SplitJob& job, const PathText& path) {
  const std::string earlier = platform::noted_failure();
  platform::forget_failure();
  const std::string subject = platform::medium_subject(path.c_str());
  int code = platform::delete_file(path.c_str());
  // A lost directory entry leaves no name behind to take off.
  bool gone = code == 0 || code == kFileNotFound || code == kPathNotFound;
  const char* step = "delete";
  const char* stays =
      " did not read back as written and stays on this "
      "diskette";
  if (!gone && !still_named(path)) {
    // Its entry went, but not the clusters it took.
    stays =
        " did not read back as written and is taken off, but the room it "
        "took is not given back on this diskette";
  }
  if (gone) {
    code = give_label_back(job);
    if (code != 0) {
      gone = false;
      step = "put the volume label back";
      stays =
          " did not read back as written and is taken off, but this "
          "diskette keeps the label it was given for it";
    }
  }
  if (platform::flush_drive(drive_number(path.view()[0])) != 0) gone = false;
  if (!gone) {
    std::string line = platform::noted_failure();
    if (line.empty()) {
      line = subject + ": " + step + ": " + platform::code_reason(code);
    }
    platform::report_note(line + "; " + std::string(path.view()) + stays +
                          ": throw the diskette away");
  }
  platform::forget_failure();
  if (!earlier.empty()) platform::note_failure_text(earlier);
}

// A piece that did not read back as written.  A hard disk has no other
// medium to offer: the run stops.  On a diskette the split is set back to
// where the piece began, with the counts it had then, so that the same
// piece goes onto the next diskette and the set stays whole and in number
// order; that needs every source of the piece to be read again.
void write_piece_again(SplitJob& job) {
  if (job.is_floppy != 0) take_off_diskette(job, job.piece_path);
  if (job.is_floppy == 0 || !piece_can_be_rewritten(job)) {
    fatal_stop(MSG_PIECE_FAILED, job.view);
  }
  show_message(MSG_PIECE_FAILED, job.view);
  // The open source is let go, not closed: the split takes it up again
  // through its handle, which stays open.
  job.source_handle = kNoFile;
  job.progress.total_done = job.origin.total_done;
  job.piece_number = static_cast<std::int16_t>(job.origin.piece_number - 1);
  job.new_piece = 1;
  job.piece_retry = 1;
}

}  // namespace

bool settle_list(SplitJob& job, const PathText& path, std::string_view text) {
  if (!verifying(job) || list_reads_back(job, path, text)) {
    keep_label(job);
    return true;
  }
  // The message names the list.
  const PathText piece_path = job.piece_path;
  job.piece_path = path;
  if (job.is_floppy == 0) {
    // No bad list is left beside the pieces; what the read-back found is
    // the stop's report.
    const std::string found = platform::noted_failure();
    platform::delete_file(path.c_str());
    platform::forget_failure();
    if (!found.empty()) platform::note_failure_text(found);
    fatal_stop(MSG_PIECE_FAILED, job.view);
  }
  take_off_diskette(job, path);
  show_message(MSG_PIECE_FAILED, job.view);
  job.piece_path = piece_path;
  job.piece_retry = 1;
  return false;
}

void prepare_read_back(SplitJob& job) {
  if (!verifying(job)) return;
  for (int i = 0; i < job.progress.source_count; ++i) {
    FileHandle handle = job.source_handles[i];
    if (handle != kNoFile) {
      job.source_rereadable[i] = platform::can_read_again(handle) ? 1 : 0;
    }
  }
}

bool bytes_are_digested(const SplitJob& job) {
  return verifying(job) && job.source_rereadable[job.source_index] == 0;
}

bool sources_stay_open(const SplitJob& job) { return verifying(job); }

void note_piece_begun(SplitJob& job) {
  if (!verifying(job)) return;
  PieceOrigin& origin = job.origin;
  origin.source_index = job.source_index;
  origin.source_done = job.progress.source_done;
  origin.total_done = job.progress.total_done;
  origin.piece_number = job.piece_number;
  origin.span_count = 0;
  note_source_begun(job);
}

void note_source_begun(SplitJob& job) {
  if (!verifying(job)) return;
  job.origin.span_start = job.progress.source_done;
  job.origin.span_digest = kDigestStart;
}

void note_piece_bytes(SplitJob& job, const unsigned char* bytes,
                      std::uint32_t count) {
  if (bytes_are_digested(job)) {
    job.origin.span_digest = digest_of(job.origin.span_digest, bytes, count);
  }
}

void note_source_ended(SplitJob& job) {
  // A piece left open goes on with the next source: what it holds of this
  // one ends here.
  if (verifying(job) && job.target_handle != kNoFile) note_span_end(job);
}

bool settle_piece(SplitJob& job) {
  if (!verifying(job)) return true;
  note_span_end(job);
  if (piece_reads_back(job)) {
    keep_label(job);
    return true;
  }
  write_piece_again(job);
  return false;
}

}  // namespace morvaxel
