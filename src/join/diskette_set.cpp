// Joining a set whose pieces come on diskettes, asked for one by one.
#include "console/console.h"
#include "console/fatal.h"
#include "console/format.h"
#include "console/prompts.h"
#include "join/join_internal.h"
#include "media/drive.h"
#include "platform/platform.h"

namespace morvaxel::join {

namespace {

// Waits for the diskette that holds piece `number`: false when the user
// ends a set without a list there (Esc), which then is complete.
bool wait_for_piece(JoinJob& job, int number, FileHandle* piece) {
  char drive[3] = {job.drive, ':', '\0'};
  for (;;) {
    set_piece_path(job, number);
    BoundedText<1280> prompt;
    FormatArg args[] = {arg_text(job.piece_path.view()), arg_text(drive)};
    append_formatted(prompt, message_text(MSG_JOIN_INSERT), args, 2);
    if (ask_key(prompt.view()) == 27) {
      if (!job.have_list && !job.list_required && number > 1) return false;
      fatal_stop(MSG_ERR_USER_ABORT);
    }
    if (platform::diskette_changed_to_read(drive_number(job.drive)) != kOk) {
      stop_at_piece(job, MSG_ERR_JOIN_READ);
    }
    if (!job.have_list && find_list_beside(job)) {
      adopt_late_list(job);
      if (number > job.list->piece_count) return false;
    }
    if (open_piece(job, number, piece)) return true;
    show_message_with(MSG_JOIN_NOT_ON_DISK, drive, job.piece_path.view());
  }
}

}  // namespace

void join_diskettes(JoinJob& job) {
  prepare_outputs(job);
  for (int n = 1; n <= MAX_PIECES_PER_SET; ++n) {
    if (job.have_list && n > job.list->piece_count) break;
    FileHandle piece = kNoFile;
    if (!open_piece(job, n, &piece) && !wait_for_piece(job, n, &piece)) break;
    join_open_piece(job, piece, true);
  }
  if (job.have_list) look_past_list(job, false);
  if (job.list_required && !job.have_list) {
    stop(MSG_ERR_JOIN_MISSING, job.first.view(), job.first.view(),
         "not on any diskette of the set");
  }
}

}  // namespace morvaxel::join
