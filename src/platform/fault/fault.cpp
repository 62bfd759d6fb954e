/*
 * Keeps one running count for all kinds of operation in a shared state, which fault_here advances
 * and checks against the chosen number and fault_report later writes out.
 */
#include "platform/fault/fault.h"

#if defined(MORVAXEL_FAULT_INJECTION)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel/failure_note.h"

namespace morvaxel::platform {
namespace {

struct FaultState {
  bool loaded = false;
  long fail_at = 0;
  long count = 0;
  bool hit = false;
  const char* kind = "";
};

FaultState& state() {
  static FaultState s;
  if (!s.loaded) {
    s.loaded = true;
    if (const char* at = std::getenv("MORVAXEL_FAULT_AT")) {
      // Text that does not start with a number gives 0, which makes no operation fail but still
      // counts them.
      s.fail_at = std::strtol(at, nullptr, 10);
    }
  }
  return s;
}

const char* kind_name(FaultKind kind) {
  // Indexed by the value of FaultKind, so the order must match the enum: kSeek is 4 and gives
  // "seek".
  static const char* const kNames[] = {
      "open",     "create", "read",   "write",      "seek",  "close",
      "capacity", "search", "delete", "remove-dir", "label", "keyboard"};
  return kNames[static_cast<int>(kind)];
}

}  // namespace

bool fault_here(FaultKind kind) {
  FaultState& s = state();
  ++s.count;
  // The count only grows, so with 3 the third call fails and the fourth succeeds again.
  if (s.fail_at > 0 && s.count == s.fail_at) {
    s.hit = true;
    s.kind = kind_name(kind);
    note_failure_reason("MORVAXEL_FAULT_AT=" + std::to_string(s.fail_at),
                        s.kind, "injected failure");
    return true;
  }
  return false;
}

void fault_report() {
  const char* path = std::getenv("MORVAXEL_FAULT_LOG");
  if (path == nullptr) return;
  FaultState& s = state();
  if (std::FILE* f = std::fopen(path, "w")) {
    // The kind stays empty when the run ended before the chosen operation.
    std::fprintf(f, "operations %ld\nhit %d\nkind %s\n", s.count, s.hit ? 1 : 0,
                 s.kind);
    std::fclose(f);
  }
}

}  // namespace morvaxel::platform

#endif
