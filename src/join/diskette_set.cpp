// Joining a set whose pieces come on diskettes, asked for one by one.
#include <string>

#include "console/console.h"
#include "console/fatal.h"
#include "console/format.h"
#include "console/prompts.h"
#include "join/diskette_gather.h"
#include "join/join_internal.h"
#include "media/drive.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {

namespace {

// What the drive shows in the pieces' folder: each entry's name, size and
// attributes, or why there are none.
std::string what_drive_shows(const JoinJob& job) {
  JoinPath pattern;
  pattern.assign(job.piece_folder.view());
  pattern.append("*.*");
  SearchHandle search = -1;
  FindEntry entry{};
  int code = platform::find_first(pattern.c_str(),
                                  kAttrHidden | kAttrSystem | kAttrDirectory,
                                  &search, &entry);
  std::string shown = "code " + std::to_string(code);
  while (code == kOk) {
    shown += '/';
    shown += entry.name;
    shown += ' ' + std::to_string(entry.size) + ' ' +
             std::to_string(entry.attributes);
    code = platform::find_next(search, &entry);
  }
  if (search >= 0) platform::find_close(search);
  platform::forget_failure();
  return shown;
}

// Without a terminal no one changes the diskette: a refusal that finds the
// drive as the one before did ends the wait as Esc would.  A set without a
// list then ends before piece `number`; else the run stops, and standard
// error names the piece still needed.
bool give_up_unattended(JoinJob& job, int number) {
  if (!job.have_list && !job.list_required && number > 1) {
    job.ended_unattended = number;
    return false;
  }
  std::string reason = "still needed: the diskette in ";
  reason += job.drive;
  reason +=
      ": did not hold it at two prompts in a row, with nothing changed, and "
      "the keys do not come from a terminal; the join stops as after Esc";
  if (!job.missing_image.empty()) {
    reason += "; the image ";
    reason += job.missing_image.view();
    reason += " of the series is not there";
  }
  if (!job.refused_image.empty()) {
    reason += "; its copy on ";
    reason += job.refused_image.view();
    reason += " does not match its checksum";
    // The join may have passed a good copy on its way to the list.
    if (job.refused_late != 0) {
      reason +=
          ", and a series is read forward only: join it again with that "
          "image taken out of the series";
    }
  }
  platform::forget_failure();
  platform::note_failure_reason(job.piece_path.view(), kJoin, reason);
  fatal_stop(MSG_ERR_USER_ABORT);
}

// Recovery pieces that came but cannot be used are named once, before the
// join ends without them.
void note_unusable_recovery(JoinJob& job) {
  Gathered& g = gathered(job);
  if (g.unusable_noted) return;
  g.unusable_noted = true;
  note_unusable(g.repair);
}

// No more diskettes come (the keys do not come from a terminal and the
// drive shows the same at two prompts): with the set's geometry known,
// what is lost is rebuilt, or the run stops naming it.
bool end_of_diskettes(JoinJob& job) {
  mark_rest_lost(job, "its diskette did not come");
  return repair_if_ready(job, true);
}

// Waits for the diskette that holds piece `number`: false when the user
// ends a set without a list there (Esc), which then is complete, when the
// list found there refuses a piece read before it (job.read_again), and
// when what was lacking is rebuilt (job.repairing).  What a diskette holds
// of the set beside the piece is taken as it comes (diskette_gather.h).
bool wait_for_piece(JoinJob& job, int number, FileHandle* piece) {
  char drive[3] = {job.drive, ':', '\0'};
  const bool unattended = !platform::keyboard_is_terminal();
  bool refused = false;
  std::string shown_then;
  job.missing_image.clear();
  Gathered& g = gathered(job);
  if (!g.looked) gather_diskette(job, number);
  for (;;) {
    if (repair_if_ready(job, false)) return false;
    Asked asked = lowest_needed(job, number);
    if (asked.number == 0) {
      // Nothing more can help: what came is all there is.
      repair_if_ready(job, true);
      return false;
    }
    JoinPath wanted;
    asked_path(job, asked, wanted);
    note_still_needed(job, number, wanted.view());
    BoundedText<1280> prompt;
    FormatArg args[] = {arg_text(wanted.view()), arg_text(drive)};
    append_formatted(prompt, message_text(MSG_JOIN_INSERT), args, 2);
    set_piece_path(job, number);
    if (ask_key(prompt.view()) == 27) {
      if (geometry_known(job)) {
        // Esc gives up the diskette asked for: it is lost.
        mark_asked_lost(job, asked);
        continue;
      }
      note_unusable_recovery(job);
      stop_if_unreadable(job, number);
      stop_for_bad_list(job);
      if (!job.have_list && !job.list_required && number > 1) return false;
      fatal_stop(MSG_ERR_USER_ABORT);
    }
    if (platform::diskette_changed_to_read(drive_number(job.drive)) != kOk) {
      stop_at_piece(job, MSG_ERR_JOIN_READ);
    }
    g.looked = false;
    bool taken = false;
    if (!job.have_list && find_list_beside(job)) {
      adopt_late_list(job);
      const bool back = job.read_again != 0 || number > job.list->piece_count;
      taken = gather_diskette(job, back ? 0 : number);
      if (back) return false;
    } else {
      taken = gather_diskette(job, number);
    }
    if (job.read_again != 0 ||
        (job.have_list && number > job.list->piece_count)) {
      return false;
    }
    if (open_piece(job, number, piece)) return true;
    if (taken) {
      refused = false;
      continue;
    }
    show_message_with(MSG_JOIN_NOT_ON_DISK, drive, wanted.view());
    set_piece_path(job, number);
    if (!unattended) continue;
    char image[kSourceNameWidth + 1];
    platform::missing_series_image(drive_number(job.drive), image,
                                   sizeof image);
    if (job.missing_image.empty()) job.missing_image.assign(image);
    // A gap in a series: the images after it are the diskettes still to
    // come, however many are missing in a row.
    if (image[0] != '\0' &&
        platform::later_series_image(drive_number(job.drive))) {
      continue;
    }
    std::string shown = what_drive_shows(job);
    if (refused && shown == shown_then) {
      if (geometry_known(job)) {
        end_of_diskettes(job);
        return false;
      }
      note_unusable_recovery(job);
      stop_if_unreadable(job, number);
      stop_for_bad_list(job);
      return give_up_unattended(job, number);
    }
    refused = true;
    shown_then = shown;
  }
}

// Notes which image of a series held the copy of the piece in hand that
// was refused: image `number`, read before the list was found, or the one
// in the drive now when 0.
void note_refused_copy(JoinJob& job, int number) {
  job.refused_late = number != 0 ? 1 : 0;
  const int drive = drive_number(job.drive);
  if (number == 0) number = platform::series_image_number(drive);
  char image[kSourceNameWidth + 1];
  platform::series_image_path(drive, number, image, sizeof image);
  job.refused_image.assign(image);
}

}  // namespace

