// Laying down a blank diskette in one of the standard formats.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fat/diskette_formats.h"
#include "platform/fat/fat_internal.h"
#include "platform/kernel/error_codes.h"
#include "platform/kernel/full_transfer.h"
#include "platform/kernel/own_files.h"
#include "platform/kernel/proc_descriptors.h"

namespace morvaxel::fat {
namespace {

constexpr std::uint32_t kSectorBytes = 512;
constexpr std::uint32_t kFatCount = 2;

// The layout of a format (diskette_formats.h).
using Layout = DisketteFormat;

const Layout* layout_of(unsigned kib) { return format_of_size(kib); }

std::uint32_t root_sectors(const Layout& l) {
  return l.root_entries * kEntrySize / kSectorBytes;
}

// Boot sector, both FATs and the root directory; the data area follows.
std::uint32_t system_sectors(const Layout& l) {
  return 1 + kFatCount * l.sectors_per_fat + root_sectors(l);
}

// Real-mode code run when someone starts the computer from the diskette:
// print the message that follows it, wait for a key, ask the firmware to try
// the next boot device.  Loaded at 0x7C00; the code starts at offset 0x3E.
constexpr std::uint8_t kBootCode[] = {
    0xFC,              // 3E cld
    0x31, 0xC0,        // 3F xor ax, ax
    0x8E, 0xD8,        // 41 mov ds, ax
    0xBE, 0x5C, 0x7C,  // 43 mov si, 0x7C5C (the message)
    0xAC,              // 46 next: lodsb
    0x84, 0xC0,        // 47 test al, al
    0x74, 0x09,        // 49 jz wait
    0xB4, 0x0E,        // 4B mov ah, 0x0E (teletype output)
    0xBB, 0x07, 0x00,  // 4D mov bx, 7
    0xCD, 0x10,        // 50 int 0x10
    0xEB, 0xF2,        // 52 jmp next
    0x31, 0xC0,        // 54 wait: xor ax, ax
    0xCD, 0x16,        // 56 int 0x16 (read key)
    0xCD, 0x19,        // 58 int 0x19 (boot the next device)
    0xEB, 0xFE,        // 5A jmp $
};
constexpr char kBootMessage[] =
    "\r\nThis diskette holds data only and cannot start the computer.\r\n"
    "Remove it and press a key.\r\n";

void make_boot_sector(const Layout& l, std::uint8_t* s) {
  const std::uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(s, jump, sizeof jump);
  std::memcpy(s + 0x03, "MORVAXEL", 8);
  put16(s + 0x0B, kSectorBytes);
  s[0x0D] = static_cast<std::uint8_t>(l.sectors_per_cluster);
  put16(s + 0x0E, 1);  // reserved sectors
  s[0x10] = kFatCount;
  put16(s + 0x11, l.root_entries);
  put16(s + 0x13, l.total_sectors);
  s[0x15] = l.media;
  put16(s + 0x16, l.sectors_per_fat);
  put16(s + 0x18, l.sectors_per_track);
  put16(s + 0x1A, 2);  // heads
  put32(s + 0x1C, 0);  // hidden sectors
  put32(s + 0x20, 0);  // 32-bit total: the 16-bit field holds it
  s[0x24] = 0x00;      // drive number of a diskette
  s[0x26] = 0x29;      // extended boot signature: serial, label, type follow
  // A serial that differs between two diskettes formatted in a row.
  const auto ticks = static_cast<std::uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count());
  const auto serial = static_cast<std::uint32_t>(ticks ^ (ticks >> 32)) ^
                      static_cast<std::uint32_t>(getpid());
  put32(s + 0x27, serial);
  std::memcpy(s + 0x2B, "NO NAME    ", 11);
  std::memcpy(s + 0x36, "FAT12   ", 8);
  static_assert(0x3E + sizeof kBootCode == 0x5C, "message offset");
  static_assert(0x5C + sizeof kBootMessage <= 0x1FE, "message fits");
  std::memcpy(s + 0x3E, kBootCode, sizeof kBootCode);
  std::memcpy(s + 0x5C, kBootMessage, sizeof kBootMessage);
  s[0x1FE] = 0x55;
  s[0x1FF] = 0xAA;
}

int write_all(int fd, const std::uint8_t* data, std::size_t length) {
  std::size_t done = 0;
  const int error = platform::pwrite_fully(fd, data, length, 0, &done);
  if (error != 0) {
    errno = error;
    return error == ENOSPC ? kDiskFull : kGeneralFailure;
  }
  if (done < length) {
    errno = ENOSPC;
    return kDiskFull;
  }
  return kOk;
}

// Boot sector, both FATs and the root folder of a blank diskette; the data
// area beyond them reads as zeros on a fresh image and is never read on a
// device.
std::vector<std::uint8_t> system_area(const Layout& l) {
  std::vector<std::uint8_t> area(system_sectors(l) * kSectorBytes, 0);
  make_boot_sector(l, area.data());
  for (std::uint32_t copy = 0; copy < kFatCount; ++copy) {
    std::uint8_t* fat =
        area.data() + (1 + copy * l.sectors_per_fat) * kSectorBytes;
    fat[0] = l.media;  // entry 0: 0xF00 and the media byte
    fat[1] = 0xFF;     // entry 1: 0xFFF
    fat[2] = 0xFF;
  }
  return area;
}

// Lays a blank diskette into the new, empty image file `fd` and puts it on
// the medium.
int lay_down(int fd, const Layout& l, int* system_error) {
  const auto image_bytes = static_cast<off_t>(
      static_cast<std::uint64_t>(l.total_sectors) * kSectorBytes);
  if (ftruncate(fd, image_bytes) != 0) {
    *system_error = errno;
    return platform::code_from_errno(errno);
  }
  const std::vector<std::uint8_t> area = system_area(l);
  int rc = write_all(fd, area.data(), area.size());
  if (rc != kOk) {
    *system_error = errno;
    return rc;
  }
  if (fsync(fd) != 0) {
    *system_error = errno;
    return platform::code_from_errno(errno);
  }
  return kOk;
}

// Gives the unnamed file `fd` the name `name` in the folder `dir`; never
// over a file of that name (EEXIST).
bool give_name(int fd, int dir, const char* name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // Without the privilege for AT_EMPTY_PATH the file is named through
  // /proc, where that is the kernel's.
  if (!platform::kernel_descriptor_names()) return false;
  return linkat(AT_FDCWD, platform::descriptor_name(fd).c_str(), dir, name,
                AT_SYMLINK_FOLLOW) == 0;
}

// Whether `name` in the folder `dir` is still the file `fd` is open on.
bool still_there(int fd, int dir, const char* name) {
  struct stat made {};
  struct stat there {};
  return fstat(fd, &made) == 0 &&
         fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         made.st_dev == there.st_dev && made.st_ino == there.st_ino;
}

// Moves the file `own` of the folder `dir` to `name`, never over a file that
// stands there (EEXIST); a file system without a rename that keeps a name
// is given a second name and the first is taken away.
bool move_to_name(int dir, const char* own, const char* name) {
  if (renameat2(dir, own, dir, name, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (linkat(dir, own, dir, name, 0) != 0) return false;
  unlinkat(dir, own, 0);
  return true;
}

// The new name of a file in the folder `dir` put on the medium.
int sync_folder(int dir, int* system_error) {
  if (fsync(dir) == 0) return kOk;
  *system_error = errno;
  return kGeneralFailure;
}

// create_image where the folder's file system makes no unnamed files: the
// image is made under a name of its own beside its name, and moved to its
// name once it is whole.  A run stopped on the way leaves only the file of
// its own name, which is never taken for an image, and which a later run
// takes away once no live run holds its lock.
int create_named_image(int dir, const char* name, const Layout& l,
                       int* system_error) {
  std::string own;
  const int fd = platform::open_own_file(dir, name, "format", &own);
  if (fd < 0) {
    *system_error = errno;
    return platform::code_from_errno(errno);
  }
  int rc = lay_down(fd, l, system_error);
  if (rc == kOk && !move_to_name(dir, own.c_str(), name)) {
    *system_error = errno;
    rc = errno == EEXIST ? kAccessDenied : platform::code_from_errno(errno);
  }
  if (rc != kOk && still_there(fd, dir, own.c_str())) {
    unlinkat(dir, own.c_str(), 0);
  }
  ::close(fd);
  return rc == kOk ? sync_folder(dir, system_error) : rc;
}

// A new image file `name` in the folder `dir`, whole or not at all.  It is
// made as an unnamed file of the folder, formatted and synced, and only then
// given its name, which it never takes from a file that stands there: a run
// stopped on the way leaves no image behind.
int create_image(int dir, const char* name, const Layout& l,
                 int* system_error) {
  // Files of their own name that killed runs left beside it go first.
  platform::clear_left_files(dir, name, "format");
  const int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return create_named_image(dir, name, l, system_error);
  const int rc = lay_down(fd, l, system_error);
  const bool named = rc == kOk && give_name(fd, dir, name);
  const int link_error = errno;
  ::close(fd);
  if (rc != kOk) return rc;
  if (named) return sync_folder(dir, system_error);
  if (link_error == EEXIST) {
    *system_error = EEXIST;
    return kAccessDenied;
  }
  // No way to name it: made again under a name of its own.
  return create_named_image(dir, name, l, system_error);
}

// format_floppy, with the errno of a failed system call in `*system_error`
// (0 when none failed).
int format_image(const char* host_path, unsigned kib, int* system_error) {
  *system_error = 0;
  const Layout* layout = layout_of(kib);
  if (host_path == nullptr || layout == nullptr) return kInvalidParameter;
  const Layout& l = *layout;
  const std::uint64_t image_bytes =
      static_cast<std::uint64_t>(l.total_sectors) * kSectorBytes;
  struct stat st {};
  const bool block = stat(host_path, &st) == 0 && S_ISBLK(st.st_mode);
  if (!block) {
    const std::string path = host_path;
    const std::size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "."
                               : cut == 0               ? "/"
                                                        : path.substr(0, cut);
    const std::string name =
        cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty()) return kInvalidName;
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      *system_error = errno;
      return platform::code_from_errno(errno);
    }
    const int rc = create_image(dir, name.c_str(), l, system_error);
    ::close(dir);
    return rc;
  }
  const int fd = open(host_path, O_WRONLY | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    *system_error = errno;
    return platform::code_from_errno(errno);
  }
  int rc = kOk;
  std::uint64_t device_bytes = 0;
  if (ioctl(fd, BLKGETSIZE64, &device_bytes) != 0) {
    rc = kNotReady;
  } else if (device_bytes < image_bytes) {
    rc = kDamagedMedia;
  } else {
    const std::vector<std::uint8_t> area = system_area(l);
    rc = write_all(fd, area.data(), area.size());
  }
  if (rc == kOk && fsync(fd) != 0) {
    *system_error = errno;
    rc = kGeneralFailure;
  }
  if (::close(fd) != 0 && rc == kOk) {
    *system_error = errno;
    rc = kGeneralFailure;
  }
  return rc;
}

}  // namespace

namespace {

// Says in `*why` (when given) why a format ended in `rc`.
int formatted(int rc, int system_error, Failure* why) {
  if (rc != kOk && why != nullptr) {
    *why = Failure{};
    why->operation = "create diskette image";
    why->error = system_error;
    if (system_error == 0 && rc == kDamagedMedia) {
      why->reason = "the device is smaller than the diskette format";
    }
  }
  return rc;
}

}  // namespace

int format_floppy(const char* host_path, unsigned kib, Failure* why) {
  int system_error = 0;
  const int rc = format_image(host_path, kib, &system_error);
  return formatted(rc, system_error, why);
}

int format_floppy_in(int folder, const char* name, unsigned kib, Failure* why) {
  int system_error = 0;
  const Layout* layout = layout_of(kib);
  int rc = kInvalidParameter;
  if (name != nullptr && layout != nullptr) {
    rc = name[0] == '\0' || std::strchr(name, '/') != nullptr
             ? kInvalidName
             : create_image(folder, name, *layout, &system_error);
  }
  return formatted(rc, system_error, why);
}

}  // namespace morvaxel::fat
