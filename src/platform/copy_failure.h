// Which half of a kernel copy an error belongs to.
#pragma once

#include "platform/platform.h"

namespace morvaxel::platform {

// Records the failure `error` of a copy_file_range from `source_fd` in
// `result`, as a failure of the source (read_code) or of the target
// (write_code).  The call reports one errno for both files: errors that
// only a write gives are the target's, and for any other error the source
// is read once more where the copy stood; when that read works, it was the
// target that failed.  So a full host file system under a diskette image is
// a failure to write, never one to read.
void record_copy_failure(int error, int source_fd, CopyResult* result);

}  // namespace morvaxel::platform
