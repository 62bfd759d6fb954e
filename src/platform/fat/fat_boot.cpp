// Mounting: opening the host file or device, checking the boot sector,
// loading the FAT; and the raw reads and writes every other part goes
// through.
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

bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

int code_for_write_error(int err) {
  switch (err) {
    case EROFS:
    case EPERM:
    case EACCES:
      return kWriteProtect;
    case ENOSPC:
      return kDiskFull;
    default:
      return code_for_read_error(err);
  }
}

// Moves exactly `length` bytes at `offset`: `transfer(done, rest, at)` is
// one pread or pwrite of the `rest` bytes after the first `done`, and is
// called again after a short transfer or an interruption.  A failure gives
// `code_for_error(errno)`, a transfer that moves nothing `code_at_end`.
//
// The errno of a failure goes into `*error` (0 for a transfer that moved
// nothing).
template <typename Transfer>
int transfer_all(std::uint64_t offset, std::size_t length, Transfer transfer,
                 int (*code_for_error)(int), int code_at_end, int* error) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t n =
        transfer(done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return code_for_error(errno);
    }
    if (n == 0) return code_at_end;
    done += static_cast<std::size_t>(n);
  }
  return kOk;
}

// Reads exactly `length` bytes at `offset` of the volume's medium; a short
// file gives kDamagedMedia.
int pread_all(const Volume* v, std::uint64_t offset, void* buffer,
              std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  int error = 0;
  const int rc = transfer_all(
      offset, length,
      [&](std::size_t done, std::size_t rest, off_t at) {
        return pread(v->fd, bytes + done, rest, at);
      },
      code_for_read_error, kDamagedMedia, &error);
  if (rc == kOk) return rc;
  if (error != 0) return fail_system(v, rc, error);
  return fail(v, rc,
              "the medium ends inside the file system, before byte " +
                  std::to_string(offset + length));
}

bool inside_volume(const Volume* v, std::uint64_t offset, std::size_t length) {
  return offset <= v->geo.volume_bytes &&
         length <= v->geo.volume_bytes - offset;
}

int outside_volume(const Volume* v, std::uint64_t offset) {
  return fail(v, kDamagedMedia,
              "a structure points outside the file system (byte " +
                  std::to_string(offset) + ")");
}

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

// The first part of the reason why a boot sector is refused.
constexpr const char* kNoFileSystem = "no sound FAT12/FAT16 file system: ";

}  // namespace

int code_for_read_error(int err) {
  switch (err) {
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return kNotReady;
    default:
      return kGeneralFailure;
  }
}

