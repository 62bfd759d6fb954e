#include "run/reconcile.h"

#include "base/digits.h"
#include "console/fatal.h"
#include "console/format.h"
#include "media/drive.h"
#include "media/label.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "split/naming.h"

namespace morvaxel {

int current_directory(BoundedText<kPathWidth>& out) {
  // Asked with a wide buffer so that a deep folder is told apart from a
  // failed query: a folder too long for the target path stops the run
  // rather than sending the pieces to the root.
  char buffer[4096];
  int code = platform::current_directory(buffer, sizeof buffer);
  out.clear();
  if (code != 0) return code;
  if (!out.assign(buffer)) {
    out.clear();
    return kFilenameExceedsRange;
  }
  return 0;
}

void reconcile_options(SplitJob& job) {
  JobOptions& options = job.options;
  PathText& target = options.target_path;

  if (target.empty()) {
    target.assign("A:");
    job.is_floppy = 1;
  } else {
    target.upper_case();
    job.is_floppy = is_floppy_target(target.view());
  }
  target.append('\\');
  platform::set_target_drive(drive_number(target[0]));

  // A run never changes a source: one that lies on the target diskette
  // (named through its letter, or found there by identity: inside a
  // folder-backed drive's folder, the image or device itself, an image of
  // the series) would be erased or written over.  On a hard disk the
  // sources sit beside the pieces; only the image or device that holds the
  // target's volume would take the pieces into itself.
  for (int i = 0; i < job.progress.source_count; ++i) {
    const char* source = job.sources[i].c_str();
    if (job.is_floppy == 0) {
      if (platform::is_medium_of(source, drive_number(target[0]))) {
        fatal_stop(MSG_ERR_PIECE_IS_SOURCE);
      }
      continue;
    }
    std::string_view name = job.sources[i].view();
    char drive =
        name.size() > 1 && name[1] == ':' ? name[0] : job.current_drive;
    if (drive == target[0]) fatal_stop(MSG_ERR_SAME_FLOPPY);
    if (platform::lies_on_medium(source, drive_number(target[0]))) {
      fatal_stop(MSG_ERR_SAME_FLOPPY);
    }
  }

  if (options.piece_size != 0 && job.is_floppy != 0) {
    warning_queue(kWarningAdd, MSG_WARN_SIZE_IGNORED);
    options.piece_size = 0;
  }
  if (options.piece_size == 0) {
    if (job.is_floppy == 0) options.piece_size = DEFAULT_PIECE_SIZE;
    char digits[20];
    options.size_text.assign(
        std::string_view(digits, unsigned_digits(options.piece_size, digits)));
  }

  if (options.reserve_bytes != 0 && job.is_floppy == 0) {
    warning_queue(kWarningAdd, MSG_WARN_RESERVE_IGNORED);
    options.reserve_bytes = 0;
  }

  if (!options.volume_label.empty() && job.is_floppy == 0) {
    warning_queue(kWarningAdd, MSG_WARN_LABEL_IGNORED);
    options.volume_label.clear();
  }

  if (options.clear_target != 0 && job.is_floppy == 0) {
    BoundedText<96> line;
    line.assign("/c: only diskettes (A:, B:) are erased, and the target is ");
    line.append(target.view().substr(0, 2));
    line.append("; see morvaxel --help");
    platform::note_failure_text(line.view());
    fatal_stop(MSG_ERR_CLEAR_HARD);
  }

  if (!options.volume_label.empty() && check_volume_label(options) != 0) {
    warning_queue(kWarningAdd, MSG_WARN_LABEL_INVALID);
  }

  if (job.is_floppy == 0) {
    int code = current_directory(job.answer);
    if (code == kFilenameExceedsRange) fatal_stop(MSG_ERR_PATH_TOO_LONG);
    if (code == 0 && !job.answer.empty()) {
      if (!target.append(job.answer.view()) || !target.append('\\')) {
        fatal_stop(MSG_ERR_PATH_TOO_LONG);
      }
    }
  }

  std::string_view base = options.target_name.empty()
                              ? job.sources[0].view()
                              : options.target_name.view();
  if (!build_target_name(target.view(), base, job.piece_path)) {
    fatal_stop(MSG_ERR_PATH_TOO_LONG);
  }
  strip_extension(job.piece_path);
  // Every piece adds a point and three digits; a set path that leaves no
  // room for them is refused before anything is written.
  if (job.piece_path.size() + 4 > PathText::kCapacity) {
    fatal_stop(MSG_ERR_PATH_TOO_LONG);
  }
}

}  // namespace morvaxel
