// Asking the kernel which file stands behind a loop device, and locking
// that file.

#include "platform/kernel/loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace morvaxel::platform {
namespace {

bool is_loop_device(const struct stat& st) {
  return S_ISBLK(st.st_mode) && major(st.st_rdev) == LOOP_MAJOR;
}

// What the kernel says of the device behind `fd`.
bool status_of(int fd, LoopBacking* out) {
  struct loop_info64 info {};
  if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return false;
  out->device = info.lo_device;
  out->inode = info.lo_inode;
  return true;
}

// Both numbers are needed, as an inode number is unique only within its file system.
bool same_file(const struct stat& st, const LoopBacking& file) {
  return static_cast<std::uint64_t>(st.st_dev) == file.device &&
         static_cast<std::uint64_t>(st.st_ino) == file.inode;
}

// The file directly behind the loop device `st` (no name in `*out` yet).
bool one_level(const struct stat& st, const char* path, int fd,
               LoopBacking* out) {
  // An open descriptor settles the answer alone, even when its query fails. Only when the device
  // cannot be opened here does the name in /sys serve, and the identity then comes from a stat of
  // that name.
  if (!is_loop_device(st)) return false;
  if (fd >= 0) return status_of(fd, out);
  int own = path != nullptr
                ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
                : -1;
  if (own >= 0) {
    struct stat now {};
    // The name may have been given to another device meanwhile.
    bool found = fstat(own, &now) == 0 && now.st_rdev == st.st_rdev &&
                 status_of(own, out);
    ::close(own);
    return found;
  }
  std::string behind = loop_backing_path(st);
  struct stat file {};
  if (behind.empty() || stat(behind.c_str(), &file) != 0) return false;
  out->device = static_cast<std::uint64_t>(file.st_dev);
  out->inode = static_cast<std::uint64_t>(file.st_ino);
  return true;
}

}  // namespace

// Walks the chain one device at a time, with found as the deepest file known so far. The result is
// copied to the caller only at the end, so a false return leaves *out untouched.
bool loop_backing(const struct stat& st, const char* path, int fd,
                  LoopBacking* out) {
  LoopBacking found;
  if (!one_level(st, path, fd, &found)) return false;
  dev_t met[kLoopChainDepth] = {st.st_rdev};
  struct stat device = st;
  // With loop1 bound to /dev/loop0 and that bound to disk.img, found starts as the node
  // /dev/loop0. Depth 1 confirms its name and moves on to disk.img; depth 2 confirms that name and
  // stops, as it is no loop device.
  for (int depth = 1;; ++depth) {
    // The name the kernel gives must still lead to the file it is bound
    // to; when none does, that file is the deepest one known.
    std::string behind = loop_backing_path(device);
    struct stat file {};
    if (behind.empty() || stat(behind.c_str(), &file) != 0 ||
        !same_file(file, found)) {
      break;
    }
    found.path = behind;
    if (!is_loop_device(file)) break;
    bool again = false;
    for (int i = 0; i < depth; ++i) again = again || met[i] == file.st_rdev;
    // The starting device is met[0], so at depth 8 the file is a ninth loop device and the walk
    // stops. Leaving here also keeps the store to met[depth] within its eight entries.
    if (again || depth == kLoopChainDepth) {
      found.whole = false;
      break;
    }
    LoopBacking deeper;
    // A loop device that gives no file behind it ends the chain itself: found keeps its node and
    // name, and whole stays true.
    if (!one_level(file, behind.c_str(), -1, &deeper)) break;
    met[depth] = file.st_rdev;
    device = file;
    found = deeper;
  }
  *out = found;
  return true;
}

std::string loop_backing_path(const struct stat& st) {
  if (!is_loop_device(st)) return "";
  std::string attribute =
      "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
      std::to_string(minor(st.st_rdev)) + "/loop/backing_file";
  int fd = ::open(attribute.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[4097];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return "";
  std::string path(text, static_cast<std::size_t>(n));
  // The newline must go first, or the suffix test below would not match.
  if (path.back() == '\n') path.pop_back();
  constexpr const char kDeleted[] = " (deleted)";
  if (path.ends_with(kDeleted)) return "";
  return path;
}

std::string loop_file_holding(const struct stat& st, LoopBacking* out) {
  struct stat device {};
  device.st_mode = S_IFBLK;
  device.st_rdev = st.st_dev;
  std::string behind = loop_backing_path(device);
  struct stat file {};
  if (behind.empty() || stat(behind.c_str(), &file) != 0) return "";
  // The file behind may itself be a loop device.
  if (loop_backing(file, behind.c_str(), -1, out)) {
    // With no name for the deeper file, the name of the device directly behind is returned, while
    // *out already carries the deeper identity.
    return out->path.empty() ? behind : out->path;
  }
  out->device = static_cast<std::uint64_t>(file.st_dev);
  out->inode = static_cast<std::uint64_t>(file.st_ino);
  return behind;
}

int open_loop_backing(const LoopBacking& backing) {
  if (backing.path.empty()) return -1;
  int fd = ::open(backing.path.c_str(),
                  O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat file {};
  // The identity is checked on the open descriptor, so a rename after the open cannot put another
  // file in its place.
  if (fstat(fd, &file) != 0 || !same_file(file, backing)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

LoopLock lock_loop_backing(const std::string& device, LoopBacking* behind,
                           int* fd, int* error) {
  *fd = -1;
  *error = 0;
  struct stat st;
  if (stat(device.c_str(), &st) != 0 ||
      !loop_backing(st, device.c_str(), -1, behind)) {
    return LoopLock::kNone;
  }
  // Must come before the lock: in a chain cut short, the file found is not known to be the one
  // that holds the bytes.
  if (!behind->whole) return LoopLock::kTooDeep;
  int held = open_loop_backing(*behind);
  if (held < 0) return LoopLock::kNone;
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting. The
  // errno is saved before close, which may change it.
  if (flock(held, LOCK_EX | LOCK_NB) != 0) {
    *error = errno;
    ::close(held);
    return *error == EWOULDBLOCK ? LoopLock::kInUse : LoopLock::kFailed;
  }
  *fd = held;
  return LoopLock::kLocked;
}

}  // namespace morvaxel::platform
