// Mounting: opening the host file or device (locked, only the file looked
// at), checking the boot sector, loading the FAT; unmounting; and the
// figures of a mounted volume.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "platform/fat/fat_internal.h"
#include "platform/kernel/kernel_copy.h"

namespace morvaxel::fat {

namespace {

constexpr std::size_t kBootSectorBytes = 512;

// Opens the host path, relative to the open `folder` (or AT_FDCWD); a block
// device exclusively.  Sets `read_only` when
// only reading is possible or `only_read` asks for it, and `why` to the
// step and errno of a failure.  Without `follow_link` a symbolic link is
// refused (ELOOP), not followed.
//
// Two runs never write one medium at the same time: a device is opened
// exclusively, and an image file is locked (flock, without waiting) for as
// long as it is open; a medium held by another run is kSharingViolation.
// A medium opened only to be read shares its lock with other readers, and
// is read without changing its access time where the system lets us.
int open_host(int folder, const char* host_path, bool follow_link,
              bool only_read, int* fd_out, bool* read_only,
              std::uint64_t* bytes, platform::CopyWay* way, Failure* why) {
  why->operation = "open";
  struct stat st {};
  if (fstatat(folder, host_path, &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) !=
      0) {
    why->error = errno;
    return errno == EACCES ? kAccessDenied : kNotReady;
  }
  if (S_ISLNK(st.st_mode)) {
    why->error = ELOOP;
    return kAccessDenied;
  }
  const bool block = S_ISBLK(st.st_mode);
  if (!block && !S_ISREG(st.st_mode)) {
    why->reason = "not a diskette image, a device or a folder";
    return kNotReady;
  }
  // A file is opened without waiting, so that a FIFO put at its name since
  // it was looked at has no writer for long; a device is not (a diskette
  // drive would not look for its medium).
  const int extra = O_CLOEXEC | (block ? O_EXCL : O_NONBLOCK) |
                    (follow_link ? 0 : O_NOFOLLOW);
  *read_only = only_read;
  int fd = only_read ? -1 : openat(folder, host_path, O_RDWR | extra);
  if (only_read ||
      (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))) {
    *read_only = true;
    // O_NOATIME is refused (EPERM) for a file we neither own nor may
    // change the owner's times of.
    fd = openat(folder, host_path, O_RDONLY | O_NOATIME | extra);
    if (fd < 0 && errno == EPERM) {
      fd = openat(folder, host_path, O_RDONLY | extra);
    }
  }
  if (fd < 0) {
    why->error = errno;
    if (errno == EBUSY) return kSharingViolation;
    if (errno == EACCES || errno == EPERM || errno == ELOOP) {
      return kAccessDenied;
    }
    return kNotReady;
  }
  // Only the file looked at is taken: one put at its name meanwhile (a FIFO,
  // a device, another file) is left alone.
  if (!is_file_looked_at(fd, st)) {
    ::close(fd);
    why->reason = "replaced while it was opened";
    return kNotReady;
  }
  if (flock(fd, (only_read ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    why->operation = "lock";
    if (error != EWOULDBLOCK) {
      why->error = error;
      return kNotReady;
    }
    why->reason = "in use by another program (it holds a lock)";
    return kSharingViolation;
  }
  if (block) {
    std::uint64_t size = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) {
      why->error = errno;
      ::close(fd);
      return kNotReady;
    }
    *bytes = size;
  } else {
    *bytes = static_cast<std::uint64_t>(st.st_size);
  }
  // Pieces go into an image file the way its host file system copies best,
  // asked once per image; a device refuses the kernel's copy anyway.
  *way = block || *read_only ? platform::CopyWay::kKernel
                             : platform::copy_way_for(fd);
  *fd_out = fd;
  *why = Failure{};
  return kOk;
}

}  // namespace

bool is_file_looked_at(int fd, const struct stat& looked_at) {
  struct stat now {};
  if (fstat(fd, &now) != 0 ||
      (now.st_mode & S_IFMT) != (looked_at.st_mode & S_IFMT) ||
      now.st_dev != looked_at.st_dev || now.st_ino != looked_at.st_ino) {
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && ((flags & O_NONBLOCK) == 0 ||
                        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0);
}

int finish_mount(int fd, bool read_only, std::uint32_t direct_block,
                 std::uint64_t image_bytes, Volume** out, Failure* cause) {
  auto* v = new (std::nothrow) Volume;
  if (v == nullptr) {
    ::close(fd);
    return kNotEnoughMemory;
  }
  v->fd = fd;
  v->read_only = read_only;
  v->direct_block = direct_block;
  // Only the image's bounds are known before the boot sector is read.
  v->geo.volume_bytes = image_bytes;
  std::uint8_t sector[kBootSectorBytes];
  int rc = image_bytes < kBootSectorBytes
               ? fail(v, kDamagedMedia,
                      std::string(kNoFileSystem) + "the medium holds only " +
                          std::to_string(image_bytes) + " bytes")
               : read_at(v, 0, sector, sizeof sector);
  if (rc == kOk) {
    std::string reason;
    rc = parse_boot_sector(sector, image_bytes, &v->geo, &reason);
    if (rc != kOk) fail(v, rc, reason);
  }
  if (rc == kOk) {
    const std::uint64_t entries = v->geo.cluster_count + 2ull;
    v->fat.resize(v->geo.fat16 ? entries * 2 : (entries * 3 + 1) / 2);
    rc = read_at(v, v->geo.fat_offset, v->fat.data(), v->fat.size());
  }
  if (rc != kOk) {
    ::close(fd);
    *cause = std::move(v->cause);
    delete v;
    return rc;
  }
  count_free_clusters(v);
  *out = v;
  return kOk;
}

namespace {

int mount_at(int folder, const char* host_path, Volume** out, Failure* why,
             bool follow_link, bool only_read) {
  Failure ignored;
  if (why == nullptr) why = &ignored;
  *why = Failure{};
  if (host_path == nullptr || out == nullptr) {
    why->operation = "mount";
    return kInvalidParameter;
  }
  *out = nullptr;
  int fd = -1;
  bool read_only = false;
  std::uint64_t image_bytes = 0;
  platform::CopyWay way = platform::CopyWay::kKernel;
  int rc = open_host(folder, host_path, follow_link, only_read, &fd, &read_only,
                     &image_bytes, &way, why);
  if (rc != kOk) return rc;
  rc = finish_mount(fd, read_only, 0, image_bytes, out, why);
  if (rc != kOk) why->operation = "mount";
  if (rc == kOk) (*out)->copy_way = way;
  return rc;
}

}  // namespace

int mount(const char* host_path, Volume** out, Failure* why, bool follow_link,
          bool only_read) {
  return mount_at(AT_FDCWD, host_path, out, why, follow_link, only_read);
}

int mount_in(int folder, const char* name, Volume** out, Failure* why,
             bool only_read) {
  return mount_at(folder, name, out, why, false, only_read);
}

int unmount(Volume* v, Failure* why) {
  if (v == nullptr) {
    return hand_on(nullptr, kInvalidParameter, "write back", why);
  }
  int first_error = kOk;
  for (File* f : v->files) {
    int rc = close_detached(f);
    if (first_error == kOk) first_error = rc;
  }
  v->files.clear();
  for (Search* s : v->searches) s->volume = nullptr;
  v->searches.clear();
  int rc = flush_fat(v);
  if (first_error == kOk) first_error = rc;
  // The medium may be taken out once the volume is unmounted.
  if (v->fd >= 0 && !v->read_only && fsync(v->fd) != 0 && errno != EINVAL &&
      first_error == kOk) {
    first_error = fail_system(v, kGeneralFailure, errno);
  }
  if (v->fd >= 0 && ::close(v->fd) != 0 && first_error == kOk) {
    first_error = fail_system(v, kGeneralFailure, errno);
  }
  hand_on(v, first_error, "write back", why);
  delete v;
  return first_error;
}

int allocation(Volume* v, FsAllocation* out, Failure* why) {
  if (v == nullptr || out == nullptr) {
    return hand_on(v, kInvalidParameter, "measure", why);
  }
  out->file_system_id = 0;
  out->sectors_per_unit = v->geo.sectors_per_cluster;
  // Bad clusters are neither free nor part of the room a diskette has, so
  // that an empty diskette with bad sectors still counts as empty.
  out->units = v->geo.cluster_count - v->bad_clusters;
  out->units_available = v->free_clusters;
  out->bytes_per_sector = static_cast<std::uint16_t>(v->geo.bytes_per_sector);
  return kOk;
}

}  // namespace morvaxel::fat
