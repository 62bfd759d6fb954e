// How a join stops: one line on standard output from the catalogue, and
// one on standard error naming what failed and why.
#include <string>

#include "console/fatal.h"
#include "join/join_internal.h"
#include "platform/notes/diagnostics.h"

namespace morvaxel::join {

bool is_absent(int code) {
  return code == kFileNotFound || code == kPathNotFound || code == kNotReady;
}

// Stops the run with `id` (its "%s" naming `named`), the standard-error line
// naming `subject`: with `reason` when given, else with what the platform
// noted about the failure.
[[noreturn]] void stop(MessageId id, std::string_view named,
                       std::string_view subject, const char* reason) {
  std::string why = reason != nullptr ? reason : platform::noted_failure();
  platform::forget_failure();
  platform::note_failure_reason(subject, kJoin,
                                why.empty() ? "failed" : why.c_str());
  fatal_stop_naming(id, named);
}

std::string may_be_another_set(const JoinJob& job) {
  return "the list " + std::string(job.list_path.view()) +
         " may belong to another set of this name (a set split again "
         "without /m leaves the earlier set's list beside it)";
}

[[noreturn]] void stop_at_piece(const JoinJob& job, MessageId id,
                                const char* reason) {
  stop(id, job.piece_path.view(), job.piece_path.view(), reason);
}

}  // namespace morvaxel::join
