// What the host backend's own files share.  Nothing outside
// src/platform/host/ includes this file; the public face is host_files.h.
#pragma once

#include <cstdint>
#include <string>

namespace morvaxel::host {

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

// The mount of the open `fd`, or of `path` (links followed); false when it
// cannot be looked at.
bool mount_of(int fd, MountOf* out);
bool mount_of(const std::string& path, MountOf* out);

// One device, and one mount where the kernel tells both.
bool same_mount(const MountOf& a, const MountOf& b);

}  // namespace morvaxel::host
