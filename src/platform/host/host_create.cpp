// The safe open for writing: a piece created, or the regular file of its
// name emptied, only in the held folder of its medium, never through a
// link, never a FIFO, a device, a file of another mount, a file that other
// names share or one of the files to keep.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"
#include "platform/kernel/proc_descriptors.h"

namespace morvaxel::host {

namespace {

constexpr const char* kThroughLink =
    "a symbolic link; pieces are never written through a link";

// The identity of the regular file `x` of `folder`'s mount.
FileIdentity identity_in(const Folder& folder, const struct statx& x) {
  FileIdentity id;
  id.exists = true;
  id.device = makedev(x.stx_dev_major, x.stx_dev_minor) | (1ull << 63);
  id.inode = x.stx_ino;
  id.holder_device = folder.holder_device;
  id.holder_inode = folder.holder_inode;
  return id;
}

// Opens the regular file `x`, named `file` in `folder` and open as `at`
// (O_PATH), for writing, emptied.  The kernel's name of the descriptor
// leads to that very file, whatever has taken `file` since.  Where /proc is
// not there, or is not the kernel's, `file` is opened again (not waiting, so
// that a FIFO that took the name meanwhile has no writer for long) and
// refused unless it is still the file looked at; the regular file then
// loses O_NONBLOCK again.
int reopen_for_writing(int at, const Folder& folder, const char* file,
                       const struct statx& x, const char** refused) {
  if (platform::kernel_descriptor_names()) {
    int fd = ::open(platform::descriptor_name(at).c_str(),
                    O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  int fd = openat(folder.fd, file,
                  O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) *refused = kThroughLink;
    return -1;
  }
  struct stat now;
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) ||
      major(now.st_dev) != x.stx_dev_major ||
      minor(now.st_dev) != x.stx_dev_minor || now.st_ino != x.stx_ino) {
    ::close(fd);
    *refused = "replaced while it was opened";
    errno = EAGAIN;
    return -1;
  }
  if (fcntl(fd, F_SETFL, 0) != 0 || ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Opens the file that stands at `name` in `folder` for writing, emptied.
// It is looked at first through a descriptor that only names it (O_PATH):
// that opens no FIFO or device and follows no link.  Only a regular file of
// the folder's own mount, with no other name, that is none of the `keep`
// files, is then opened for writing, and through that descriptor, so that
// whatever takes the name meanwhile is never opened.  Returns -1 with errno
// set (ENOENT: the name is gone), with `*refused` saying why a file was
// refused, or with `*kept` set for a kept one.
int open_existing(const Folder& folder, const char* file,
                  const FileIdentity* keep, int keep_count,
                  const char** refused, bool* kept) {
  int at = openat(folder.fd, file, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) return -1;
  int fd = -1;
  struct statx x;
  if (statx(at, "", AT_EMPTY_PATH,
            STATX_TYPE | STATX_INO | STATX_NLINK | STATX_MNT_ID, &x) != 0) {
    // errno tells
  } else if (S_ISLNK(x.stx_mode)) {
    *refused = kThroughLink;
  } else if (!S_ISREG(x.stx_mode)) {
    *refused = kNotRegular;
  } else if (!same_mount(mount_from(x), folder.mount)) {
    // A file bound over the name lies in a mount of its own.
    *refused =
        "a file of another file system mounted over the name; it is left "
        "alone";
  } else if (platform::is_kept(identity_in(folder, x), keep, keep_count)) {
    *kept = true;
  } else if (x.stx_nlink > 1) {
    // A file that other names share (hard links) may be known elsewhere,
    // off the medium: writing the piece into it would change that file too.
    *refused =
        "a file with other names (hard links); pieces are never written "
        "into a file that other names share";
  } else {
    fd = reopen_for_writing(at, folder, file, x, refused);
  }
  int error = errno;
  ::close(at);
  errno = error;
  return fd;
}

// Opens the piece file `name` of `folder` for writing, creating it, or
// emptying the regular file of that name that open_existing accepts.  A file
// that O_EXCL has just made relative to the folder's descriptor is new: a
// regular file of that folder, on its mount, with no other name, and none
// of the kept files, so nothing more is asked of it.  With `listed` (the
// folder's listing holds the name: a run over the pieces of an earlier one),
// the file there is looked for first, and created only when it is gone.
// Returns the descriptor, or -1 as open_existing does.
int open_piece(const Folder& folder, const std::string& name, bool listed,
               const FileIdentity* keep, int keep_count, const char** refused,
               bool* kept) {
  *refused = nullptr;
  *kept = false;
  const char* file = name.c_str();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 || !listed) {
      int fd =
          openat(folder.fd, file,
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0 || errno != EEXIST) return fd;
    }
    int fd = open_existing(folder, file, keep, keep_count, refused, kept);
    if (fd >= 0 || errno != ENOENT || *refused != nullptr) return fd;
    // Gone meanwhile: it is created.
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

int create(const std::string& path, const FileIdentity* keep, int keep_count,
           int* fd_out, Failure* why, const std::string& medium,
           platform::CopyWay* way) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.find(':') != std::string::npos) {
    // A drive sign cannot stand inside a file name.
    return refused(why, "create", "a file name cannot hold \":\"",
                   kInvalidName);
  }
  std::string base, below;
  parent_of(path, medium, &base, &below, &name);
  Folder folder;
  int code = held_folder(base, below, "create", &folder, why);
  if (code != kOk) return code;
  if (folder_in_kept(folder, keep, keep_count)) return kKeptFile;
  const char* refusal = nullptr;
  bool kept = false;
  const bool listed = was_listed(path);
  int fd = open_piece(folder, name, listed, keep, keep_count, &refusal, &kept);
  if (fd < 0 && errno == ENOENT && refusal == nullptr && !kept) {
    // The held folder is gone: its name is walked afresh, and whatever
    // stands there now is checked as the first piece's folder was.
    release_folders();
    code = held_folder(base, below, "create", &folder, why);
    if (code != kOk) return code;
    if (folder_in_kept(folder, keep, keep_count)) return kKeptFile;
    fd = open_piece(folder, name, listed, keep, keep_count, &refusal, &kept);
  }
  if (kept) return kKeptFile;
  if (fd < 0 && refusal != nullptr) {
    return refused(why, "create", refusal, kAccessDenied);
  }
  if (fd < 0) return failed(why, "create", errno);
  note_created(path);
  *fd_out = fd;
  if (way != nullptr) *way = folder.way;
  return kOk;
}

}  // namespace morvaxel::host
