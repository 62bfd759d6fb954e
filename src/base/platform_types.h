// The plain types the platform's operations speak in: result codes,
// attribute bits, capacity figures, directory entries, handles and file
// identities.  Records that only hold these (the job records, the FAT
// engine) include this header instead of the operations.
#pragma once

#include <cstdint>

namespace morvaxel {

// Result codes follow the classic numbering so that callers can tell the
// few cases they care about apart.  0 is always success.
enum PlatformCode : int {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,
  kWriteProtect = 19,
  kNotReady = 21,
  kGeneralFailure = 31,
  kSharingViolation = 32,
  kDiskFull = 112,
  kInvalidParameter = 87,
  kInvalidName = 123,
  kFilenameExceedsRange = 206,
  kNotSupported = 50,
  kDamagedMedia = 1000,  // a file system whose structures make no sense
  kKeptFile = 1001,      // a file the caller asked to leave alone
};

// Directory-entry attribute bits.
enum : std::uint16_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolumeLabel = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Allocation figures of a file system, as the capacity query reports them.
struct FsAllocation {
  std::uint32_t file_system_id;
  std::uint32_t sectors_per_unit;
  std::uint32_t units;
  std::uint32_t units_available;
  std::uint16_t bytes_per_sector;
};

// One entry returned by a directory search.
struct FindEntry {
  std::uint16_t attributes;
  std::uint32_t size;
  // NUL-terminated.  On FAT media the long name where the entry has one
  // that a path can name again, else the 8.3 name.
  char name[256];
  // On FAT media the entry's 8.3 name (its alias where it has a long
  // name), which never runs past 12 characters; empty elsewhere.
  char alias[13];
};

using FileHandle = int;
using SearchHandle = int;

namespace platform {

// Which file a name stands for, to tell whether two names are the same file.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;  // host device, or the drive of a FAT volume
  std::uint64_t inode = 0;   // host inode, or a hash of the path on it
  // For a file on a FAT volume, the host image or device that holds the
  // volume (0 and 0 for a host file): writing that host file changes the
  // file on it as well.
  std::uint64_t holder_device = 0;
  std::uint64_t holder_inode = 0;
  // For a block device, its number (st_rdev): a file system on it, or on a
  // partition of it, lies in it (0 for anything else).
  std::uint64_t block_device = 0;
};

// True when `id` is one of the `count` identities of `keep`, or is the
// image or device that holds one of them, or lies on a volume that one of
// them holds.  Two files on one volume are not the same file.
inline bool is_kept(const FileIdentity& id, const FileIdentity* keep,
                    int count) {
  auto same = [](std::uint64_t device_a, std::uint64_t inode_a,
                 std::uint64_t device_b, std::uint64_t inode_b) {
    return device_a != 0 && device_a == device_b && inode_a == inode_b;
  };
  for (int i = 0; i < count; ++i) {
    const FileIdentity& k = keep[i];
    if (!k.exists) continue;
    if (same(k.device, k.inode, id.device, id.inode) ||
        same(k.holder_device, k.holder_inode, id.device, id.inode) ||
        same(k.device, k.inode, id.holder_device, id.holder_inode)) {
      return true;
    }
  }
  return false;
}

// A diskette's volume label as it stood, so that it can be put back as it
// was: the label entry of the root directory, when there is one, and the
// label field of the boot sector, where the boot sector has one.
struct SavedLabel {
  bool saved = false;  // false: none was taken (a folder has no label)
  bool in_root = false;
  std::uint8_t entry[32] = {};
  std::uint8_t boot[11] = {};
};

// What a copy between two open files did.
struct CopyResult {
  std::uint32_t moved = 0;    // bytes now in the target
  bool source_ended = false;  // the source had fewer bytes than asked for
  bool short_write = false;   // the target took fewer bytes (a full medium)
  int read_code = 0;          // non-zero: reading the source failed
  int write_code = 0;         // non-zero: writing the target failed
};

// What knows a file that a run wrote on a medium again, and the medium that
// holds it: the folder, image file or device (by identity, not by name),
// the volume's serial number, and the file's directory entry.
struct MediumMark {
  bool taken = false;
  // The folder or image file (device and inode); 0 and 0 for a device.
  std::uint64_t medium_device = 0;
  std::uint64_t medium_inode = 0;
  std::uint64_t block_device = 0;  // a device's number (st_rdev), else 0
  std::uint32_t serial = 0;        // the FAT volume's serial, else 0
  // On a FAT volume where the file's entry lies and a digest of it; in a
  // folder the file's inode and a digest of its size and time of change.
  std::uint64_t entry = 0;
  std::uint64_t digest = 0;
};

inline bool same_medium(const MediumMark& a, const MediumMark& b) {
  return a.taken && b.taken && a.medium_device == b.medium_device &&
         a.medium_inode == b.medium_inode && a.block_device == b.block_device;
}

}  // namespace platform
}  // namespace morvaxel
