// Files of a run's own name beside a file it makes, where the file system
// makes no unnamed files: ".NAME.KIND-PID-N", made without following a link
// and never over a file.  The run holds a lock on each for as long as it
// lives, so that a run killed on the way leaves one that any later run can
// tell from a live run's and take away.
#pragma once

#include <string>

namespace morvaxel::platform {

// A new, empty file ".NAME.KIND-PID-N" in the folder `dir`, open for reading
// and writing and locked; its name in `*own`.  Left files of that name and
// kind are taken away first (clear_left_files).  -1 with errno when none
// can be made.
int open_own_file(int dir, const std::string& name, const char* kind,
                  std::string* own);

// Takes away the files ".NAME.KIND-PID-N" in the folder `dir` whose lock no
// live run holds.  Only regular files of exactly that form with one name
// are taken; a link, a folder, a device or a file with a second name is
// left as it is.
void clear_left_files(int dir, const std::string& name, const char* kind);

}  // namespace morvaxel::platform
