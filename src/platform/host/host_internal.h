// What the host backend's own files share.  Nothing outside
// src/platform/host/ includes this file; the public face is host_files.h.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/host/host_files.h"
#include "platform/kernel/block_devices.h"
#include "platform/kernel/error_codes.h"
#include "platform/kernel/kernel_copy.h"

namespace morvaxel::host {

// Fills `why` and gives the code of the errno value `error`.
inline int failed(Failure* why, const char* operation, int error) {
  why->operation = operation;
  why->error = error;
  return platform::code_from_errno(error);
}

// Fills `why` with a reason in words and gives `code`.
inline int refused(Failure* why, const char* operation, const char* reason,
                   int code) {
  why->operation = operation;
  why->reason = reason;
  return code;
}

constexpr const char* kNotRegular =
    "not a regular file (a FIFO, device or folder)";

// ---- identities and mounts (host_identity.cpp) -----------------------------

// The identity of the file `st` describes (opened as `fd`, or named by
// `path`).  A loop device is the file behind it: written through either, the
// same bytes change.
FileIdentity identity_of(const struct stat& st, const char* path = nullptr,
                         int fd = -1);

// open(path, flags) for reading, without changing the file's access time
// where the system lets us (O_NOATIME needs the file's owner or
// CAP_FOWNER; else it is opened as it would be without).
int open_keeping_atime(const char* path, int flags);

// Tells the folder lookup that the host file `path` was just created, so
// that a listing of its folder read before stays good.
void note_created(const std::string& path);

// Drops the listing of the folder looked up last, so that the next lookup
// reads the folder afresh.
void forget_listing();

// Whether the listing held for the folder that pieces are made in names
// the last component of `path`: a file of that name stood there when the
// folder was read.  Only a hint: what stands there now is for the caller to
// find out.
bool was_listed(const std::string& path);

// Where a file lies: its device and, where the kernel tells, its mount, so
// that a bind mount of the same file system (of a folder or of a single
// file) counts as a mount of its own.
struct MountOf {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint64_t id = 0;
  bool has_id = false;
};

// The mount of the file that `x` describes.
MountOf mount_from(const struct statx& x);

// The mount of the open `fd`, or of `path` (links followed); false when it
// cannot be looked at.
bool mount_of(int fd, MountOf* out);
bool mount_of(const std::string& path, MountOf* out);

// One device, and one mount where the kernel tells both.
bool same_mount(const MountOf& a, const MountOf& b);

// ---- the walk beneath a medium (host_walk.cpp) -----------------------------

// A folder found beneath the medium's own folder: a descriptor that only
// names it, and the mount it lies in.  A folder held for pieces also knows
// the file that holds its file system, when the kernel mounted that file
// system from a loop device (0 and 0 when none does), and the block devices
// that its file system writes.
struct Folder {
  int fd = -1;
  MountOf mount;
  std::uint64_t holder_device = 0;
  std::uint64_t holder_inode = 0;
  std::uint64_t devices[platform::kMostDevicesBeneath] = {};
  int device_count = 0;
  platform::CopyWay way = platform::CopyWay::kKernel;  // into its files
};

// Where the folder that holds `path` is found from: `*base`, and the
// components `*below` it; the last component goes to `*name`.  With a
// `medium` folder that `path` lies beneath, the folder is found from the
// medium's own folder; otherwise it is the folder as named.
void parent_of(const std::string& path, const std::string& medium,
               std::string* base, std::string* below, std::string* name);

// Opens the folder that `base` and `below` name: the medium's folder itself
// as its setting names it, links and all; below it, no component followed
// through a link and none entered that lies in another mount.  A refused
// component gives kAccessDenied, with `why` naming it.
int open_found(const std::string& base, const std::string& below,
               const char* operation, Folder* folder, Failure* why);

// Opens the folder that holds `path` and gives the last component in
// `*name`.  `*folder` is the caller's to close.
int open_parent(const std::string& path, const std::string& medium,
                const char* operation, Folder* folder, std::string* name,
                Failure* why);

// ---- the held folder (host_held_folder.cpp) --------------------------------

// The held folder for `base` and `below`, walked now unless it is the one
// held; the holder keeps the descriptor.  The listing of names that found
// the piece's spelling just now stays: it is of the new folder.
int held_folder(const std::string& base, const std::string& below,
                const char* operation, Folder* folder, Failure* why);

// Whether writing a new file into `folder` would change one of the `keep`
// files: the file system of the folder lies in it (an image mounted through
// a loop device, or a block device, its partition or one beneath it).
bool folder_in_kept(const Folder& folder, const FileIdentity* keep,
                    int keep_count);

}  // namespace morvaxel::host
