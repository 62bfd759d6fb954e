// Whole transfers: a read, write, pread or pwrite repeated after a short
// transfer or an interruption (EINTR) until all that was asked for has
// moved, the file ends or the medium takes no more, or a call fails.  Every
// loop of that kind in the platform is this one.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace morvaxel::platform {

// Calls `step(done)`, one system call for the bytes after the first `done`
// of `length` (its count or -1 with errno), until `length` bytes are moved.
// `*done` is what moved.  0 when all moved, and 0 with a short `*done` when
// a call moved nothing (the end of the file, or a medium that took no
// more); else the errno of the call that failed.
template <typename Step>
int transfer_fully(std::size_t length, std::size_t* done, Step step) {
  *done = 0;
  while (*done < length) {
    const ssize_t n = step(*done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    *done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The four calls, whole: at the position of `fd`, or at `offset`.
int read_fully(int fd, void* buffer, std::size_t length, std::size_t* done);
int write_fully(int fd, const void* buffer, std::size_t length,
                std::size_t* done);
int pread_fully(int fd, void* buffer, std::size_t length, off_t offset,
                std::size_t* done);
int pwrite_fully(int fd, const void* buffer, std::size_t length, off_t offset,
                 std::size_t* done);

}  // namespace morvaxel::platform
