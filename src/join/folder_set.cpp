// Joining a set whose pieces lie in a folder.
#include "join/join_internal.h"
#include "platform/platform.h"

namespace morvaxel::join {

namespace {

// A folder set with a list: every listed piece is there and their sizes
// add up to the listed ones, before a byte is written.
void check_folder_set(JoinJob& job) {
  std::uint64_t total = 0;
  for (int n = 1; n <= job.list->piece_count; ++n) {
    FileHandle piece = kNoFile;
    if (!open_piece(job, n, &piece)) {
      stop_at_piece(job, MSG_ERR_JOIN_MISSING,
                    "not there, and the checksum list names it");
    }
    std::uint64_t size = 0;
    if (platform::file_size(piece, &size) != kOk) {
      stop_at_piece(job, MSG_ERR_JOIN_READ);
    }
    platform::close_file(piece);
    total += size;
  }
  if (total != listed_total(*job.list)) {
    stop(MSG_ERR_JOIN_SIZES, {}, job.list_path.view(),
         "the pieces' sizes do not add up to the sizes of the sources");
  }
  look_past_list(job, true);
}

}  // namespace

void join_folder(JoinJob& job) {
  // A rebuilt file's name that is taken stops the run before a piece is
  // opened.
  prepare_outputs(job);
  int last = 0;
  if (job.have_list) {
    check_folder_set(job);
    last = job.list->piece_count;
  } else {
    last = find_unlisted_pieces(job);
  }
  for (int n = 1; n <= last; ++n) {
    FileHandle piece = kNoFile;
    if (!open_piece(job, n, &piece)) {
      stop_at_piece(
          job, MSG_ERR_JOIN_MISSING,
          job.have_list ? "not there" : "gone since the join found the set");
    }
    if (!job.have_list) job.piece_limit = job.found_size[n - 1];
    join_open_piece(job, piece, job.have_list != 0);
  }
}

}  // namespace morvaxel::join
