// Reading a volume back as it stands on the medium: a second, read-only
// mount that shares nothing with the one that wrote, past the system's
// cache.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/fat/fat_internal.h"

namespace morvaxel::fat {
namespace {

// The most read in one call through the aligned buffer.
constexpr std::size_t kDirectChunk = 1 << 20;
// The least alignment of the read buffer; read_direct uses the block size instead when that is
// larger.
constexpr std::size_t kMemoryAlignment = 4096;

// Memory from posix_memalign must go back through free, not delete, so the unique_ptr in
// read_direct needs its own deleter.
struct FreeAligned {
  void operator()(void* p) const { std::free(p); }
};

// The image is dropped from the cache; a device is opened O_DIRECT and its
// logical block size taken.
int open_medium(int folder, const char* host_path, int link_flags, int* fd_out,
                std::uint64_t* bytes, std::uint32_t* direct_block,
                Failure* why) {
  struct stat st {};
  // With AT_SYMLINK_NOFOLLOW this describes a symbolic link itself, which is neither a device nor
  // a regular file and is therefore refused below.
  if (fstatat(folder, host_path, &st, link_flags) != 0) {
    why->error = errno;
    return kNotReady;
  }
  const bool block = S_ISBLK(st.st_mode);
  if (!block && !S_ISREG(st.st_mode)) {
    why->reason = "not a diskette image or a device";
    return kNotReady;
  }
  // The writing mount holds a device exclusively; a plain open beside it is
  // allowed.
  // A file is opened without waiting, so that a FIFO put at its name since
  // the look has no writer for long; only the file looked at is read.
  int fd = openat(folder, host_path,
                  O_RDONLY | O_CLOEXEC | (block ? O_DIRECT : O_NONBLOCK) |
                      (link_flags == 0 ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    why->error = errno;
    return errno == EACCES ? kAccessDenied : kNotReady;
  }
  if (!is_file_looked_at(fd, st)) {
    ::close(fd);
    // Until `*fd_out` is set the descriptor belongs to this function, so each failure after the
    // open closes it first.
    why->reason = "replaced while it was opened";
    return kNotReady;
  }
  *direct_block = 0;
  if (block) {
    int sector = 0;
    // st_size does not give the size of a block device, so the device is asked for it.
    if (ioctl(fd, BLKGETSIZE64, bytes) != 0 ||
        ioctl(fd, BLKSSZGET, &sector) != 0) {
      // Saved before the close, which may change errno.
      why->error = errno;
      ::close(fd);
      return kNotReady;
    }
    *direct_block = static_cast<std::uint32_t>(std::max(sector, 512));
  } else {
    *bytes = static_cast<std::uint64_t>(st.st_size);
    // Asks for the cached pages to be dropped so that later reads fetch them again. Pages not yet
    // written back are not dropped, which is why the writer has to flush first.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  *fd_out = fd;
  return kOk;
}

}  // namespace

int read_direct(const Volume* v, std::uint64_t offset, void* buffer,
                std::size_t length) {
  const std::uint64_t block = v->direct_block;
  // Widens the range to whole blocks, as O_DIRECT needs. With blocks of 512, offset 700 and length
  // 400, `at` becomes 512 and `end` 1536; two blocks are read and the 400 bytes wanted start 188
  // bytes into the buffer.
  std::uint64_t at = offset / block * block;
  const std::uint64_t end = (offset + length + block - 1) / block * block;
  const std::size_t room =
      static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kDirectChunk));
  void* raw = nullptr;
  // The alignment must be a power of two, which holds for both values as long as the block size is
  // one.
  if (posix_memalign(&raw, std::max<std::size_t>(kMemoryAlignment, block),
                     room) != 0) {
    return kNotEnoughMemory;
  }
  std::unique_ptr<void, FreeAligned> aligned(raw);
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (at < end) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - at, room));
    ssize_t n = pread(v->fd, raw, want, static_cast<off_t>(at));
    // Interrupted before anything was read: the same blocks are asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_system(v, code_for_read_error(errno), errno);
    // A short read is accepted if it ends on a block border, and the loop goes on from there. Any
    // other length would leave `at` unaligned for the next direct read.
    if (n == 0 || static_cast<std::uint64_t>(n) % block != 0) {
      return fail(v, kDamagedMedia,
                  "the medium ends inside the file system, before byte " +
                      std::to_string(offset + length));
    }
    // The part of these blocks that lies inside the asked-for range.
    const std::uint64_t got_end = at + static_cast<std::uint64_t>(n);
    const std::uint64_t from = std::max(at, offset);
    const std::uint64_t to = std::min(got_end, offset + length);
    // Nothing is copied when `length` is 0, although an unaligned offset still has its block read.
    if (to > from) {
      std::memcpy(out + (from - offset),
                  static_cast<std::uint8_t*>(raw) + (from - at),
                  static_cast<std::size_t>(to - from));
    }
    at = got_end;
  }
  return kOk;
}

