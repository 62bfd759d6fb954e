/*
 * Holds warnings back until they can be shown together, and ends a run on an error. Warnings wait
 * as message numbers in one queue shared by the whole process, and their texts are looked up at
 * the flush. The fatal stops differ only in how they write the message.
 */
#include "console/fatal.h"

#include <cstdint>

#include "console/console.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel {
namespace {

constexpr int kQueueSize = 5;

struct WarningQueue {
  MessageId entries[kQueueSize];
  std::uint16_t count = 0;
};

WarningQueue& queue() {
  static WarningQueue the_queue;
  return the_queue;
}

}  // namespace

void warning_queue(WarningQueueMode mode, MessageId id) {
  WarningQueue& q = queue();
  if (mode == kWarningAdd) {
    if (q.count < kQueueSize) q.entries[q.count++] = id;
    return;
  }
  if (mode == kWarningClear) {
    q.count = 0;
    return;
  }
  // A mode other than add or clear ends up here. The texts go out unformatted, so a queued one
  // must carry no placeholder.
  for (std::uint16_t i = 0; i < q.count; ++i) {
    write_text(message_text(q.entries[i]));
  }
  q.count = 0;
}

void fatal_stop(MessageId id) {
  platform::tone(1024, 400);
  write_text(message_text(id));
  if (id == MSG_USAGE) write_text(message_text(MSG_USAGE_MORE));
  write_text("\r\n\n");
  platform::report_failure();
  platform::exit_process(255);
}

void fatal_stop(MessageId id, const JobView& view) {
  platform::tone(1024, 400);
  show_message(id, view);
  write_text("\r\n\n");
  platform::report_failure();
  platform::exit_process(255);
}

void fatal_stop_naming(MessageId id, std::string_view name) {
  platform::tone(1024, 400);
  show_message_with(id, name);
  write_text("\r\n\n");
  platform::report_failure();
  platform::exit_process(255);
}

}  // namespace morvaxel
