#include "run/run_join.h"

#include <string>
#include <string_view>

#include "base/paths.h"
#include "console/fatal.h"
#include "join/join_set.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "run/command_line.h"
#include "run/reconcile.h"
#include "run/summary.h"

namespace morvaxel {
namespace {

[[noreturn]] void refuse_word(std::string_view word, const char* reason) {
  platform::note_failure_reason(word, "join", reason);
  fatal_stop(MSG_ERR_BAD_OPTION);
}

// The folder of drive `letter` that takes the rebuilt files: a diskette's
// root, or the working folder's path on any other drive.
void set_out_folder(JoinJob& job, char letter) {
  job.out_folder.assign(std::string_view(&letter, 1));
  job.out_folder.append(":\\");
  if (letter == 'A' || letter == 'B') return;
  BoundedText<kPathWidth> directory;
  // A working folder too deep for a target path stops the join, as it
  // stops a split: the files never go to the drive's root instead.
  if (current_directory(directory) == kFilenameExceedsRange) {
    platform::note_failure_text(
        "join: the working folder lies too deep below the root of C: for a "
        "target path; join from a folder nearer to the root");
    fatal_stop(MSG_ERR_PATH_TOO_LONG);
  }
  if (!directory.empty()) {
    job.out_folder.append(directory.view());
    if (!job.out_folder.append('\\')) fatal_stop(MSG_ERR_PATH_TOO_LONG);
  }
}

}  // namespace

bool asks_for_join(int argc, char** argv) {
  // Word 1 is the set's name, so a /j there does not count; the split then stops for want of a
  // source.
  for (int i = 2; i < argc; ++i) {
    if (is_join_switch(argv[i])) return true;
  }
  return false;
}

int run_join(int argc, char** argv) {
  JoinJob job;
  warning_queue(kWarningClear, MSG_USAGE);
  platform::forget_failure();

  if (argv[1][0] == '/' && !is_host_path(argv[1])) {
    fatal_stop(MSG_ERR_NO_SOURCES);
  }
  upper_case_ascii(argv[1]);
  if (!job.first.assign(argv[1])) fatal_stop(MSG_ERR_PATH_TOO_LONG);

  JobOptions options;
  for (int i = 2; i < argc; ++i) {
    std::string_view word(argv[i]);
    if (is_join_switch(word)) continue;
    if (word[0] != '/' || is_host_path(word)) {
      refuse_word(word, "a join takes one name: the set's list or first piece");
    }
    char letter = word.size() > 1 ? word[1] : '\0';
    if (letter != 'd' && letter != 'D' && letter != 't' && letter != 'T') {
      refuse_word(word, "not a switch of a join; /j takes only /d: and /t:");
    }
    if (auto error = parse_switch(options, argv[i])) fatal_stop(*error);
  }

  std::string_view target = options.target_path.view();
  char letter = target.empty() ? 'C' : target[0];
  set_out_folder(job, letter);
  // The drive of the rebuilt files is the one written to: the pieces' drive
  // is only read.
  platform::set_target_drive(letter - 'A' + 1);
  // The files are made without a name until they are whole, which only a
  // folder can hold: a diskette image or device is refused before the set
  // is looked at.  A drive that is not there stops when its file is made.
  if (platform::check_folder_drive(letter - 'A' + 1) == kNotSupported) {
    fatal_stop(MSG_ERR_BAD_OPTION);
  }
  platform::forget_failure();
  if (!options.target_name.empty()) {
    std::string_view name = base_name(options.target_name.view());
    if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    if (!is_plain_name(name)) {
      refuse_word(options.target_name.view(), "/t: names no plain file name");
    }
    job.file_name.assign(name);
  }

  open_set(job);
  JoinPath pieces;
  pieces.assign(job.piece_folder.view());
  pieces.append(job.base.view());
  // On diskettes the list comes with the last one, after the pieces.
  std::string_view list = job.have_list ? job.list_path.view()
                          : job.on_diskette
                              ? "<LOOKED FOR ON THE LAST DISKETTE>"
                              : "<NOT FOUND>";
  show_join_summary(pieces.view(), list, job.out_folder.view());
  join_pieces(job);
  return 0;
}

}  // namespace morvaxel
