// Deleting a host file or link, and removing an empty folder, found as
// pieces are found, never a file to keep.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"

namespace morvaxel::host {

namespace {

// Deletes the entry `name` of the open folder `dir`, as delete_file does.
int delete_entry(int dir, const std::string& name, const FileIdentity* keep,
                 int keep_count, Failure* why) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed(why, "delete", errno);
  }
  if (S_ISDIR(st.st_mode)) {
    failed(why, "delete", EISDIR);
    return kAccessDenied;
  }
  // A link is only a name; the file of a source (under any of its names)
  // is never deleted.
  if (!S_ISLNK(st.st_mode) &&
      platform::is_kept(identity_of(st), keep, keep_count)) {
    return kKeptFile;
  }
  // A file nobody may write to is read-only, and stays, even for root.
  if (!S_ISLNK(st.st_mode) &&
      (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return refused(why, "delete", "the file is read-only", kAccessDenied);
  }
  if (unlinkat(dir, name.c_str(), 0) != 0) return failed(why, "delete", errno);
  return kOk;
}

}  // namespace

int delete_file(const std::string& path, const FileIdentity* keep,
                int keep_count, Failure* why, const std::string& medium) {
  release_folders();
  Folder folder;
  std::string name;
  int code = open_parent(path, medium, "delete", &folder, &name, why);
  if (code != kOk) return code;
  code = delete_entry(folder.fd, name, keep, keep_count, why);
  ::close(folder.fd);
  return code;
}

int remove_directory(const std::string& path, Failure* why,
                     const std::string& medium) {
  release_folders();
  Folder folder;
  std::string name;
  int code = open_parent(path, medium, "remove folder", &folder, &name, why);
  if (code == kOk && unlinkat(folder.fd, name.c_str(), AT_REMOVEDIR) != 0) {
    code = failed(why, "remove folder", errno);
  }
  if (folder.fd >= 0) ::close(folder.fd);
  return why->error == ENOENT ? kPathNotFound : code;
}

}  // namespace morvaxel::host
