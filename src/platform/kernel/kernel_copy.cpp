#include "platform/kernel/kernel_copy.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "platform/kernel/error_codes.h"
#include "platform/kernel/full_transfer.h"
#include "platform/kernel/progress.h"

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

// The ends of a buffered copy between two host descriptors.
struct Descriptors {
  int source_fd;
  int target_fd;
  off_t* target_offset;  // where the target is written; null: its position
};

int read_descriptor(void* source, void* buffer, std::uint32_t want,
                    std::uint32_t* got, bool* ended, int* error) {
  const int fd = static_cast<Descriptors*>(source)->source_fd;
  ssize_t n = 0;
  do {
    n = read(fd, buffer, want);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = errno;
    return code_from_errno(*error);
  }
  *got = static_cast<std::uint32_t>(n);
  *ended = n == 0;
  return 0;
}

// Writes all `length` bytes, at the target's offset when it has one.  A
// full medium gives 0 with a short `*put`.
int write_descriptor(void* target, const void* buffer, std::uint32_t length,
                     std::uint32_t* put, int* error) {
  const Descriptors& d = *static_cast<Descriptors*>(target);
  std::size_t done = 0;
  const int failure =
      d.target_offset != nullptr
          ? pwrite_fully(d.target_fd, buffer, length, *d.target_offset, &done)
          : write_fully(d.target_fd, buffer, length, &done);
  *put = static_cast<std::uint32_t>(done);
  if (d.target_offset != nullptr) *d.target_offset += static_cast<off_t>(done);
  if (failure == 0 && done == length) return 0;
  *error = failure != 0 ? failure : ENOSPC;
  if (*error == ENOSPC || *error == EDQUOT) return 0;  // a full medium
  return code_from_errno(*error);
}

void give_back_descriptor(void* source, std::uint32_t bytes) {
  lseek(static_cast<Descriptors*>(source)->source_fd,
        -static_cast<off_t>(bytes), SEEK_CUR);
}

// A read of the source, then a write of what was read, through `buffer`
// of `size` bytes, until `count` bytes are moved.
int buffer_copy(int source_fd, int target_fd, off_t* target_offset,
                std::uint32_t count, unsigned char* buffer, std::size_t size,
                CopyResult* result, int* error) {
  if (buffer == nullptr) {
    *error = ENOMEM;
    return kNotSupported;
  }
  Descriptors ends{source_fd, target_fd, target_offset};
  buffered_copy(BufferedEnds{&ends, &ends, read_descriptor, write_descriptor,
                             give_back_descriptor},
                count, buffer, static_cast<std::uint32_t>(size), result, error);
  return kOk;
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

// The pace of the kernel's copy while the progress line counts: the bytes
// per second the last call moved (0 before the first) and its size.
double g_call_rate = 0;
std::uint32_t g_call_bytes = 0;

std::int64_t now_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double call_rate(std::uint64_t bytes, std::int64_t nanoseconds) {
  return static_cast<double>(bytes) * 1e9 /
         static_cast<double>(std::max<std::int64_t>(nanoseconds, 1000));
}

}  // namespace

std::uint32_t paced_call_bytes(double bytes_per_second,
                               std::uint32_t last_bytes) {
  if (bytes_per_second <= 0 || last_bytes == 0) return kProbeCallBytes;
  const double wanted = bytes_per_second * kCallSeconds;
  const double most = std::min<double>(kMostCallBytes, 4.0 * last_bytes);
  return static_cast<std::uint32_t>(std::clamp<double>(
      wanted, kLeastCallBytes, std::max<double>(most, kLeastCallBytes)));
}

CopyWay copy_way_for(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return CopyWay::kKernel;
  return copies_faster_through_buffer(static_cast<long>(fs.f_type))
             ? CopyWay::kBuffer
             : CopyWay::kKernel;
}

void buffered_copy(const BufferedEnds& ends, std::uint32_t count, void* buffer,
                   std::uint32_t size, CopyResult* result, int* error) {
  while (result->moved < count) {
    const std::uint32_t want = std::min(size, count - result->moved);
    std::uint32_t got = 0;
    bool ended = false;
    int code = ends.read(ends.source, buffer, want, &got, &ended, error);
    if (code != 0) {
      result->read_code = code;
      return;
    }
    std::uint32_t put = 0;
    code = ends.write(ends.target, buffer, got, &put, error);
    result->moved += put;
    progress_moved(put);
    if (code != 0 || put < got) {
      // The source stands just past what went, where it can be set back.
      if (ends.give_back != nullptr) ends.give_back(ends.source, got - put);
      if (code != 0) {
        result->write_code = code;
      } else {
        result->short_write = true;  // a full medium
      }
      return;
    }
    if (ended) {
      result->source_ended = true;
      return;
    }
  }
}

int kernel_copy(int source_fd, int target_fd, off_t* target_offset,
                std::uint32_t count, CopyWay way, void* buffer,
                std::size_t buffer_size, CopyResult* result, int* error) {
  *result = CopyResult{};
  *error = 0;
  if (way == CopyWay::kBuffer && buffer_size > kCopyBufferBytes) {
    return buffer_copy(source_fd, target_fd, target_offset, count,
                       static_cast<unsigned char*>(buffer), buffer_size, result,
                       error);
  }
  if (way == CopyWay::kBuffer) {
    return buffer_copy(source_fd, target_fd, target_offset, count,
                       copy_buffer(), kCopyBufferBytes, result, error);
  }
  // While the progress line counts, each call is timed and sized from the
  // rate of the one before; elsewhere no clock is read.
  const bool paced = progress_on();
  while (result->moved < count) {
    const std::uint32_t want = std::min(
        count - result->moved,
        paced ? paced_call_bytes(g_call_rate, g_call_bytes) : kMostCallBytes);
    const std::int64_t started = paced ? now_ns() : 0;
    ssize_t n =
        copy_file_range(source_fd, nullptr, target_fd, target_offset, want, 0);
    if (paced && n > 0) {
      g_call_bytes = want;
      g_call_rate =
          call_rate(static_cast<std::uint64_t>(n), now_ns() - started);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      if (result->moved == 0 && refusal(*error)) return kNotSupported;
      if (*error == ENOSPC || *error == EDQUOT) {
        result->short_write = true;
      } else if (target_failed(*error, source_fd)) {
        result->write_code = code_from_errno(*error);
      } else {
        result->read_code = code_from_errno(*error);
      }
      break;
    }
    if (n == 0) {
      result->source_ended = true;
      break;
    }
    result->moved += static_cast<std::uint32_t>(n);
    progress_moved(static_cast<std::uint64_t>(n));
  }
  return kOk;
}

}  // namespace morvaxel::platform
