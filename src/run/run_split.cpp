#include "run/run_split.h"

#include <new>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/fatal.h"
#include "console/format.h"
#include "job/split_job.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "run/command_line.h"
#include "run/reconcile.h"
#include "run/run_join.h"
#include "run/summary.h"
#include "split/inventory.h"
#include "split/split_loop.h"

namespace morvaxel {
namespace {

// A command line of just --help, -h or --version asks about the program:
// the usage text and where to read on, or the version.  True when answered.
bool answer_info_request(std::string_view word) {
  if (word == "--help" || word == "-h") {
    // Both forms of the command line stand at the top: the split's, then
    // the join's.
    std::string_view usage = message_text(MSG_USAGE);
    std::size_t where = usage.find("\r\n") + 2;  // after the leading one
    where = usage.find("\r\n", where) + 2;
    write_text(usage.substr(0, where));
    write_text(message_text(MSG_HELP_JOIN));
    write_text(usage.substr(where));
    write_text(message_text(MSG_USAGE_MORE));
    write_text(message_text(MSG_HELP_SETTINGS));
    return true;
  }
  if (word == "--version") {
    BoundedText<32> text;
    FormatArg version = arg_text(MORVAXEL_VERSION);
    append_formatted(text, message_text(MSG_VERSION), &version, 1);
    write_text(text.view());
    return true;
  }
  return false;
}

}  // namespace

int run_split(int argc, char** argv) {
  // The job lives for this one run; a harness that calls run_split again in
  // the same process starts with a fresh one and an empty warning queue.
  SplitJob job;
  warning_queue(kWarningClear, MSG_USAGE);
  platform::forget_failure();

  if (argc == 2 && answer_info_request(argv[1])) return 0;
  if (argc < 2) fatal_stop(MSG_USAGE);
  if (asks_for_join(argc, argv)) return run_join(argc, argv);
  int taken = take_sources(argc, argv, job);
  if (taken <= 0) {
    MessageId error = taken < 0 ? MSG_ERR_PATH_TOO_LONG : MSG_ERR_NO_SOURCES;
    // The name that did not fit follows the ones taken.
    note_command_line_stop(
        error, taken < 0 ? argv[job.progress.source_count + 1] : "");
    fatal_stop(error);
  }
  job.current_drive = static_cast<char>(64 + platform::current_disk());

  // Each stop and each word passed over names the word as it was typed.
  bool after_switch = false;
  for (int i = 2; i < argc; ++i) {
    const std::string typed = argv[i];
    const bool is_switch = typed[0] == '/' && !is_host_path(typed);
    if (auto error = parse_switch(job.options, argv[i])) {
      note_command_line_stop(*error, typed);
      fatal_stop(*error);
    }
    if (i > taken && !is_switch) report_ignored_word(typed, after_switch);
    after_switch = after_switch || is_switch;
  }

  reconcile_options(job);
  show_options(job.view);
  warning_queue(kWarningFlush, MSG_USAGE);

  job.copy_buffer.reset(new (std::nothrow) unsigned char[COPY_BUFFER_SIZE]);
  if (!job.copy_buffer) fatal_stop(MSG_ERR_MEMORY);

  inventory_sources(job);
  split_sources(job);

  finish_pieces(job);
  show_message(MSG_COMPLETED, job.view);
  return 0;
}

}  // namespace morvaxel
