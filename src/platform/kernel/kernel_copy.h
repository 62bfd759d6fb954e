// The one place where bytes are copied from one host file descriptor to
// another inside the kernel: into a host file, and into the clusters of a
// diskette image alike.  Which failures belong to which side, which mean a
// full medium and which mean that the kernel cannot copy the pair at all is
// decided here and nowhere else.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace morvaxel::platform {

// What one kernel copy did.
struct KernelCopy {
  std::uint64_t moved = 0;  // bytes now in the target
  bool ended = false;       // the source had no more bytes
  bool refused = false;     // nothing moved: the kernel cannot copy this pair
  bool full = false;        // the target's medium took no more
  int read_code = 0;        // platform code of a failure of the source
  int write_code = 0;       // platform code of a failure of the target
  int error = 0;            // the errno behind a failure or a full medium
};

// Moves up to `count` bytes from the position of `source_fd` to `target_fd`:
// at `*target_offset`, which is advanced by what was moved, or at the
// target's own position when `target_offset` is null.  Stops at the end of
// the source, on a full medium and on the first failure.
//
// The kernel reports one errno for both files.  Errors that only a write
// gives are the target's; for any other the source is read once more where
// the copy stood, and when that read works, it was the target that failed.
// So a full host file system under a diskette image is a failure to write,
// never one to read.
KernelCopy kernel_copy(int source_fd, int target_fd, off_t* target_offset,
                       std::uint64_t count);

}  // namespace morvaxel::platform
