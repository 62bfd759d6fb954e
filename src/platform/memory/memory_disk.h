// A disk kept in memory: the third record of operations (backend/backend.h)
// beside the host folders and the FAT engine, for the tests that run the
// code in their own process (tests/support/in_process).  Built only with
// MORVAXEL_TEST_HOOKS; a normal build has no memory drive.
//
// A memory drive holds a row of diskettes, each a flat folder of named
// files, as a diskette's root is; the drive holds the first one when a run
// starts and the next one each time the user was asked for another (past
// the last, an empty one).  The drive is only read, as the drive of a set
// that is joined is: making, writing or deleting a file on it gives
// kWriteProtect.  A file may carry a fault: its reads fail from a given
// byte on, as they do at a bad sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend/backend.h"

namespace morvaxel::platform::memory {

#if defined(MORVAXEL_TEST_HOOKS)

struct MemoryFile {
  std::string name;  // as the folder spells it; found without regard to case
  std::string bytes;
  // A read that reaches this byte fails (kGeneralFailure, "read"); a file
  // without a fault has it past its end.
  std::uint64_t fails_from = UINT64_MAX;
};

using MemoryDiskette = std::vector<MemoryFile>;

struct MemoryDrive {
  std::vector<MemoryDiskette> diskettes;
  std::size_t in_drive = 0;  // which of them is in the drive now
};

extern const Backend kBackend;

// Puts `drive` behind `letter` (any case) for the runs to come, until
// remove_drives; the caller keeps it alive meanwhile.  The drive table
// takes it up when it is next read (forget_drives).
void put_drive(char letter, MemoryDrive* drive);
void remove_drives();

// The memory drive behind `letter`, or nullptr.
MemoryDrive* drive_at(char letter);

// The diskette now in `drive`, as the volume of a place.
void* diskette_in(MemoryDrive* drive);

// The user has put the next diskette in.
void next_diskette(MemoryDrive* drive);

#endif

}  // namespace morvaxel::platform::memory
