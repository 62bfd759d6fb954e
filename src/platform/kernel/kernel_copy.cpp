#include "platform/kernel/kernel_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/kernel/error_codes.h"

namespace morvaxel::platform {
namespace {

// The kernel does not copy between these two files at all (other file
// systems, pipes, devices, a file system without the call).
bool refusal(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS ||
         error == EOPNOTSUPP || error == EBADF;
}

// Whether the failure `error` of a copy from `source_fd` was the target's.
bool target_failed(int error, int source_fd) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
    case EPERM:
    case ETXTBSY:
      return true;
    default: {
      off_t at = lseek(source_fd, 0, SEEK_CUR);
      char byte;
      return at >= 0 && pread(source_fd, &byte, 1, at) >= 0;
    }
  }
}

}  // namespace

KernelCopy kernel_copy(int source_fd, int target_fd, off_t* target_offset,
                       std::uint64_t count) {
  KernelCopy done;
  // One call moves at most this much, so that its count stays well inside
  // what the kernel accepts.
  constexpr std::uint64_t kMostPerCall = std::uint64_t{1} << 30;
  while (done.moved < count) {
    std::uint64_t want = count - done.moved;
    if (want > kMostPerCall) want = kMostPerCall;
    ssize_t n = copy_file_range(source_fd, nullptr, target_fd, target_offset,
                                static_cast<std::size_t>(want), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      done.error = error;
      if (done.moved == 0 && refusal(error)) {
        done.refused = true;
      } else if (error == ENOSPC || error == EDQUOT) {
        done.full = true;
      } else if (target_failed(error, source_fd)) {
        done.write_code = code_from_errno(error);
      } else {
        done.read_code = code_from_errno(error);
      }
      break;
    }
    if (n == 0) {
      done.ended = true;
      break;
    }
    done.moved += static_cast<std::uint64_t>(n);
  }
  return done;
}

}  // namespace morvaxel::platform