int parse_boot_sector(const std::uint8_t* s, std::uint64_t image_bytes,
                      Geometry* geo, std::string* reason) {
  auto refuse = [reason](const std::string& what) {
    *reason = kNoFileSystem + what;
    return kDamagedMedia;
  };
  Geometry g;
  g.bytes_per_sector = get16(s + 0x0B);
  g.sectors_per_cluster = s[0x0D];
  g.reserved_sectors = get16(s + 0x0E);
  g.fat_count = s[0x10];
  g.root_entries = get16(s + 0x11);
  g.total_sectors = get16(s + 0x13);
  if (g.total_sectors == 0) g.total_sectors = get32(s + 0x20);
  g.media = s[0x15];
  g.sectors_per_fat = get16(s + 0x16);

  const std::uint32_t bps = g.bytes_per_sector;
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) {
    return refuse("bytes per sector " + std::to_string(bps));
  }
  if (!is_power_of_two(g.sectors_per_cluster) || g.sectors_per_cluster > 128) {
    return refuse("sectors per cluster " +
                  std::to_string(g.sectors_per_cluster));
  }
  if (g.reserved_sectors == 0) return refuse("no reserved sector");
  if (g.fat_count == 0) return refuse("no copy of the FAT");
  if (g.media != 0xF0 && g.media < 0xF8) {
    static const char kHex[] = "0123456789ABCDEF";
    return refuse(std::string("media byte 0x") + kHex[g.media >> 4] +
                  kHex[g.media & 15]);
  }
  // No root entries or no 16-bit FAT size: a FAT32 layout, not handled here.
  if (g.root_entries == 0 || g.sectors_per_fat == 0) {
    return refuse(g.root_entries == 0 ? "no entries in the root folder"
                                      : "no sectors per FAT");
  }

  const std::uint64_t root_sectors =
      (static_cast<std::uint64_t>(g.root_entries) * kEntrySize + bps - 1) / bps;
  const std::uint64_t meta_sectors =
      g.reserved_sectors +
      static_cast<std::uint64_t>(g.fat_count) * g.sectors_per_fat +
      root_sectors;
  if (meta_sectors >= g.total_sectors) {
    return refuse("the boot sector, FATs and root folder take all " +
                  std::to_string(g.total_sectors) + " sectors");
  }
  const std::uint64_t clusters =
      (g.total_sectors - meta_sectors) / g.sectors_per_cluster;
  if (clusters == 0 || clusters >= 65525) {
    return refuse(std::to_string(clusters) + " data clusters");
  }
  g.cluster_count = static_cast<std::uint32_t>(clusters);
  g.fat16 = clusters >= 4085;

  const std::uint64_t entries = clusters + 2;
  const std::uint64_t needed = g.fat16 ? entries * 2 : (entries * 3 + 1) / 2;
  g.fat_bytes = static_cast<std::uint64_t>(g.sectors_per_fat) * bps;
  if (needed > g.fat_bytes) {
    return refuse("a FAT of " + std::to_string(g.fat_bytes) +
                  " bytes cannot hold " + std::to_string(clusters) +
                  " clusters");
  }

  g.volume_bytes = static_cast<std::uint64_t>(g.total_sectors) * bps;
  if (g.volume_bytes > image_bytes) {
    return refuse("the file system takes " + std::to_string(g.volume_bytes) +
                  " bytes, the medium holds " + std::to_string(image_bytes));
  }

  g.fat_offset = static_cast<std::uint64_t>(g.reserved_sectors) * bps;
  g.root_offset = g.fat_offset + g.fat_count * g.fat_bytes;
  g.data_offset = g.root_offset + root_sectors * bps;
  g.cluster_bytes = static_cast<std::uint64_t>(g.sectors_per_cluster) * bps;
  g.extended_boot = s[0x26] == 0x29;
  *geo = g;
  return kOk;
}

int read_at(const Volume* v, std::uint64_t offset, void* buffer,
            std::size_t length) {
  if (!inside_volume(v, offset, length)) return outside_volume(v, offset);
  if (v->direct_block != 0) return read_direct(v, offset, buffer, length);
  return pread_all(v, offset, buffer, length);
}

int write_at(Volume* v, std::uint64_t offset, const void* buffer,
             std::size_t length) {
  if (v->read_only) {
    return fail(v, kWriteProtect, "the medium is open read-only");
  }
  if (!inside_volume(v, offset, length)) return outside_volume(v, offset);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  int error = 0;
  const int rc = transfer_all(
      offset, length,
      [&](std::size_t done, std::size_t rest, off_t at) {
        return pwrite(v->fd, bytes + done, rest, at);
      },
      code_for_write_error, kDiskFull, &error);
  if (rc == kOk) return rc;
  if (error != 0) return fail_system(v, rc, error);
  return fail(v, rc, "the medium takes no more bytes");
}

int sync_medium(Volume* v) {
  if (v->read_only) {
    return fail(v, kWriteProtect, "the medium is open read-only");
  }
  // A device that cannot be synced (EINVAL) holds what it was given.
  if (fdatasync(v->fd) == 0 || errno == EINVAL) return kOk;
  return fail_system(v, code_for_write_error(errno), errno);
}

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
