#include "platform/kernel/kernel_copy.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "platform/kernel/error_codes.h"

namespace morvaxel::platform {
namespace {

// The size of the buffer of the buffered way: the smallest that moves
// pieces as fast as a larger one does on the file systems that take this
// way, so that the buffer adds nothing to the peak resident size of a run
// (bench/README.md gives the measures).
constexpr std::size_t kCopyBufferBytes = 64 * 1024;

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

// The buffer of the buffered way, page-aligned; made when it is first
// needed, so that a run that copies only inside the kernel never has it.
// It lasts as long as the process.
unsigned char* g_copy_buffer = nullptr;

unsigned char* copy_buffer() {
  if (g_copy_buffer == nullptr) {
    void* space = nullptr;
    if (posix_memalign(&space, 4096, kCopyBufferBytes) == 0) {
      g_copy_buffer = static_cast<unsigned char*>(space);
    }
  }
  return g_copy_buffer;
}

// Writes `length` bytes of `bytes`, at `*offset` when it is not null.
// Stops at a full medium and on the first failure; `*written` is what went.
int write_out(int fd, const unsigned char* bytes, std::size_t length,
              off_t* offset, std::size_t* written) {
  *written = 0;
  while (*written < length) {
    const std::size_t rest = length - *written;
    ssize_t n = offset != nullptr ? pwrite(fd, bytes + *written, rest, *offset)
                                  : write(fd, bytes + *written, rest);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    *written += static_cast<std::size_t>(n);
    if (offset != nullptr) *offset += n;
  }
  return 0;
}

// A read of the source, then a write of what was read, through `buffer`
// of `size` bytes, until `count` bytes are moved.
KernelCopy buffer_copy(int source_fd, int target_fd, off_t* target_offset,
                       std::uint64_t count, unsigned char* buffer,
                       std::size_t size) {
  KernelCopy done;
  if (buffer == nullptr) {
    done.refused = true;
    done.error = ENOMEM;
    return done;
  }
  while (done.moved < count) {
    std::uint64_t want = count - done.moved;
    if (want > size) want = size;
    ssize_t got = read(source_fd, buffer, static_cast<std::size_t>(want));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      done.error = errno;
      done.read_code = code_from_errno(done.error);
      break;
    }
    if (got == 0) {
      done.ended = true;
      break;
    }
    std::size_t put = 0;
    const int error = write_out(
        target_fd, buffer, static_cast<std::size_t>(got), target_offset, &put);
    done.moved += put;
    if (error != 0) {
      // The source stands just past what went, as after the kernel's copy.
      lseek(source_fd, static_cast<off_t>(put) - got, SEEK_CUR);
      done.error = error;
      if (error == ENOSPC || error == EDQUOT) {
        done.full = true;
      } else {
        done.write_code = code_from_errno(error);
      }
      break;
    }
  }
  return done;
}

// The file systems whose kernel copy only copies page by page, where the
// buffer is faster.
bool copies_faster_through_buffer(long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

CopyWay copy_way_for(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return CopyWay::kKernel;
  return copies_faster_through_buffer(static_cast<long>(fs.f_type))
             ? CopyWay::kBuffer
             : CopyWay::kKernel;
}

KernelCopy kernel_copy(int source_fd, int target_fd, off_t* target_offset,
                       std::uint64_t count, CopyWay way, void* buffer,
                       std::size_t buffer_size) {
  if (way == CopyWay::kBuffer && buffer_size > kCopyBufferBytes) {
    return buffer_copy(source_fd, target_fd, target_offset, count,
                       static_cast<unsigned char*>(buffer), buffer_size);
  }
  if (way == CopyWay::kBuffer) {
    return buffer_copy(source_fd, target_fd, target_offset, count,
                       copy_buffer(), kCopyBufferBytes);
  }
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
