// The warning queue, shown below the options summary, and the fatal stop,
// the one way a run ends early.
#pragma once

#include <string_view>

#include "console/messages.h"
#include "job/split_job.h"

namespace morvaxel {

enum WarningQueueMode {
  kWarningAdd = 1,
  kWarningFlush = 2,
  kWarningClear = 3,
};

// Add (mode 1) appends `id`; flush (mode 2) writes every queued text, first
// added first, and empties the queue; clear (mode 3) empties it without
// showing anything, as the start of a run does.  The queue holds 5 entries;
// a run adds at most two, and an add to a full queue is dropped.
void warning_queue(WarningQueueMode mode, MessageId id);

// Sounds 1024 Hz for 400 ms, writes the message (both halves of the usage
// text for MSG_USAGE), then "\r\n\n", and ends the process with status 255.
[[noreturn]] void fatal_stop(MessageId id);

// The same for a text that carries a figure or the piece path, formatted as
// show_message formats it.
[[noreturn]] void fatal_stop(MessageId id, const JobView& view);

// The same for a text whose "%s" names a file.
[[noreturn]] void fatal_stop_naming(MessageId id, std::string_view name);

}  // namespace morvaxel
