#include "split/verify.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "console/fatal.h"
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

}  // namespace

void note_piece_begun(SplitJob& job) {
  PieceOrigin& origin = job.origin;
  origin.source_index = job.source_index;
  origin.source_done = job.progress.source_done;
  origin.total_done = job.progress.total_done;
  origin.piece_number = job.piece_number;
  origin.span_count = 0;
  note_source_begun(job);
}

void note_source_begun(SplitJob& job) {
  job.origin.span_start = job.progress.source_done;
  job.origin.span_digest = kDigestStart;
}

void note_piece_bytes(SplitJob& job, const unsigned char* bytes,
                      std::uint32_t count) {
  if (job.source_rereadable[job.source_index] == 0) {
    job.origin.span_digest = digest_of(job.origin.span_digest, bytes, count);
  }
}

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

bool piece_reads_back(SplitJob& job) {
  if (!job.verify_buffer) {
    job.verify_buffer.reset(
        new (std::nothrow) unsigned char[2 * std::size_t{kVerifyChunk}]);
    if (!job.verify_buffer) fatal_stop(MSG_ERR_MEMORY);
  }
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

}  // namespace morvaxel
