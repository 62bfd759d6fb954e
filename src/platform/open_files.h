// What the tables of open files and searches offer the rest of the
// platform.
#pragma once

#include <string>

#include "base/platform_types.h"
#include "platform/fat/fat_volume.h"

namespace morvaxel::platform {

// Handles for files opened outside the usual open: a host file descriptor,
// or a file on a volume that the handle owns and unmounts when it is
// closed.  On failure the descriptor is closed or the volume unmounted.
// `subject` is how a failure names the file.
int adopt_host_file(int fd, const std::string& subject, FileHandle* handle);
int adopt_volume_file(fat::Volume* owned, fat::File* file,
                      const std::string& subject, FileHandle* handle);

// Closes every open file and search and unmounts every volume (called as the
// process ends, so that what was written reaches the medium).
void close_everything();

}  // namespace morvaxel::platform
