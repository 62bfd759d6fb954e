// The one place where bytes are copied from one host file descriptor to
// another: into a host file, and into the clusters of a diskette image
// alike.  Which way the bytes go (inside the kernel, or through a buffer of
// our own), which failures belong to which side, which mean a full medium
// and which mean that the kernel cannot copy the pair at all is decided here
// and nowhere else.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace morvaxel::platform {

// How bytes go into the files of one file system.  The kernel's copy lets a
// file system share the source's blocks (btrfs, XFS) or copy on the server
// (NFS, SMB); where it can do neither it copies page by page, and a read
// and a write through a buffer of our own is faster (ext2/3/4, tmpfs).
enum class CopyWay : std::uint8_t { kKernel, kBuffer };

// The way for files made on the file system that holds the open `fd` (a
// folder's or an image's descriptor), asked once of the kernel (fstatfs).
// A file system that cannot be asked, or that is not known to copy faster
// through the buffer, is left to the kernel.
CopyWay copy_way_for(int fd);

// What one copy did.
struct KernelCopy {
  std::uint64_t moved = 0;  // bytes now in the target
  bool ended = false;       // the source had no more bytes
  bool refused = false;     // nothing moved: the kernel cannot copy this pair
  bool full = false;        // the target's medium took no more
  int read_code = 0;        // platform code of a failure of the source
  int write_code = 0;       // platform code of a failure of the target
  int error = 0;            // the errno behind a failure or a full medium
};

// Moves up to `count` bytes from the position of `source_fd` to `target_fd`,
// the way `way`: at `*target_offset`, which is advanced by what was moved,
// or at the target's own position when `target_offset` is null.  Stops at
// the end of the source, on a full medium and on the first failure; the
// source's position is then just past the bytes moved, either way.
//
// Inside the kernel, one errno tells of both files.  Errors that only a
// write gives are the target's; for any other the source is read once more
// where the copy stood, and when that read works, it was the target that
// failed.  So a full host file system under a diskette image is a failure
// to write, never one to read.  Through the buffer each side fails on its
// own call.  The buffer is the caller's `buffer` of `buffer_size` bytes
// where that is larger than the platform's own, else the platform's, made
// at the first copy that goes this way; where it cannot be had, the copy is
// refused as the kernel refuses one, and the caller's buffer takes over.
KernelCopy kernel_copy(int source_fd, int target_fd, off_t* target_offset,
                       std::uint64_t count, CopyWay way = CopyWay::kKernel,
                       void* buffer = nullptr, std::size_t buffer_size = 0);

}  // namespace morvaxel::platform