void join_diskettes(JoinJob& job) {
  prepare_outputs(job);
  Gathered& g = gathered(job);
  for (int n = 1; n <= MAX_PIECES_PER_SET; ++n) {
    if (job.have_list && n > job.list->piece_count) break;
    if (take_gathered(job, n)) continue;
    const std::uint64_t start = job.bytes_read;
    FileHandle piece = kNoFile;
    Sha256Hex refused{};
    bool found = (job.repairing == 0 && open_piece(job, n, &piece)) ||
                 wait_for_piece(job, n, &piece);
    if (!found && job.read_again != 0) {
      // The list refuses a piece read before it: that piece is asked for
      // on another diskette; those after it were kept aside.
      n = job.read_again;
      job.read_again = 0;
      set_piece_path(job, n);
      note_refused_copy(job, job.piece_marks[n - 1].image);
      mark_lost(job, n, "does not match its checksum");
      if (!geometry_known(job)) refuse_piece(job, refused);
      --n;
      continue;
    }
    if (!found && job.repairing != 0) {
      --n;  // the pieces from here on come from the store and the spool
      continue;
    }
    if (!found) break;
    // A piece that is not the listed one is asked for on another diskette,
    // or, with the set's recovery pieces, rebuilt.
    bool listed = join_open_piece(job, piece, true);
    while (!listed) {
      if (job.salvaged != 0) {
        // Kept in the spool, whole or in part.
        job.salvaged = 0;
      } else {
        note_refused_copy(job, 0);
        mark_lost(job, n, "does not match its checksum");
        if (!geometry_known(job)) refuse_piece(job, refused);
      }
      if (take_gathered(job, n)) break;
      if (!wait_for_piece(job, n, &piece)) break;
      listed = join_open_piece(job, piece, true);
    }
    job.refused_image.clear();
    if (!listed) {
      // Read from the spool, or to come from the store.
      if (job.pieces_read < n) --n;
      continue;
    }
    g.start[n - 1] = start;
    g.lost[n - 1].clear();
  }
  if (job.have_list) look_past_list(job, false);
  note_left_in_spool(job);
  stop_for_bad_list(job);
  if (job.list_required && !job.have_list) {
    stop(MSG_ERR_JOIN_MISSING, job.first.view(), job.first.view(),
         "not on any diskette of the set");
  }
  // The spool has no name: closing it removes it.
  if (g.spool != kNoFile) {
    platform::close_file(g.spool);
    g.spool = kNoFile;
  }
  if (job.rebuilt_store != kNoFile) {
    platform::close_file(job.rebuilt_store);
    job.rebuilt_store = kNoFile;
  }
}

}  // namespace morvaxel::join
