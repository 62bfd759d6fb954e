#include "join/join_set.h"

#include <new>
#include <string>

#include "base/paths.h"
#include "console/console.h"
#include "console/fatal.h"
#include "join/join_internal.h"
#include "media/drive.h"
#include "platform/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel {

void open_set(JoinJob& job) {
  std::string_view first = job.first.view();
  std::size_t cut = first.find_last_of(kPathSeparators);
  if (cut == std::string_view::npos && first.size() >= 2 && first[1] == ':') {
    cut = 1;
  }
  std::string_view name =
      cut == std::string_view::npos ? first : first.substr(cut + 1);
  job.piece_folder.assign(first.substr(0, first.size() - name.size()));
  std::size_t dot = name.find_last_of('.');
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  if (dot == 0 || dot == std::string_view::npos ||
      (extension != ".SUM" && extension != ".001")) {
    platform::note_failure_reason(first, join::kJoin,
                                  "a join starts from a set's NAME.SUM or "
                                  "NAME.001");
    fatal_stop(MSG_ERR_JOIN_FIRST);
  }
  job.base.assign(name.substr(0, dot));
  job.first_is_list = extension == ".SUM" ? 1 : 0;
  job.on_diskette = first.size() >= 2 && is_floppy_target(first.substr(0, 2));
  job.drive = first[0];

  job.buffer.reset(new (std::nothrow) unsigned char[kJoinBufferSize]);
  job.piece_hash.reset(new (std::nothrow) Sha256Hex[MAX_PIECES_PER_SET]);
  if (!job.buffer || !job.piece_hash) fatal_stop(MSG_ERR_MEMORY);

  if (job.first_is_list) {
    if (join::read_list(job, first)) {
      job.base = job.list->base;
    } else if (job.on_diskette) {
      // A diskette set's list lies on its last diskette, or on one after
      // it: it is looked for on every diskette from the first on.
      job.list_required = 1;
    } else {
      join::stop(MSG_ERR_JOIN_MISSING, first, first, "not there");
    }
  } else {
    join::find_list_beside(job);
  }
}

void join_pieces(JoinJob& job) {
  if (job.on_diskette) {
    join::join_diskettes(job);
  } else {
    join::join_folder(job);
  }
  join::finish(job);
  if (job.have_list) {
    show_message_with(MSG_JOIN_COMPLETED, {});
    return;
  }
  show_message_with(MSG_JOIN_COMPLETED_NO_LIST, {});
  JoinPath list;
  list.assign(job.base.view());
  list.append(".SUM");
  platform::note_failure_reason(
      job.first.view(), join::kJoin,
      std::string("no checksum list ") + list.c_str() +
          " was found; whether the set is complete was not checked");
  platform::report_failure();
}

}  // namespace morvaxel
