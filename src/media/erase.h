// Emptying a diskette's whole directory tree, depth first.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace morvaxel {

// Result codes of the erase.
enum EraseResult : std::int16_t {
  kEraseDone = 0,
  kEraseNotFound = 2,      // bad parameter, a removal or file not found
  kErasePathNotFound = 3,  // the directory to empty does not exist
  kEraseNoMemory = 8,      // the working texts could not be had
  kEraseRefused = 32,      // a file's deletion was refused (read-only ...)
  kEraseFailed = -1,       // anything else
};

// Deletes every file below `directory` (a path ending in a backslash) and
// removes every subdirectory.  Stops at the first failure and returns its
// code; what was deleted before stays deleted.
std::int16_t erase_tree(std::string_view directory);

// Handles one entry that the search of `directory` found: a file is deleted,
// a subdirectory emptied and removed; folders whose names begin with a point
// ("." and "..", ".Trash-1000" on a mounted medium) are left alone.
// `work` receives the entry's path.
std::int16_t erase_entry(char* work, std::string_view directory,
                         const FindEntry& entry);

}  // namespace morvaxel
