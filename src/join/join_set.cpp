/*
 * Takes a join from the name it was given to its closing message. open_set splits that name, makes
 * the buffers and looks for the list; join_pieces works on the same JoinJob and needs all of it in
 * place, so it comes second. Whether a list is known decides what the end can claim: without one
 * the files are still made, but the run reports that completeness was not checked.
 */
#include "join/join_set.h"

#include <new>
#include <string>

#include "base/paths.h"
#include "console/console.h"
#include "console/fatal.h"
#include "join/join_internal.h"
#include "media/drive.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/set_names.h"

namespace morvaxel {

void open_set(JoinJob& job) {
  std::string_view first = job.first.view();
  std::size_t cut = first.find_last_of(kPathSeparators);
  // "A:BIG.001" has no separator, so the colon is the cut: the folder becomes "A:", the name
  // "BIG.001".
  if (cut == std::string_view::npos && first.size() >= 2 && first[1] == ':') {
    cut = 1;
  }
  std::string_view name =
      cut == std::string_view::npos ? first : first.substr(cut + 1);
  // The folder keeps its closing separator, and is empty for a bare name.
  job.piece_folder.assign(first.substr(0, first.size() - name.size()));
  SetFileName set = read_set_name(name);
  if (set.kind != SetFileKind::kList &&
      (set.kind != SetFileKind::kPiece || set.number != 1)) {
    platform::note_failure_reason(first, join::kJoin,
                                  "a join starts from a set's NAME.SUM or "
                                  "NAME.001");
    fatal_stop(MSG_ERR_JOIN_FIRST);
  }
  job.base.assign(set.base);
  job.first_is_list = set.kind == SetFileKind::kList ? 1 : 0;
  job.on_diskette = first.size() >= 2 && is_floppy_target(first.substr(0, 2));
  // A drive letter only where on_diskette is set; otherwise merely the first character of the
  // path.
  job.drive = first[0];

  job.buffer.reset(new (std::nothrow) unsigned char[kJoinBufferSize]);
  job.piece_hash.reset(new (std::nothrow) Sha256Hex[MAX_PIECES_PER_SET]);
  job.found_size.reset(new (std::nothrow) std::uint64_t[MAX_PIECES_PER_SET]());
  if (!job.buffer || !job.piece_hash || !job.found_size) {
    fatal_stop(MSG_ERR_MEMORY);
  }
  if (job.on_diskette) {
    job.piece_marks.reset(new (std::nothrow) JoinMark[MAX_PIECES_PER_SET]);
    if (!job.piece_marks) fatal_stop(MSG_ERR_MEMORY);
  }

  // Asked before the list is read: a folder set's missing list stops the run only when no recovery
  // pieces can replace it.
  job.has_recovery = join::has_recovery_pieces(job) ? 1 : 0;
  if (job.first_is_list) {
    if (join::read_list(job, first)) {
      job.base = job.list->base;
    } else if (job.has_recovery) {
      // The recovery pieces' geometry stands in for the list.
    } else if (job.on_diskette) {
      // A diskette set's list lies on its last diskette, or on one after
      // it: it is looked for on every diskette from the first on.
      job.list_required = 1;
    } else {
      join::stop(MSG_ERR_JOIN_MISSING, first, first, "not there");
    }
  } else {
    // Finding none is no error here, so the result is dropped.
    join::find_list_beside(job);
  }
}

void join_pieces(JoinJob& job) {
  // With 0 the total is still unknown; join_folder sets it once it has the sizes of an unlisted
  // set.
  platform::progress_begin(job.have_list ? join::listed_total(*job.list) : 0);
  if (job.on_diskette) {
    join::join_diskettes(job);
  } else {
    join::join_folder(job);
  }
  join::finish(job);
  // Tested afresh, since a diskette set may take on a list midway.
  if (job.have_list) {
    show_message_with(MSG_JOIN_COMPLETED, {});
    return;
  }
  show_message_with(MSG_JOIN_COMPLETED_NO_LIST, {});
  JoinPath list;
  assign_set_path(list, "", job.base.view(), kListExtension);
  std::string reason = std::string("no checksum list ") + list.c_str() +
                       " was found; whether the set is complete was not "
                       "checked";
  // The number is that of the first absent piece: 4 means that pieces 1 to 3 were joined.
  if (job.ended_unattended > 0) {
    join::set_piece_path(job, job.ended_unattended);
    reason += "; the set was taken to end before ";
    reason += job.piece_path.view();
    reason +=
        ", which the diskette did not hold at two prompts in a row, with "
        "nothing changed, and the keys do not come from a terminal";
    if (!job.missing_image.empty()) {
      reason += "; the image ";
      reason += job.missing_image.view();
      reason += " of the series is not there";
    }
  }
  platform::note_failure_reason(job.first.view(), join::kJoin, reason);
  platform::report_failure();
}

}  // namespace morvaxel
