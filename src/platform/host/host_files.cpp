// Host files: opening and creating them, the read and write loops, the
// kernel copy between two of them, deleting, the capacity figures and which
// file a name stands for.
#include "platform/host/host_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/host_internal.h"
#include "platform/kernel/block_devices.h"
#include "platform/kernel/error_codes.h"
#include "platform/kernel/kernel_copy.h"
#include "platform/kernel/loop_device.h"
#include "platform/kernel/own_files.h"
#include "platform/kernel/proc_descriptors.h"

namespace morvaxel::host {
namespace {

using platform::code_from_errno;

// Fills `why` and gives the code of the errno value `error`.
int failed(Failure* why, const char* operation, int error) {
  why->operation = operation;
  why->error = error;
  return code_from_errno(error);
}

// Fills `why` with a reason in words and gives `code`.
int refused(Failure* why, const char* operation, const char* reason, int code) {
  why->operation = operation;
  why->reason = reason;
  return code;
}

// The identity of the file `st` describes (opened as `fd`, or named by
// `path`).  A loop device is the file behind it: written through either, the
// same bytes change.
FileIdentity identity_of(const struct stat& st, const char* path = nullptr,
                         int fd = -1) {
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

}  // namespace

// The mount of the file that `x` describes.
static MountOf mount_from(const struct statx& x) {
  MountOf m;
  m.major = x.stx_dev_major;
  m.minor = x.stx_dev_minor;
  m.has_id = (x.stx_mask & STATX_MNT_ID) != 0;
  m.id = x.stx_mnt_id;
  return m;
}

// The mount of what `dir` and `path` name, as statx(2) takes them.
static bool mount_at(int dir, const char* path, int flags, MountOf* out) {
  struct statx x;
  if (statx(dir, path, flags, STATX_INO | STATX_MNT_ID, &x) != 0) return false;
  *out = mount_from(x);
  return true;
}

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

namespace {

// Whether the open `fd` lies in the mount `where`; a descriptor that cannot
// be looked at counts as another mount.
bool in_mount(int fd, const MountOf& where) {
  MountOf m;
  return mount_of(fd, &m) && same_mount(m, where);
}

constexpr const char* kThroughLink =
    "a symbolic link; pieces are never written through a link";
constexpr const char* kFolderLink =
    "a symbolic link; nothing beneath the drive's folder is reached through "
    "a link";
constexpr const char* kOtherMount =
    "another file system mounted inside the medium; it is left alone";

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

// The folder that pieces were made in last, held open with the walk that
// found it, so that a run of pieces in one folder walks it once: every piece
// is then made relative to this descriptor.  The descriptor stays with the
// folder it was opened on: should the folder be renamed meanwhile, pieces
// go on into it where it now lies (a rename never leaves its mount), and a
// link, another folder or a mount that takes its name is never seen, let
// alone entered.  A folder removed meanwhile is walked again from its name.
// Released where the medium may change (before and after a diskette
// prompt), when the run deletes anything, and at the end of the run.
struct HeldFolder {
  std::string base;
  std::string below;
  Folder folder;
};

HeldFolder& held() {
  static HeldFolder h;
  return h;
}

// Closes the held folder's descriptor; the listing of names stays.
void let_go(HeldFolder& h) {
  if (h.folder.fd >= 0) ::close(h.folder.fd);
  h = HeldFolder{};
}

// The held folder for `base` and `below`, walked now unless it is the one
// held; the holder keeps the descriptor.  The listing of names that found
// the piece's spelling just now stays: it is of the new folder.
int held_folder(const std::string& base, const std::string& below,
                const char* operation, Folder* folder, Failure* why) {
  HeldFolder& h = held();
  if (h.folder.fd < 0 || h.base != base || h.below != below) {
    let_go(h);
    int code = open_found(base, below, operation, &h.folder, why);
    if (code != kOk) return code;
    // How bytes go into the pieces is asked of the folder's file system
    // once, as it is walked.
    h.folder.way = platform::copy_way_for(h.folder.fd);
    h.base = base;
    h.below = below;
    // Every file made in the folder lies on the folder's file system, and
    // so in the file that holds it: that file is found once, here.
    struct stat place {};
    place.st_mode = S_IFDIR;
    place.st_dev = makedev(h.folder.mount.major, h.folder.mount.minor);
    FileIdentity where = identity_of(place);
    h.folder.holder_device = where.holder_device;
    h.folder.holder_inode = where.holder_inode;
    // And in the block devices beneath that file system.
    h.folder.device_count =
        platform::block_devices_beneath(place.st_dev, h.folder.devices);
  }
  *folder = h.folder;
  return kOk;
}

// Whether writing a new file into `folder` would change one of the `keep`
// files: the file system of the folder lies in it (an image mounted through
// a loop device, or a block device, its partition or one beneath it).
bool folder_in_kept(const Folder& folder, const FileIdentity* keep,
                    int keep_count) {
  FileIdentity fresh;
  fresh.exists = true;
  fresh.holder_device = folder.holder_device;
  fresh.holder_inode = folder.holder_inode;
  if (platform::is_kept(fresh, keep, keep_count)) return true;
  for (int k = 0; k < keep_count; ++k) {
    if (!keep[k].exists || keep[k].block_device == 0) continue;
    for (int i = 0; i < folder.device_count; ++i) {
      if (folder.devices[i] == keep[k].block_device) return true;
    }
  }
  return false;
}

constexpr const char* kNotRegular =
    "not a regular file (a FIFO, device or folder)";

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

void release_folders() {
  let_go(held());
  forget_listing();
}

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

int read(int fd, void* buffer, std::uint32_t count, std::uint32_t* done,
         Failure* why) {
  *done = 0;
  char* bytes = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t n = ::read(fd, bytes + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(why, "read", errno);
    if (n == 0) break;
    *done += static_cast<std::uint32_t>(n);
  }
  return kOk;
}

int write(int fd, const void* buffer, std::uint32_t count, std::uint32_t* done,
          Failure* why) {
  *done = 0;
  const char* bytes = static_cast<const char*>(buffer);
  while (*done < count) {
    ssize_t n = ::write(fd, bytes + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) {
      // A full medium is a short write, which the caller will not accept.
      failed(why, "write", errno);
      break;
    }
    if (n < 0) return failed(why, "write", errno);
    if (n == 0) break;
    *done += static_cast<std::uint32_t>(n);
  }
  return kOk;
}

int copy(int source_fd, int target_fd, std::uint32_t count,
         platform::CopyWay way, void* buffer, std::uint32_t buffer_size,
         CopyResult* result, Failure* why) {
  int error = 0;
  if (platform::kernel_copy(source_fd, target_fd, nullptr, count, way, buffer,
                            buffer_size, result, &error) == kNotSupported) {
    return kNotSupported;
  }
  // A full medium leaves `moved` short.
  if (result->short_write || result->write_code != 0) {
    failed(why, "write", error);
  }
  if (result->read_code != 0) failed(why, "read", error);
  return kOk;
}

int seek_relative(int fd, std::int64_t distance, Failure* why) {
  if (lseek(fd, static_cast<off_t>(distance), SEEK_CUR) < 0) {
    return failed(why, "seek", errno);
  }
  return kOk;
}

int read_at(int fd, std::uint64_t offset, void* buffer, std::uint32_t count,
            std::uint32_t* done, Failure* why) {
  *done = 0;
  char* bytes = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t n = ::pread(fd, bytes + *done, count - *done,
                        static_cast<off_t>(offset + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(why, "read", errno);
    if (n == 0) break;
    *done += static_cast<std::uint32_t>(n);
  }
  return kOk;
}

int seek_to(int fd, std::uint64_t offset, Failure* why) {
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return failed(why, "seek", errno);
  }
  return kOk;
}

int cut_to(int fd, std::uint64_t size, Failure* why) {
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    return failed(why, "truncate", errno);
  }
  return seek_to(fd, size, why);
}

bool can_read_again(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

bool is_regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int open_read_back(const std::string& path, int* fd_out, Failure* why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(why, "open to read back", errno);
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

int size(int fd, std::uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return code_from_errno(errno);
  *size = static_cast<std::uint64_t>(st.st_size);
  return kOk;
}

int close(int fd, Failure* why) {
  if (::close(fd) != 0) return failed(why, "close", errno);
  return kOk;
}

void start_write_back(int fd) {
  // Only a hint: a file system that cannot start it syncs it all later.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace {

// Syncs the file open as `fd`, then the folder open as `folder_fd` (named
// `folder` in a failure), which it closes.
int sync_file_and_folder(int fd, int folder_fd, const std::string& folder,
                         Failure* why) {
  int error = fsync(fd) != 0 ? errno : 0;
  if (error != 0) {
    if (folder_fd >= 0) ::close(folder_fd);
    return failed(why, "sync", error);
  }
  if (folder_fd < 0 || fsync(folder_fd) != 0) {
    error = errno;
    if (folder_fd >= 0) ::close(folder_fd);
    why->subject = folder;
    return failed(why, "sync", error);
  }
  ::close(folder_fd);
  return kOk;
}

}  // namespace

int sync(int fd, const std::string& folder, Failure* why) {
  if (folder.empty()) {
    return fsync(fd) != 0 ? failed(why, "sync", errno) : kOk;
  }
  return sync_file_and_folder(
      fd, ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder,
      why);
}

int sync_in(int fd, int folder_fd, const std::string& folder, Failure* why) {
  // The held descriptor may only locate the folder: it is opened for the
  // sync from itself, never again by its name.
  return sync_file_and_folder(
      fd, openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder,
      why);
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

int allocation(const std::string& folder, FsAllocation* out, Failure* why) {
  struct statvfs fs;
  if (statvfs(folder.c_str(), &fs) != 0) return failed(why, "statvfs", errno);
  // Report the figures in units the 32-bit products can carry: a medium
  // larger than 4 GiB shows as just under 4 GiB rather than wrapping.
  std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (unit == 0 || unit > 32768) unit = 4096;
  // An empty medium must still show as empty, and one that holds anything
  // as not empty, so the free figure stays below the total unless the two
  // were equal.
  std::uint64_t limit = 0xFFFFFFFFull / unit;
  std::uint64_t units = fs.f_blocks < limit ? fs.f_blocks : limit;
  std::uint64_t available = fs.f_bavail;
  if (available >= fs.f_blocks) {
    available = units;
  } else if (available >= units) {
    available = units - 1;
  }
  *out = FsAllocation{0, 1, static_cast<std::uint32_t>(units),
                      static_cast<std::uint32_t>(available),
                      static_cast<std::uint16_t>(unit)};
  return kOk;
}

}  // namespace morvaxel::host
