// The walk beneath a medium's folder: a folder found one component at a
// time from the medium's own folder, never through a link and never into
// another mount, so that nothing written through it lands off the medium.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"

namespace morvaxel::host {

namespace {

// Whether the open `fd` lies in the mount `where`; a descriptor that cannot
// be looked at counts as another mount.
bool in_mount(int fd, const MountOf& where) {
  MountOf m;
  return mount_of(fd, &m) && same_mount(m, where);
}

constexpr const char* kFolderLink =
    "a symbolic link; nothing beneath the drive's folder is reached through "
    "a link";
constexpr const char* kOtherMount =
    "another file system mounted inside the medium; it is left alone";

// Opens the folder `relative` (components split by "/") beneath `medium`.
// The medium's folder itself is reached as its setting names it, links and
// all; below it, no component is followed through a link and none is
// entered that lies in another mount, so nothing written through the result
// can land off the medium.  Returns false with errno set; for a component
// that is refused, `*refused` says what it is and `*subject` names it.
bool open_folder_beneath(const std::string& medium, const std::string& relative,
                         Folder* out, const char** refused,
                         std::string* subject) {
  int fd = ::open(medium.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  MountOf root;
  if (!mount_of(fd, &root)) {
    int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  std::string at = medium;
  std::size_t from = 0;
  while (from < relative.size()) {
    std::size_t cut = relative.find('/', from);
    if (cut == std::string::npos) cut = relative.size();
    std::string part = relative.substr(from, cut - from);
    from = cut + 1;
    if (part.empty() || part == ".") continue;
    if (at.empty() || at.back() != '/') at += '/';
    at += part;
    int next = part == ".."
                   ? -1
                   : openat(fd, part.c_str(),
                            O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int error = part == ".." ? EXDEV : errno;
      struct stat st;
      if (part == "..") {
        *refused = "a path that leaves the medium";
      } else if (fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISLNK(st.st_mode)) {
        *refused = kFolderLink;
      }
      if (*refused != nullptr) *subject = at;
      ::close(fd);
      errno = error;
      return false;
    }
    ::close(fd);
    fd = next;
    if (!in_mount(fd, root)) {
      ::close(fd);
      *refused = kOtherMount;
      *subject = at;
      errno = EXDEV;
      return false;
    }
  }
  out->fd = fd;
  out->mount = root;
  return true;
}

}  // namespace

// Where the folder that holds `path` is found from: `*base`, and the
// components `*below` it; the last component goes to `*name`.  With a
// `medium` folder that `path` lies beneath, the folder is found from the
// medium's own folder; otherwise it is the folder as named.
void parent_of(const std::string& path, const std::string& medium,
               std::string* base, std::string* below, std::string* name) {
  std::size_t cut = path.find_last_of('/');
  *name = path.substr(cut + 1);
  *base = folder_of(path);
  below->clear();
  if (!medium.empty() && cut != std::string::npos &&
      path.size() > medium.size() &&
      path.compare(0, medium.size(), medium) == 0 &&
      (medium.back() == '/' || path[medium.size()] == '/')) {
    *base = medium;
    if (cut > medium.size()) {
      *below = path.substr(medium.size(), cut - medium.size());
    }
  }
}

// Opens the folder that `base` and `below` name, as open_folder_beneath
// finds it.
int open_found(const std::string& base, const std::string& below,
               const char* operation, Folder* folder, Failure* why) {
  const char* refusal = nullptr;
  if (!open_folder_beneath(base, below, folder, &refusal, &why->subject)) {
    if (refusal != nullptr) {
      return refused(why, operation, refusal, kAccessDenied);
    }
    return failed(why, operation, errno);
  }
  return kOk;
}

// Opens the folder that holds `path` and gives the last component in
// `*name`.  `*folder` is the caller's to close.
int open_parent(const std::string& path, const std::string& medium,
                const char* operation, Folder* folder, std::string* name,
                Failure* why) {
  std::string base, below;
  parent_of(path, medium, &base, &below, name);
  return open_found(base, below, operation, folder, why);
}

}  // namespace morvaxel::host
