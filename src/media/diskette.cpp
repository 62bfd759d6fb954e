#include "media/diskette.h"

#include <string>

#include "console/console.h"
#include "console/fatal.h"
#include "console/prompts.h"
#include "media/drive.h"
#include "media/erase.h"
#include "media/label.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/recovery_format.h"

namespace morvaxel {
namespace {

// The file of this run that the diskette in the drive still holds, as it
// was put there (the same folder, image or device, the same volume serial
// and the same directory entry); nullptr when it holds none.
const WrittenFile* written_file_in_drive(const SplitJob& job) {
  if (job.written_files.empty()) return nullptr;
  platform::MediumMark now;
  if (platform::mark_written_file(job.options.target_path.c_str(), &now,
                                  true) != 0) {
    // A medium that cannot be looked at holds nothing of the run; the look
    // that measures it says why.
    platform::forget_failure();
    return nullptr;
  }
  for (const WrittenFile& file : job.written_files) {
    if (!platform::same_medium(file.mark, now) ||
        file.mark.serial != now.serial) {
      continue;
    }
    platform::MediumMark again;
    if (platform::mark_written_file(file.path.c_str(), &again) != 0) {
      platform::forget_failure();
      continue;
    }
    if (again.entry == file.mark.entry && again.digest == file.mark.digest) {
      return &file;
    }
  }
  return nullptr;
}

// Shows `prompt` and waits for a diskette until one comes that holds no
// file of this run: a diskette that does is neither erased nor written, and
// the prompt comes again.  Without a terminal the same diskette refused
// twice in a row stops the run as Esc does, since no other will come.
void wait_for_unused_diskette(SplitJob& job, MessageId prompt) {
  const std::string_view target = job.options.target_path.view();
  const int drive = drive_number(target[0]);
  const WrittenFile* refused = nullptr;
  for (;;) {
    ask_user(prompt, job.view, job.answer);
    // The user has put in the next diskette: look at the drive afresh.  The
    // next image of a series whose name is a link, a FIFO or a device is
    // refused as a file that cannot be written.
    if (platform::diskette_changed(drive) != 0) fatal_stop(MSG_ERR_WRITE);
    const WrittenFile* held = written_file_in_drive(job);
    if (held == nullptr) return;
    std::string_view path = held->path.view();
    std::string line(target.substr(0, 2));
    line += " still holds ";
    line += path.substr(path.rfind('\\') + 1);
    line += " of this run";
    if (held == refused && !platform::keyboard_is_terminal()) {
      platform::note_failure_text(line +
                                  ", and without a terminal no other diskette "
                                  "comes; the run stops as after Esc");
      fatal_stop(MSG_ERR_USER_ABORT);
    }
    line += "; insert the next diskette";
    if (platform::is_one_image_drive(drive)) {
      std::string setting = "MORVAXEL_DRIVE_";
      setting += target[0];
      line += " (" + setting + " names one image file; a series such as " +
              setting + "=disks/d###.img gives a new image per diskette)";
    }
    platform::report_note(line);
    refused = held;
  }
}

}  // namespace

void remember_written_file(SplitJob& job, const PathText& path) {
  WrittenFile file;
  file.path = path;
  if (platform::mark_written_file(path.c_str(), &file.mark) != 0) {
    // The file was closed whole a moment ago; a medium that cannot be
    // looked at now will not be written either.
    platform::forget_failure();
    return;
  }
  job.written_files.push_back(file);
}

void prepare_diskette(SplitJob& job) {
  JobOptions& options = job.options;
  TargetCapacity& capacity = job.capacity;
  std::string_view target = options.target_path.view();

  job.erase_confirmed = 0;
  // The diskette in the drive holds the pieces before this one whole
  // before the user is told to take it out.
  if (platform::flush_drive(drive_number(target[0])) != 0) {
    fatal_stop(MSG_ERR_WRITE);
  }
  // A piece that the last diskette did not keep goes onto the next one;
  // the question for it stands in for the progress prompt.
  const MessageId prompt =
      job.piece_retry != 0 ? MSG_RETRY_PIECE : MSG_PROGRESS_FILE;
  job.piece_retry = 0;
  wait_for_unused_diskette(job, prompt);

  std::uint32_t unit = 0;
  if (query_capacity(target, capacity.total_bytes, capacity.free_bytes,
                     &unit) != 0) {
    fatal_stop(MSG_ERR_CLEAR);
  }

  if (capacity.free_bytes < MIN_WRITE_BYTES && options.clear_target == 0) {
    ask_user(MSG_CONFIRM_ERASE_FULL, job.view, job.answer);
    if (answer_letter(job.answer) != 'Y') fatal_stop(MSG_ERR_USER_ABORT);
    job.erase_confirmed = 1;
  }

  if (options.clear_target != 0 &&
      capacity.free_bytes != capacity.total_bytes) {
    if (options.skip_erase_confirm != 0) {
      job.erase_confirmed = 1;
    } else {
      for (;;) {
        ask_user(MSG_CONFIRM_ERASE, job.view, job.answer);
        char letter = answer_letter(job.answer);
        if (letter == 'Y' || letter == 'N') {
          job.erase_confirmed = letter == 'Y' ? 1 : 0;
          break;
        }
        platform::tone(2048, 100);
      }
    }
  }

  if (job.erase_confirmed != 0 && capacity.free_bytes != capacity.total_bytes) {
    show_message(MSG_ERASING, job.view);
    job.media_error = erase_tree(target);
    if (job.media_error != 0) fatal_stop(MSG_ERR_CLEAR);
    // Clusters that a killed run left in use go with the files.
    if (platform::settle_allocation(drive_number(target[0])) != 0) {
      fatal_stop(MSG_ERR_CLEAR);
    }
    // A failing second query keeps the figures of the first.
    if (query_capacity(target, capacity.total_bytes, capacity.free_bytes,
                       &unit) != 0) {
      platform::forget_failure();
    }
  }

  show_message(MSG_CAPACITY, job.view);
  // With /p a data diskette keeps room for a recovery piece's geometry, so
  // that a recovery piece as long as this piece fits a diskette like it.
  const std::uint32_t recovery_room =
      options.recovery_pieces != 0 && job.recovery_diskette == 0
          ? kRecoveryDisketteReserve
          : 0;
  if (options.reserve_bytes != 0 || recovery_room != 0) {
    if (options.reserve_bytes != 0) {
      capacity.free_bytes =
          bytes_after_reserve(capacity.free_bytes, unit, options.reserve_bytes);
    }
    capacity.free_bytes = capacity.free_bytes > recovery_room
                              ? capacity.free_bytes - recovery_room
                              : 0;
    show_message(MSG_AFTER_RESERVE, job.view);
  }

  job.label_taken = 0;
  const auto text_before = options.volume_label;
  const std::uint8_t mode_before = options.label_mode;
  switch (options.label_mode) {
    case 1:
      options.volume_label.clear();
      break;
    case 2:
      options.volume_label = label_from_file_name(job.piece_path.view());
      break;
    default:
      if (!options.volume_label.empty()) options.label_mode = 1;
      break;
  }
  if (options.label_mode != 0) {
    if (options.verify_pieces != 0) {
      if (platform::save_volume_label(drive_number(target[0]),
                                      &job.label_before) != 0) {
        fatal_stop(MSG_ERR_WRITE);
      }
      job.label_text_before = text_before;
      job.label_mode_before = mode_before;
      job.label_taken = 1;
    }
    job.media_error = static_cast<std::int16_t>(
        set_volume_label(target, options.volume_label.view()) & 0xFF);
    if (job.media_error != 0) fatal_stop(MSG_ERR_WRITE);
  }
  // The recovery pieces' geometry records the label each data piece's
  // diskette carries, as the drive gives it now.
  job.diskette_label.clear();
  if (options.recovery_pieces != 0 && job.recovery_diskette == 0) {
    job.diskette_label = label_on_medium(target);
  }
}

int give_label_back(SplitJob& job) {
  if (job.label_taken == 0) return 0;
  job.label_taken = 0;
  job.options.volume_label = job.label_text_before;
  job.options.label_mode = job.label_mode_before;
  return platform::put_back_volume_label(
      drive_number(job.options.target_path[0]), job.label_before);
}

void keep_label(SplitJob& job) { job.label_taken = 0; }

}  // namespace morvaxel
