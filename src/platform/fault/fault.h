// Test-only fault injection: makes the Nth platform operation of a run fail.
//
// Built only with MORVAXEL_FAULT_INJECTION; in a normal build every check is
// a constant false that the compiler removes.  The run reads MORVAXEL_FAULT_AT
// (the number N, counting from 1) and, when MORVAXEL_FAULT_LOG names a file,
// writes there at exit how many operations it made and whether the fault
// was reached.
#pragma once

namespace morvaxel::platform {

enum class FaultKind {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kClose,
  kCapacity,
  kSearch,
  kDelete,
  kRemoveDir,
  kLabel,
  kKeyboard,
};

#if defined(MORVAXEL_FAULT_INJECTION)
// Counts one operation; true when this is the one that must fail.
bool fault_here(FaultKind kind);
// Writes the log named by MORVAXEL_FAULT_LOG, if any.
void fault_report();
// A medium that changes under the program: with MORVAXEL_FAULT_CORRUPT=N
// (or N@POSITION) one byte of the Nth piece closed in the run, the first
// (or the one at POSITION), is changed on its medium right after the close;
// with N@entry its directory entry on a FAT medium is marked free.
// MORVAXEL_FAULT_CORRUPT_FILE, when set, names the host file to change
// instead of a diskette drive's image or device (the image behind a loop
// device, so that the change lies below the system's cache of the device).
void fault_piece_closed(const char* path);
#else
constexpr bool fault_here(FaultKind) { return false; }
inline void fault_report() {}
inline void fault_piece_closed(const char*) {}
#endif

}  // namespace morvaxel::platform
