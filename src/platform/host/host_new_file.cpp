// New files without a name: made in their folder, held open, named there
// once they are whole (never over a file of that name), and unnamed again.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"
#include "platform/kernel/kernel_copy.h"
#include "platform/kernel/own_files.h"
#include "platform/kernel/proc_descriptors.h"

namespace morvaxel::host {

int create_new(const std::string& path, int* fd_out, int* folder_fd_out,
               FileIdentity* identity, std::string* temporary, Failure* why,
               const std::string& medium, platform::CopyWay* way) {
  temporary->clear();
  Folder folder;
  std::string name;
  int code = open_parent(path, medium, "create", &folder, &name, why);
  if (code != kOk) return code;
  // An unnamed file is named through the kernel's name of its descriptor:
  // where /proc does not give that name, the file has a name from the start.
  // Such names that killed runs left beside this one go first.
  platform::clear_left_files(folder.fd, name, "join");
  int fd = -1;
  if (platform::kernel_descriptor_names()) {
    fd = openat(folder.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } else {
    errno = EOPNOTSUPP;
  }
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without nameless files: a name of our own, which no
    // other file has, locked while this run lives.
    std::string own;
    fd = platform::open_own_file(folder.fd, name, "join", &own);
    if (fd >= 0) *temporary = own;
  }
  int error = errno;
  if (fd < 0) {
    ::close(folder.fd);
    return failed(why, "create", error);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = errno;
    if (!temporary->empty()) unlinkat(folder.fd, temporary->c_str(), 0);
    ::close(fd);
    ::close(folder.fd);
    return failed(why, "stat", error);
  }
  *identity = identity_of(st);
  if (way != nullptr) *way = platform::copy_way_for(folder.fd);
  *fd_out = fd;
  *folder_fd_out = folder.fd;
  return kOk;
}

int name_new(int fd, int folder_fd, const std::string& temporary,
             const std::string& path, Failure* why) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  int result = 0;
  if (temporary.empty()) {
    // linkat never replaces a name that is taken.
    result = linkat(AT_FDCWD, platform::descriptor_name(fd).c_str(), folder_fd,
                    name.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    result = renameat2(folder_fd, temporary.c_str(), folder_fd, name.c_str(),
                       RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      result = linkat(folder_fd, temporary.c_str(), folder_fd, name.c_str(), 0);
      if (result == 0) unlinkat(folder_fd, temporary.c_str(), 0);
    }
  }
  int error = errno;
  if (result == 0) {
    note_created(path);
    return kOk;
  }
  if (error == EEXIST) {
    return refused(why, "name",
                   "a file of that name is there; it is never "
                   "replaced",
                   kAccessDenied);
  }
  return failed(why, "name", error);
}

int unname_new(int fd, int folder_fd, const std::string& name, Failure* why) {
  struct stat mine;
  struct stat there;
  if (fstat(fd, &mine) != 0) return failed(why, "stat", errno);
  if (fstatat(folder_fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kOk : failed(why, "stat", errno);
  }
  if (there.st_dev != mine.st_dev || there.st_ino != mine.st_ino) return kOk;
  if (unlinkat(folder_fd, name.c_str(), 0) != 0) {
    return failed(why, "delete", errno);
  }
  return kOk;
}

void let_go_new(int folder_fd, const std::string& temporary) {
  if (!temporary.empty()) unlinkat(folder_fd, temporary.c_str(), 0);
  ::close(folder_fd);
}

}  // namespace morvaxel::host
