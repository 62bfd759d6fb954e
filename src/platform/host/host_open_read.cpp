// Opening host files to read them: a source (its access time kept), a file
// of a set (a regular file of its own folder, never through a link) and a
// file read back from its medium.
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

int open_keeping_atime(const char* path, int flags) {
  int fd = ::open(path, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path, flags);
  return fd;
}

int open_read(const std::string& path, int* fd_out, FileIdentity* identity,
              Failure* why, bool regular_only) {
  // A source is only read: not even its access time changes.  A file that
  // must be a regular one is opened without waiting, so that a FIFO at its
  // name is refused instead of waiting for a writer.
  int fd = open_keeping_atime(
      path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) return failed(why, "open", errno);
  struct stat st;
  int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error != 0) {
    ::close(fd);
    failed(why, "open", error);
    return kAccessDenied;  // a folder is not a file to split
  }
  if (regular_only) {
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return refused(why, "open", "not a regular file (a FIFO or device)",
                     kAccessDenied);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  *identity = identity_of(st, path.c_str(), fd);
  *fd_out = fd;
  return kOk;
}

namespace {

constexpr const char* kReadThroughLink =
    "a symbolic link; the files of a set are never read through a link";

// Opens the regular file `x`, open as `at` (O_PATH) and named `file` in
// `folder`, for reading, as reopen_for_writing does for writing.
int reopen_for_reading(int at, const Folder& folder, const char* file,
                       const struct statx& x) {
  if (platform::kernel_descriptor_names()) {
    return open_keeping_atime(platform::descriptor_name(at).c_str(),
                              O_RDONLY | O_CLOEXEC);
  }
  int fd = openat(folder.fd, file,
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat now;
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) ||
      major(now.st_dev) != x.stx_dev_major ||
      minor(now.st_dev) != x.stx_dev_minor || now.st_ino != x.stx_ino) {
    ::close(fd);
    errno = EAGAIN;
    return -1;
  }
  fcntl(fd, F_SETFL, 0);
  return fd;
}

}  // namespace

int open_set_file(const std::string& path, const std::string& medium,
                  int* fd_out, FileIdentity* identity, Failure* why) {
  std::string base, below, name;
  parent_of(path, medium, &base, &below, &name);
  Folder folder;
  int code = held_folder(base, below, "open", &folder, why);
  if (code != kOk) return code;
  const char* file = name.c_str();
  int at = openat(folder.fd, file, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) return failed(why, "open", errno);
  struct statx x;
  const char* refusal = nullptr;
  int fd = -1;
  int error = 0;
  if (statx(at, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_MNT_ID, &x) !=
      0) {
    error = errno;
  } else if (S_ISLNK(x.stx_mode)) {
    // Only looked at, never opened: one that leads nowhere is no file.
    struct stat st;
    if (fstatat(folder.fd, file, &st, 0) != 0 && errno == ENOENT) {
      error = ENOENT;
    } else {
      refusal = kReadThroughLink;
    }
  } else if (!S_ISREG(x.stx_mode)) {
    refusal = kNotRegular;
  } else if (!same_mount(mount_from(x), folder.mount)) {
    refusal =
        "a file of another file system mounted over the name; a set's "
        "files are read only from their own folder";
  } else {
    fd = reopen_for_reading(at, folder, file, x);
    if (fd < 0) error = errno;
  }
  ::close(at);
  if (refusal != nullptr) return refused(why, "open", refusal, kAccessDenied);
  if (fd < 0) return failed(why, "open", error);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    return failed(why, "open", error);
  }
  *identity = identity_of(st, nullptr, fd);
  *fd_out = fd;
  return kOk;
}

int open_read_back(const std::string& path, int* fd_out, Failure* why) {
  // Only the file written is read back: never through a link put at its
  // name since, and never a FIFO or a device there, which would hold the
  // run for ever.
  int fd = ::open(path.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed(why, "open to read back", errno);
  struct stat st;
  const int error = fstat(fd, &st) != 0 ? errno : 0;
  if (error != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error != 0) return failed(why, "open to read back", error);
    return refused(why, "open to read back", kNotRegular, kAccessDenied);
  }
  fcntl(fd, F_SETFL, O_RDONLY);
  // Dirty pages go to the medium first: only clean pages can be dropped.
  if (fsync(fd) != 0 && errno != EINVAL) {
    int error = errno;
    ::close(fd);
    return failed(why, "fsync", error);
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  *fd_out = fd;
  return kOk;
}

}  // namespace morvaxel::host
