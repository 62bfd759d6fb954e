// Laying down a blank diskette in one of the standard formats.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/fat/fat_internal.h"

namespace morvaxel::fat {
namespace {

constexpr std::uint32_t kSectorBytes = 512;
constexpr std::uint32_t kFatCount = 2;

// The layouts that mkfs.fat gives diskettes of these sizes.
struct Layout {
  unsigned kib;
  std::uint32_t total_sectors;
  std::uint32_t sectors_per_cluster;
  std::uint32_t root_entries;
  std::uint32_t sectors_per_fat;
  std::uint8_t media;
  std::uint32_t sectors_per_track;
};

constexpr Layout kLayouts[] = {
    {360, 720, 2, 112, 2, 0xFD, 9},    {720, 1440, 2, 112, 3, 0xF9, 9},
    {1200, 2400, 1, 224, 7, 0xF9, 15}, {1440, 2880, 1, 224, 9, 0xF0, 18},
    {2880, 5760, 2, 224, 9, 0xF0, 36},
};

const Layout* layout_of(unsigned kib) {
  for (const Layout& l : kLayouts) {
    if (l.kib == kib) return &l;
  }
  return nullptr;
}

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
  while (done < length) {
    const ssize_t n =
        pwrite(fd, data + done, length - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ENOSPC ? kDiskFull : kGeneralFailure;
    if (n == 0) return kDiskFull;
    done += static_cast<std::size_t>(n);
  }
  return kOk;
}

}  // namespace

int format_floppy(const char* host_path, unsigned kib, int* system_error) {
  int no_error_wanted = 0;
  if (system_error == nullptr) system_error = &no_error_wanted;
  *system_error = 0;
  const Layout* layout = layout_of(kib);
  if (host_path == nullptr || layout == nullptr) return kInvalidParameter;
  const Layout& l = *layout;
  const std::uint64_t image_bytes =
      static_cast<std::uint64_t>(l.total_sectors) * kSectorBytes;
  struct stat st {};
  const bool block = stat(host_path, &st) == 0 && S_ISBLK(st.st_mode);
  // The image is emptied only once it is locked, so that one another run
  // is writing is never cut short.
  const int fd =
      block
          ? open(host_path, O_WRONLY | O_EXCL | O_CLOEXEC)
          : open(host_path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *system_error = errno;
    if (errno == EBUSY) return kSharingViolation;
    if (errno == EROFS) return kWriteProtect;
    if (errno == EACCES || errno == EPERM || errno == ELOOP) {
      return kAccessDenied;
    }
    return kPathNotFound;
  }
  if (!block && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *system_error = errno;
    ::close(fd);
    return *system_error == EWOULDBLOCK ? kSharingViolation : kGeneralFailure;
  }
  int rc = kOk;
  if (block) {
    std::uint64_t device_bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &device_bytes) != 0)
      rc = kNotReady;
    else if (device_bytes < image_bytes)
      rc = kDamagedMedia;
  } else if (ftruncate(fd, 0) != 0 ||
             ftruncate(fd, static_cast<off_t>(image_bytes)) != 0) {
    *system_error = errno;
    rc = errno == ENOSPC ? kDiskFull : kGeneralFailure;
  }
  if (rc == kOk) {
    // Only the system area needs writing: a fresh image reads as zeros
    // beyond it and no one reads free clusters of a device.
    std::vector<std::uint8_t> area(system_sectors(l) * kSectorBytes, 0);
    make_boot_sector(l, area.data());
    for (std::uint32_t copy = 0; copy < kFatCount; ++copy) {
      std::uint8_t* fat =
          area.data() + (1 + copy * l.sectors_per_fat) * kSectorBytes;
      fat[0] = l.media;  // entry 0: 0xF00 and the media byte
      fat[1] = 0xFF;     // entry 1: 0xFFF
      fat[2] = 0xFF;
    }
    rc = write_all(fd, area.data(), area.size());
  }
  if (rc == kOk && block && fsync(fd) != 0) {
    *system_error = errno;
    rc = kGeneralFailure;
  }
  if (::close(fd) != 0 && rc == kOk) {
    *system_error = errno;
    rc = kGeneralFailure;
  }
  return rc;
}

}  // namespace morvaxel::fat
