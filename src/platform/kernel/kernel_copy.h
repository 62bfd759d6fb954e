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

#include "base/platform_types.h"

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

// The two ends of a copy through a buffer, as steps on whatever `source`
// and `target` are: host descriptors, or the platform's open files.
struct BufferedEnds {
  void* source = nullptr;
  void* target = nullptr;
  // Reads up to `want` bytes into `buffer`: `*got`, and `*ended` when the
  // source has no more.  0, or the platform code of a failure (its errno,
  // where one tells it, in `*error`).
  int (*read)(void* source, void* buffer, std::uint32_t want,
              std::uint32_t* got, bool* ended, int* error) = nullptr;
  // Writes `length` bytes of `buffer`: `*put` is what went.  0 with a short
  // `*put` for a full medium, or the platform code of a failure (with its
  // errno in `*error`, where one tells it).
  int (*write)(void* target, const void* buffer, std::uint32_t length,
               std::uint32_t* put, int* error) = nullptr;
  // Sets the source back by `bytes` it read that did not go; nullptr where
  // the source stays where the reads left it.
  void (*give_back)(void* source, std::uint32_t bytes) = nullptr;
};

// The one buffered copy: a read of at most `size` bytes into `buffer`, then
// a write of what was read, until `count` bytes are moved, the source ends
// (`source_ended`), the target's medium is full (`short_write`) or a step
// fails (`read_code` or `write_code`, the errno in `*error`).  `moved` is
// what is in the target.
void buffered_copy(const BufferedEnds& ends, std::uint32_t count, void* buffer,
                   std::uint32_t size, CopyResult* result, int* error);

// Moves up to `count` bytes from the position of `source_fd` to `target_fd`,
// the way `way`: at `*target_offset`, which is advanced by what was moved,
// or at the target's own position when `target_offset` is null.  Stops at
// the end of the source, on a full medium (`short_write`) and on the first
// failure; the source's position is then just past the bytes moved, either
// way.  Every outcome is in `result`, and the errno behind a failure or a
// full medium in `*error`.  kNotSupported, with nothing moved, when the
// kernel cannot copy this pair at all; else kOk.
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
int kernel_copy(int source_fd, int target_fd, off_t* target_offset,
                std::uint32_t count, CopyWay way, void* buffer,
                std::size_t buffer_size, CopyResult* result, int* error);

// The size of one call of the kernel's copy.  Where no progress line is
// drawn, a call moves kMostCallBytes, which stays well inside what the
// kernel accepts.  While one may be drawn, a call is sized to last about
// kCallSeconds at `bytes_per_second`, the rate of the last call, which
// moved `last_bytes` (0: none yet, and the call is a probe of
// kProbeCallBytes): so the line is drawn on time on a slow medium, and a
// fast one is not cut into needless calls.  A call never grows more than
// fourfold on the last, since a rate measured while the page cache took
// the writes may not hold, and never moves less than kLeastCallBytes.
constexpr std::uint32_t kMostCallBytes = std::uint32_t{1} << 30;
constexpr std::uint32_t kProbeCallBytes = std::uint32_t{8} << 20;
constexpr std::uint32_t kLeastCallBytes = std::uint32_t{1} << 20;
constexpr double kCallSeconds = 0.35;
std::uint32_t paced_call_bytes(double bytes_per_second,
                               std::uint32_t last_bytes);

}  // namespace morvaxel::platform
