// Which file a name or a descriptor stands for, and which mount it lies in:
// the identities every part of the host backend compares, a loop device
// taken as the file behind it.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"
#include "platform/kernel/error_codes.h"
#include "platform/kernel/loop_device.h"

namespace morvaxel::host {

using platform::code_from_errno;

// The identity of the file `st` describes (opened as `fd`, or named by
// `path`).  A loop device is the file behind it: written through either, the
// same bytes change.
FileIdentity identity_of(const struct stat& st, const char* path, int fd) {
  FileIdentity id;
  id.exists = true;
  id.device = static_cast<std::uint64_t>(st.st_dev) | (1ull << 63);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  if (S_ISBLK(st.st_mode)) id.block_device = st.st_rdev;
  platform::LoopBacking behind;
  if (platform::loop_backing(st, path, fd, &behind)) {
    id.device = behind.device | (1ull << 63);
    id.inode = behind.inode;
  }
  // A file system mounted from a loop device lies in the file behind it,
  // as a FAT volume lies in its image.
  if (!platform::loop_file_holding(st, &behind).empty()) {
    id.holder_device = behind.device | (1ull << 63);
    id.holder_inode = behind.inode;
  }
  return id;
}

// The mount of the file that `x` describes.
MountOf mount_from(const struct statx& x) {
  MountOf m;
  m.major = x.stx_dev_major;
  m.minor = x.stx_dev_minor;
  m.has_id = (x.stx_mask & STATX_MNT_ID) != 0;
  m.id = x.stx_mnt_id;
  return m;
}

namespace {

// The mount of what `dir` and `path` name, as statx(2) takes them.
static bool mount_at(int dir, const char* path, int flags, MountOf* out) {
  struct statx x;
  if (statx(dir, path, flags, STATX_INO | STATX_MNT_ID, &x) != 0) return false;
  *out = mount_from(x);
  return true;
}

}  // namespace

bool mount_of(int fd, MountOf* out) {
  return mount_at(fd, "", AT_EMPTY_PATH, out);
}

bool mount_of(const std::string& path, MountOf* out) {
  return mount_at(AT_FDCWD, path.c_str(), 0, out);
}

bool same_mount(const MountOf& a, const MountOf& b) {
  if (a.major != b.major || a.minor != b.minor) return false;
  return !(a.has_id && b.has_id) || a.id == b.id;
}

int identity(const std::string& path, FileIdentity* out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return code_from_errno(errno);
  *out = identity_of(st, path.c_str());
  return kOk;
}

int identity_of_open(int fd, FileIdentity* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return code_from_errno(errno);
  *out = identity_of(st, nullptr, fd);
  return kOk;
}

}  // namespace morvaxel::host
