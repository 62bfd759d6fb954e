// Pieces past the listed ones: named on standard error and left out.
#include <string>

#include "base/paths.h"
#include "join/join_internal.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/set_names.h"

namespace morvaxel::join {

void search_folder_pieces(JoinJob& job, bool* there) {
  JoinPath pattern;
  assign_set_path(pattern, job.piece_folder.view(), job.base.view(), ".*");
  SearchHandle search = -1;
  FindEntry entry{};
  int code = platform::find_first(pattern.c_str(), 0x16, &search, &entry);
  while (code == 0) {
    int n = piece_number_of(entry.name, job.base.view());
    if (n >= 1 && n <= MAX_PIECES_PER_SET) there[n] = true;
    code = platform::find_next(search, &entry);
  }
  if (search >= 0) platform::find_close(search);
  platform::forget_failure();
}

PieceRuns runs_from(const bool* marked, int from) {
  PieceRuns runs;
  for (int n = from; n <= MAX_PIECES_PER_SET; ++n) {
    if (!marked[n]) continue;
    if (!runs.empty() && runs.back().second == n - 1) {
      runs.back().second = n;
    } else {
      runs.emplace_back(n, n);
    }
  }
  return runs;
}

// The name of piece `number` without the pieces' folder, which may be a
// drive alone ("A:"), where no path separator marks it.
std::string_view piece_name_only(JoinJob& job, int number) {
  set_piece_path(job, number);
  return job.piece_path.view().substr(job.piece_folder.view().size());
}

std::string runs_text(JoinJob& job, const PieceRuns& runs) {
  std::string text;
  for (const auto& [from, to] : runs) {
    if (!text.empty()) text += ", ";
    text += piece_name_only(job, from);
    if (to > from) {
      text += " to ";
      text += piece_name_only(job, to);
    }
  }
  return text;
}

namespace {

// Names, in one line, the pieces past the list that were found.
void note_ignored(JoinJob& job, const PieceRuns& runs) {
  set_piece_path(job, runs.front().first);
  std::string subject(job.piece_folder.view());
  subject += runs_text(job, runs);
  std::string reason = "ignored: the checksum list names " +
                       std::to_string(job.list->piece_count) +
                       " pieces; a piece past them is of an earlier set";
  platform::forget_failure();
  platform::note_failure_reason(subject, kJoin, reason);
  platform::report_failure();
}

}  // namespace

// Pieces that follow the listed ones where the last of them lies: in a
// folder every one that stands there (an earlier set may have left some
// with gaps between), found in one search of the folder; on a diskette the
// next one.  Whatever stands at such a name is named and left out: a piece
// past the list is never read, so one that cannot be opened does not stop
// the join.
void look_past_list(JoinJob& job, bool whole_folder) {
  const int listed = job.list->piece_count;
  bool there[MAX_PIECES_PER_SET + 1] = {};
  if (whole_folder) {
    search_folder_pieces(job, there);
    for (int n = 1; n <= listed; ++n) there[n] = false;
  } else if (listed < MAX_PIECES_PER_SET) {
    set_piece_path(job, listed + 1);
    FileHandle piece = kNoFile;
    int code = platform::open_read_regular(job.piece_path.c_str(), &piece);
    if (code == kOk) platform::close_file(piece);
    there[listed + 1] = code == kOk || !is_absent(code);
  }
  platform::forget_failure();
  PieceRuns runs = runs_from(there, listed + 1);
  if (!runs.empty()) note_ignored(job, runs);
}

}  // namespace morvaxel::join
