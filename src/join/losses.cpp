// What is lost of a set with recovery pieces: the unreadable sectors of a
// piece whose medium fails a read, the positions where what is lost
// changes, and the stop when at some position more is lost than the
// recovery pieces rebuild.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/fatal.h"
#include "join/recovery_repair.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {
namespace {

// A piece whose medium fails a read is read again this many times a sector
// at a time, each sector that still fails being lost.
constexpr std::uint32_t kSectorBytes = 512;
constexpr int kSectorTries = 3;

// Counts from 0 to 32 come out as words; a negative or larger one falls back to digits, so the
// table is never indexed past its 33 entries.
std::string count_word(int count) {
  static const char* const kWords[] = {
      "no",           "one",         "two",        "three",
      "four",         "five",        "six",        "seven",
      "eight",        "nine",        "ten",        "eleven",
      "twelve",       "thirteen",    "fourteen",   "fifteen",
      "sixteen",      "seventeen",   "eighteen",   "nineteen",
      "twenty",       "twenty-one",  "twenty-two", "twenty-three",
      "twenty-four",  "twenty-five", "twenty-six", "twenty-seven",
      "twenty-eight", "twenty-nine", "thirty",     "thirty-one",
      "thirty-two"};
  if (count >= 0 && count <= 32) return kWords[count];
  return std::to_string(count);
}

}  // namespace

// Ranges are half-open: with 512 to 1024 unreadable, position 512 is lost and 1024 is not. A piece
// lost whole counts at every position, even past its own end.
bool lost_at(const PieceState& state, std::uint64_t at) {
  if (state.lost) return true;
  for (const ByteRange& r : state.unreadable) {
    if (at >= r.first && at < r.end) return true;
  }
  return false;
}

// The text gives the last byte inclusively, hence `end - 1`: the range {512, 1024} reads "bytes
// 512 to 1023". An empty range would come out wrong, so callers pass only ranges that hold bytes.
std::string ranges_text(const std::vector<ByteRange>& ranges) {
  std::vector<std::string> parts;
  for (const ByteRange& r : ranges) {
    parts.push_back(std::to_string(r.first) + " to " +
                    std::to_string(r.end - 1));
  }
  return "bytes " + name_run(parts);
}

// Where `bad` gains a range, `digest` is that of the bytes with zeros in the unreadable places,
// not of the piece as it was written.
void read_salvaging(JoinJob& job, FileHandle file, std::uint64_t size,
                    Sha256Hex& digest, std::vector<ByteRange>& bad,
                    FileHandle sink, std::uint64_t sink_at) {
  Sha256 hash;
  sha256_begin(hash);
  salvage_into(job, file, 0, size, hash, bad, sink, sink_at);
  sha256_end(hash, digest);
}

// Goes on with a hash the caller has begun, from offset `from` up to `size`, and adds to `bad`
// without clearing it. Offsets in `bad` and in the sink count from the start of the piece, not
// from `from`. The job's buffer is overwritten.
void salvage_into(JoinJob& job, FileHandle file, std::uint64_t from,
                  std::uint64_t size, Sha256& hash, std::vector<ByteRange>& bad,
                  FileHandle sink, std::uint64_t sink_at) {
  unsigned char* bytes = job.buffer.get();
  for (std::uint64_t at = from; at < size;) {
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(size - at, kJoinBufferSize));
    if (!platform::read_at_padded(file, at, bytes, want)) {
      // A failed read is no stop here: its record is dropped, and the same stretch is read again
      // in sectors.
      platform::forget_failure();
      for (std::uint32_t s = 0; s < want; s += kSectorBytes) {
        // The last sector may be short: a stretch of 1300 bytes is read as 512, 512 and 276.
        const std::uint32_t length = std::min(kSectorBytes, want - s);
        bool read = false;
        for (int t = 0; t < kSectorTries && !read; ++t) {
          read = platform::read_at_padded(file, at + s, bytes + s, length);
          platform::forget_failure();
        }
        if (read) continue;
        // Zeros hold the place of the lost sector, so that what follows keeps its offset in the
        // hash and in the sink.
        std::memset(bytes + s, 0, length);
        // Neighbouring lost sectors grow one range: failures at 512 and 1024 give 512 to 1536. As
        // the offsets are the piece's, this also joins ranges across two buffers.
        if (!bad.empty() && bad.back().end == at + s) {
          bad.back().end += length;
        } else {
          bad.push_back({at + s, at + s + length});
        }
      }
    }
    sha256_add(hash, bytes, want);
    if (sink != kNoFile) {
      std::uint32_t done = 0;
      // The sink is positioned before each write, and a write that takes fewer bytes than asked
      // stops the join like a failed one.
      if (platform::seek_to(sink, sink_at + at) != kOk ||
          platform::write_file(sink, bytes, want, &done) != kOk ||
          done != want) {
        stop(MSG_ERR_WRITE, job.out_folder.view(), job.out_folder.view());
      }
    }
    at += want;
  }
}