namespace {

int mount_from_medium_at(int folder, const char* host_path, int link_flags,
                         Volume** out, Failure* why) {
  Failure ignored;
  // Lets the code below fill `*why` without testing for null each time.
  if (why == nullptr) why = &ignored;
  *why = Failure{};
  why->operation = "mount to read back";
  if (host_path == nullptr || out == nullptr) return kInvalidParameter;
  *out = nullptr;
  int fd = -1;
  std::uint64_t bytes = 0;
  std::uint32_t direct_block = 0;
  int rc = open_medium(folder, host_path, link_flags, &fd, &bytes,
                       &direct_block, why);
  // finish_mount takes over `fd` and closes it on failure, so there is no close here. The mount is
  // always read-only.
  if (rc == kOk) rc = finish_mount(fd, true, direct_block, bytes, out, why);
  if (rc == kOk) *why = Failure{};
  if (why->operation == nullptr) why->operation = "mount to read back";
  return rc;
}

}  // namespace

// A relative path starts at the working directory, and symbolic links are followed.
int mount_from_medium(const char* host_path, Volume** out, Failure* why) {
  return mount_from_medium_at(AT_FDCWD, host_path, 0, out, why);
}

// `name` is looked up from the open directory `folder`, and a symbolic link as its last component
// is refused.
int mount_from_medium_in(int folder, const char* name, Volume** out,
                         Failure* why) {
  return mount_from_medium_at(folder, name, AT_SYMLINK_NOFOLLOW, out, why);
}

int flush_to_medium(Volume* v, Failure* why) {
  if (v == nullptr) return hand_on(nullptr, kInvalidParameter, "flush", why);
  // The FAT has to be written before fsync so that it is among the data forced out. fsync runs
  // even if flush_fat failed, but the first error is the one returned.
  int rc = flush_fat(v);
  if (fsync(v->fd) != 0 && rc == kOk) {
    rc = fail_system(v, code_for_read_error(errno), errno);
  }
  struct stat st {};
  if (fstat(v->fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Comes after fsync because only pages already written back can be dropped. Devices are left
    // out; mount_from_medium reads them with O_DIRECT.
    posix_fadvise(v->fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  return hand_on(v, rc, "flush", why);
}

int read_from(File* f, std::uint64_t offset, void* buffer, std::uint32_t count,
              std::uint32_t* done, Failure* why) {
  if (f == nullptr) return hand_on(nullptr, kInvalidParameter, "read", why);
  const std::uint64_t position = f->position;
  // read works from the file's own position, so that is borrowed for the call and put back
  // afterwards, whether the read succeeded or not. The same File must not be used elsewhere in
  // between.
  f->position = offset;
  const int rc = read(f, buffer, count, done, why);
  f->position = position;
  return rc;
}

int seek_to(File* f, std::uint64_t offset, Failure* why) {
  if (f == nullptr) return hand_on(nullptr, kInvalidParameter, "seek", why);
  // The offset is not compared with the file size here, and `*why` is left untouched on success.
  f->position = offset;
  return kOk;
}

#if defined(MORVAXEL_FAULT_INJECTION)
int medium_offset(Volume* v, const char* path, std::uint32_t position,
                  bool entry, std::uint64_t* offset) {
  File* f = nullptr;
  // Opening the file does the path lookup and supplies the cluster chain used below.
  int rc = open_read(v, path, &f);
  if (rc != kOk) return rc;
  const std::uint64_t cb = v->geo.cluster_bytes;
  if (entry) {
    *offset = f->entry_offset;
  } else if (position >= f->size) {
    // Tested before the chain is indexed, so an empty file, whose chain has no clusters to index,
    // ends here for any position. Otherwise, with clusters of 1024 bytes, position 2500 lies in
    // chain[2], 452 bytes in.
    rc = kInvalidParameter;
  } else {
    *offset = cluster_offset(v, f->chain[position / cb]) + position % cb;
  }
  close(f);
  return rc;
}
#endif

}  // namespace morvaxel::fat
