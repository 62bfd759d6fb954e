// A folder set without a checksum list: nothing tells how many pieces it
// has, so every piece there is looked at before the first is read.  A
// number missing below the last piece there is a gap, and stops the join
// as a listed join stops for a missing piece; a piece that looks left from
// another set of that name is named on standard error.
#include <memory>
#include <new>
#include <string>

#include "base/paths.h"
#include "console/fatal.h"
#include "join/join_internal.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {

namespace {

// Two pieces written one after the other by one run are at most this far
// apart the wrong way round (a file system that keeps whole seconds, or
// two).
constexpr std::int64_t kTimeSlack = 2'000'000'000;

[[noreturn]] void stop_at_gap(JoinJob& job, const bool* missing, int last) {
  PieceRuns gaps = runs_from(missing, 1);
  bool after[MAX_PIECES_PER_SET + 1] = {};
  for (int n = gaps.front().first + 1; n <= last; ++n) after[n] = !missing[n];
  std::string reason = "the set has a gap: missing " + runs_text(job, gaps) +
                       ", and " + runs_text(job, runs_from(after, 1)) +
                       " stand after it; put the missing pieces beside the "
                       "others";
  set_piece_path(job, gaps.front().first);
  stop_at_piece(job, MSG_ERR_JOIN_MISSING, reason.c_str());
}

// Names the pieces that may be left from another set: one shorter than
// the first with pieces after it, or one older than the piece before it.
void note_strays(JoinJob& job, int count, const std::int64_t* times) {
  std::string subject;
  std::string reason;
  for (int n = 2; n <= count; ++n) {
    set_piece_path(job, n);
    std::string named(base_name(job.piece_path.view()));
    std::string cause;
    if (n < count && job.found_size[n - 1] < job.found_size[0]) {
      cause = "shorter than the first piece with pieces after it";
    } else if (times != nullptr && times[n - 1] + kTimeSlack < times[n - 2]) {
      set_piece_path(job, n - 1);
      cause = "older than ";
      cause += base_name(job.piece_path.view());
      cause += " by more than two seconds";
      set_piece_path(job, n);
    }
    if (cause.empty()) continue;
    if (subject.empty()) {
      subject = job.piece_path.view();
      reason = cause;
    } else {
      reason += "; " + named + ": " + cause;
    }
  }
  if (subject.empty()) return;
  reason +=
      "; such a piece may be left from another set of this name: split "
      "with /m, so that a join checks the set by its checksum list";
  platform::forget_failure();
  platform::note_failure_reason(subject, kJoin, reason);
  platform::report_failure();
}

}  // namespace

int find_unlisted_pieces(JoinJob& job) {
  bool there[MAX_PIECES_PER_SET + 1] = {};
  search_folder_pieces(job, there);
  int highest = 0;
  for (int n = 1; n <= MAX_PIECES_PER_SET; ++n) {
    if (there[n]) highest = n;
  }
  std::unique_ptr<std::int64_t[]> times(new (std::nothrow)
                                            std::int64_t[MAX_PIECES_PER_SET]());
  if (!times) fatal_stop(MSG_ERR_MEMORY);
  bool timed = true;
  bool missing[MAX_PIECES_PER_SET + 1] = {};
  int count = 0;
  // Every number up to the last piece the search found, and on while the
  // pieces go on (a search that missed one does not end the set there).
  for (int n = 1; n <= MAX_PIECES_PER_SET; ++n) {
    FileHandle piece = kNoFile;
    if (!open_piece(job, n, &piece)) {
      if (n == 1) stop_at_piece(job, MSG_ERR_JOIN_MISSING, "not there");
      if (n > highest) break;
      missing[n] = true;
      continue;
    }
    job.found_size[n - 1] = job.piece_limit;
    if (platform::modified_time(piece, &times[n - 1]) != kOk) {
      platform::forget_failure();
      timed = false;
    }
    platform::close_file(piece);
    count = n;
  }
  // Numbers missing past the last piece there end the set; one below it
  // is a gap.
  for (int n = count + 1; n <= MAX_PIECES_PER_SET; ++n) missing[n] = false;
  for (int n = 1; n < count; ++n) {
    if (missing[n]) stop_at_gap(job, missing, count);
  }
  note_strays(job, count, timed ? times.get() : nullptr);
  return count;
}

}  // namespace morvaxel::join