// Between two neighbouring bounds the same pieces are lost throughout, so a test at the lower one
// speaks for the whole stretch. With length 4096 and ranges 512 to 1024 and 1024 to 1536, the
// bounds are 0, 512, 1024, 1536 and 4096. A length of 0 leaves the single bound 0.
std::vector<std::uint64_t> loss_bounds(const JoinJob& job, const Repair& repair,
                                       int group, std::uint64_t length) {
  int first = 0;
  int k = 0;
  group_range(job, repair, group, first, k);
  std::vector<std::uint64_t> bounds = {0, length};
  for (int j = 0; j < k; ++j) {
    for (const ByteRange& r : repair.pieces[first - 1 + j].unreadable) {
      // Clamping keeps the bounds within `length`; what it doubles is removed after the sort.
      bounds.push_back(std::min(r.first, length));
      bounds.push_back(std::min(r.end, length));
    }
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  return bounds;
}

namespace {

// One line for each group beyond repair; `first_lost`, the first lost
// piece of the first of them.
std::vector<std::string> lines_beyond(JoinJob& job, const Repair& repair,
                                      int& first_lost) {
  const int n = repair.set->n;
  std::vector<std::string> lines;
  first_lost = 0;
  for (int g = 0; g < repair.set->group_count; ++g) {
    int first = 0;
    int k = 0;
    group_range(job, repair, g, first, k);
    std::vector<std::string> lost;
    std::uint64_t length = 0;
    int first_here = 0;
    for (int p = first; p < first + k; ++p) {
      const PieceState& state = repair.pieces[p - 1];
      // Taken before undamaged pieces are skipped: the positions run to the end of the group's
      // longest piece.
      length = std::max(length, repair.piece_size[p - 1]);
      if (!damaged(state)) continue;
      std::string name = piece_name(job, p);
      if (!state.lost)
        name += " (unreadable at " + ranges_text(state.unreadable) + ")";
      lost.push_back(name);
      if (first_here == 0) first_here = p;
    }
    if (lost.empty()) continue;
    // The most pieces lost at one position.
    int losses = 0;
    const std::vector<std::uint64_t> bounds =
        loss_bounds(job, repair, g, length);
    // With length 0 there is one bound and no stretch; the minimum of 1 still has position 0
    // tested, so that pieces lost whole are counted.
    const std::size_t segments = std::max<std::size_t>(bounds.size() - 1, 1);
    for (std::size_t b = 0; b < segments; ++b) {
      int here = 0;
      for (int p = first; p < first + k; ++p) {
        if (lost_at(repair.pieces[p - 1], bounds[b])) ++here;
      }
      // The worst position decides, not the number of damaged pieces: two pieces unreadable in
      // different sectors make 1, in the same sector 2.
      losses = std::max(losses, here);
    }
    std::vector<std::string> rows;
    const std::vector<bool> usable = usable_rows(repair, g);
    for (int r = 0; r < n; ++r) {
      // Recovery pieces are numbered through all groups from 1: with `n` 2, row 0 of group 1 is
      // number 3.
      if (usable[r]) rows.push_back(recovery_name(job, g * n + r + 1));
    }
    const int rebuilds = static_cast<int>(rows.size());
    // As many losses as usable recovery pieces can still be rebuilt; only one more puts the group
    // beyond repair.
    if (losses <= rebuilds) continue;
    if (first_lost == 0) first_lost = first_here;
    std::string line = name_run(lost);
    line += lost.size() == 1 ? " is lost or bad; " : " are lost or bad; ";
    if (rebuilds == 0) {
      line += "no recovery piece of its group can be used";
    } else {
      line += name_run(rows);
      line += rebuilds == 1 ? " rebuilds " : " rebuild ";
      line += count_word(rebuilds);
    }
    // Three losses at one position with two usable recovery pieces end the line with "one more
    // piece is needed".
    const int needed = losses - rebuilds;
    line += "; " + count_word(needed);
    line += needed == 1 ? " more piece is needed" : " more pieces are needed";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

bool beyond_repair(JoinJob& job, const Repair& repair) {
  int first_lost = 0;
  return !lines_beyond(job, repair, first_lost).empty();
}

// Returns when every group can be rebuilt. Otherwise each group's line but the last goes out as a
// note, and the last becomes the text of the failure the stop reports.
void stop_where_beyond(JoinJob& job, const Repair& repair) {
  int first_lost = 0;
  const std::vector<std::string> lines = lines_beyond(job, repair, first_lost);
  if (lines.empty()) return;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    platform::report_note(lines[i]);
  }
  platform::forget_failure();
  platform::note_failure_text(lines.back());
  // The stop names the first lost piece of the first group beyond repair, though the failure text
  // is the last group's line.
  set_piece_path(job, first_lost);
  fatal_stop_naming(MSG_ERR_JOIN_BEYOND_REPAIR, job.piece_path.view());
}

}  // namespace morvaxel::join
