#include "platform/kernel/own_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvaxel::platform {
namespace {

// ".NAME.KIND-", which every such file's name starts with.
std::string own_prefix(const std::string& name, const char* kind) {
  return "." + name + "." + kind + "-";
}

// Whether `rest` is "PID-N": two runs of digits with one dash between.
bool pid_and_number(const char* rest) {
  const char* p = rest;
  for (int part = 0; part < 2; ++part) {
    const char* start = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == start) return false;
    if (part == 0 && *p++ != '-') return false;
  }
  return *p == '\0';
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in the folder `dir` is still the file `fd` is open on.
bool still_at(int fd, int dir, const char* name) {
  struct stat held {};
  struct stat there {};
  return fstat(fd, &held) == 0 &&
         fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(held, there);
}

// Takes the left file `entry` of the folder `dir` away when it is a regular
// file of one name whose lock can be taken.  The name is looked at again
// under the lock, so that only the file locked goes.
void clear_one(int dir, const char* entry) {
  struct stat st {};
  if (fstatat(dir, entry, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return;
  }
  const int fd = openat(
      dir, entry, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {};
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && same_file(st, held) &&
      flock(fd, LOCK_EX | LOCK_NB) == 0 && still_at(fd, dir, entry)) {
    unlinkat(dir, entry, 0);
  }
  ::close(fd);
}

}  // namespace

void clear_left_files(int dir, const std::string& name, const char* kind) {
  const int saved = errno;
  // `dir` may only name the folder (O_PATH): it is opened again to be read.
  const int scan = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) {
    errno = saved;
    return;
  }
  DIR* folder = fdopendir(scan);
  if (folder == nullptr) {
    ::close(scan);
    errno = saved;
    return;
  }
  const std::string prefix = own_prefix(name, kind);
  while (const struct dirent* e = readdir(folder)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 &&
        pid_and_number(e->d_name + prefix.size())) {
      clear_one(dir, e->d_name);
    }
  }
  closedir(folder);
  errno = saved;
}

int open_own_file(int dir, const std::string& name, const char* kind,
                  std::string* own) {
  clear_left_files(dir, name, kind);
  const std::string start = own_prefix(name, kind) + std::to_string(getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    *own = start + "-" + std::to_string(attempt);
    const int fd =
        openat(dir, own->c_str(),
               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // Between the make and the lock another run may have taken the file
    // for a left one: it holds the lock now, or the name is gone.  A file
    // system without locks still gets its file.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if ((!locked && errno == EWOULDBLOCK) ||
        (locked && !still_at(fd, dir, own->c_str()))) {
      ::close(fd);
      continue;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace morvaxel::platform
