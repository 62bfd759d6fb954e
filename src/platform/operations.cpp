// The platform operations: each one finds the drive a path lies on and
// hands the work to the host file system or to the FAT volume of that drive.

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/diagnostics.h"
#include "platform/fault.h"
#include "platform/kernel/kernel_copy.h"
#include "platform/platform_internal.h"
#include "platform/test_hooks.h"

namespace morvaxel::platform {
namespace {

constexpr int kMaxOpenFiles = 32;
constexpr int kMaxSearches = 64;

struct OpenFile {
  bool used = false;
  int fd = -1;                // host file
  fat::File* file = nullptr;  // or file on a volume
  Drive* drive = nullptr;
  bool kernel_copies = true;          // the kernel may still copy this file
  std::string subject;                // how a failure names the file
  std::string host_folder;            // the folder of a created host file
  FileIdentity identity;              // which file was opened
  fat::Volume* own_volume = nullptr;  // a read-back mount, unmounted at close
};

struct OpenSearch {
  bool used = false;
  void* host = nullptr;
  fat::Search* search = nullptr;
  Drive* drive = nullptr;
};

OpenFile g_files[kMaxOpenFiles];

// The files that no delete may remove: the sources of the run.
constexpr int kMaxSourcesKept = 4;
FileIdentity g_kept[kMaxSourcesKept];
constexpr const char* kSourceReason =
    "one of the sources; a run never deletes a source";
OpenSearch g_searches[kMaxSearches];

OpenFile* file_of(FileHandle handle) {
  if (handle < 0 || handle >= kMaxOpenFiles || !g_files[handle].used) {
    return nullptr;
  }
  return &g_files[handle];
}

int free_file_slot() {
  for (int i = 0; i < kMaxOpenFiles; ++i) {
    if (!g_files[i].used) return i;
  }
  return -1;
}

// The drive of `drive` (1 = A:); nullptr, with a note, when it does not
// exist.
Drive* drive_number_to_drive(int drive) {
  char name[3] = {static_cast<char>(64 + drive), ':', '\0'};
  if (drive < 1 || drive > 26) {
    note_missing_drive(name);
    return nullptr;
  }
  Drive* d = drive_for(name[0]);
  if (d == nullptr || d->kind == DriveKind::kMissing) {
    note_missing_drive(name);
    return nullptr;
  }
  return d;
}

// Notes a failed operation on an open file: errno for host files, the code
// for files on a volume.
int note_file_failure(const OpenFile& f, const char* operation, int code,
                      int error = 0) {
  if (error != 0) {
    note_failure(f.subject, operation, error);
  } else {
    note_failure_reason(f.subject, operation, code_reason(code));
  }
  return code;
}

// The identity of a path on a FAT volume.  A file that exists is its
// directory entry, so that its long name and its alias are the same file;
// a name not there yet stands for itself, without regard to case.
FileIdentity volume_identity(const Location& where, fat::Volume* volume) {
  FileIdentity id;
  id.exists = true;
  id.device = static_cast<std::uint64_t>(where.drive->letter);
  std::uint64_t offset = 0;
  if (volume != nullptr &&
      fat::entry_position(volume, where.path.c_str(), &offset) == kOk) {
    id.inode = offset | (1ull << 63);
    return id;
  }
  std::uint64_t hash = 1469598103934665603ull;
  for (char c : where.path) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  id.inode = hash & ~(1ull << 63);
  return id;
}

FileIdentity host_identity(const struct stat& st) {
  FileIdentity id;
  id.exists = true;
  id.device = static_cast<std::uint64_t>(st.st_dev) | (1ull << 63);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

bool is_kept(const FileIdentity& id, const FileIdentity* keep, int count) {
  for (int i = 0; i < count; ++i) {
    if (keep[i].exists && keep[i].device == id.device &&
        keep[i].inode == id.inode) {
      return true;
    }
  }
  return false;
}

// Whether two folders lie in one mount: the same device, and (where the
// kernel tells) the same mount, so that a bind mount of another folder of
// the same file system counts as a mount of its own.  A folder that cannot
// be looked at counts as another mount.
bool same_mount(const std::string& a, const std::string& b) {
  struct statx x;
  struct statx y;
  if (statx(AT_FDCWD, a.c_str(), 0, STATX_INO | STATX_MNT_ID, &x) != 0 ||
      statx(AT_FDCWD, b.c_str(), 0, STATX_INO | STATX_MNT_ID, &y) != 0) {
    return false;
  }
  if (x.stx_dev_major != y.stx_dev_major ||
      x.stx_dev_minor != y.stx_dev_minor) {
    return false;
  }
  if ((x.stx_mask & y.stx_mask & STATX_MNT_ID) != 0) {
    return x.stx_mnt_id == y.stx_mnt_id;
  }
  return true;
}

// Opens the piece file `path` for writing, without emptying it, and creates
// it when it is not there.  Only a regular file is ever opened: a symbolic
// link of that name (dangling or not) is never followed, and a FIFO or a
// device that carries the name is never opened, so that nothing outside the
// medium is written through a piece's name.  Returns the descriptor, or -1
// with errno set; for a name that is refused, `*refused` says what it is.
int open_regular_for_writing(const std::string& path, const char** refused) {
  *refused = nullptr;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile: create it
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      *refused = "a symbolic link; pieces are never written through a link";
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      *refused = "not a regular file (a FIFO, device or folder)";
      return -1;
    }
    // Not blocking: should a FIFO take the name meanwhile, the open fails or
    // the check below refuses it.
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) {
        *refused = "a symbolic link; pieces are never written through a link";
      }
      return -1;
    }
    struct stat now;
    if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) ||
        now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      ::close(fd);
      *refused = "replaced while it was opened";
      return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

// Opens a file on whatever `path` lies on; a file to create that is one of
// `keep` is left alone.
int open_any(const char* path, bool create, FileHandle* handle,
             const FileIdentity* keep = nullptr, int keep_count = 0) {
  *handle = -1;
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  int slot = free_file_slot();
  const char* operation = create ? "create" : "open";
  if (slot < 0) {
    note_failure_reason(path, operation, code_reason(kTooManyOpenFiles));
    return kTooManyOpenFiles;
  }
  OpenFile& f = g_files[slot];
  std::string subject = location_subject(where);

  if (where.on_volume) {
    fat::Volume* volume = nullptr;
    code = volume_for(*where.drive, &volume);
    if (code != kOk) return code;
    if (create && is_kept(volume_identity(where, volume), keep, keep_count)) {
      return kKeptFile;
    }
    code = create ? fat::create_file(volume, where.path.c_str(), &f.file)
                  : fat::open_read(volume, where.path.c_str(), &f.file);
    if (code != kOk) {
      note_failure_reason(subject, operation, code_reason(code));
      return code;
    }
    f.identity = volume_identity(where, volume);
    f.drive = where.drive;
    ++where.drive->open_files;
  } else {
    std::string name = where.path.substr(where.path.find_last_of('/') + 1);
    if (create && name.find(':') != std::string::npos) {
      // A drive sign cannot stand inside a file name.
      note_failure_reason(subject, operation, "a file name cannot hold \":\"");
      return kInvalidName;
    }
    // A file to create is opened without emptying it, so that it can be
    // told apart from the files to keep before a byte of it is lost.
    const char* refused = nullptr;
    int fd = create ? open_regular_for_writing(where.path, &refused)
                    : ::open(where.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && refused != nullptr) {
      note_failure_reason(subject, operation, refused);
      return kAccessDenied;
    }
    if (fd < 0) {
      int error = errno;
      std::string hint;
      if (create && error == ENOENT && where.drive != nullptr) {
        // Pieces on a hard disk go under the working folder's path on C:.
        hint = std::string("the folder does not exist on drive ") +
               where.drive->letter + ":; make it first";
      }
      note_failure(subject, operation, error, hint);
      return code_from_errno(error);
    }
    if (create) {
      struct stat st;
      if (fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        note_failure(subject, "stat", error);
        return code_from_errno(error);
      }
      if (is_kept(host_identity(st), keep, keep_count)) {
        ::close(fd);
        return kKeptFile;
      }
      if (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0) {
        int error = errno;
        ::close(fd);
        note_failure(subject, "empty", error);
        return code_from_errno(error);
      }
      note_created(where.path);
      f.identity = host_identity(st);
      std::size_t cut = where.path.find_last_of('/');
      f.host_folder = cut == std::string::npos ? std::string(".")
                      : cut == 0               ? std::string("/")
                                               : where.path.substr(0, cut);
    } else {
      struct stat st;
      int error = fstat(fd, &st) != 0   ? errno
                  : S_ISDIR(st.st_mode) ? EISDIR
                                        : 0;
      if (error != 0) {
        ::close(fd);
        note_failure(subject, operation, error);
        return kAccessDenied;  // a folder is not a file to split
      }
      f.identity = host_identity(st);
    }
    f.fd = fd;
  }
  f.used = true;
  f.subject = std::move(subject);
  *handle = slot;
  return kOk;
}

// Finds where `path` lies and, on an image, mounts its volume.  A drive
// that does not exist counts as a path that is not found.
int locate_mounted(const char* path, Location* where, fat::Volume** volume) {
  *volume = nullptr;
  int code = locate(path, where);
  if (code != kOk) return code == kInvalidDrive ? kPathNotFound : code;
  return where->on_volume ? volume_for(*where->drive, volume) : kOk;
}

int close_slot(OpenFile& f) {
  int code = kOk;
  if (f.file != nullptr) {
    code = fat::close(f.file);
    if (f.drive != nullptr) --f.drive->open_files;
    if (code != kOk) note_file_failure(f, "close", code);
  } else if (f.fd >= 0 && ::close(f.fd) != 0) {
    code = note_file_failure(f, "close", code_from_errno(errno), errno);
  }
  if (f.own_volume != nullptr) fat::unmount(f.own_volume);
  f = OpenFile{};
  return code;
}

void close_search_slot(OpenSearch& s) {
  if (s.host != nullptr) host_find_close(s.host);
  if (s.search != nullptr) {
    fat::find_close(s.search);
    if (s.drive != nullptr) --s.drive->open_files;
  }
  s = OpenSearch{};
}

void unmount_drive(Drive& d) {
  if (d.volume != nullptr) {
    fat::unmount(d.volume);
    d.volume = nullptr;
  }
}

}  // namespace

// ---- drives ----------------------------------------------------------------

int query_fs_allocation(int drive, FsAllocation* out) {
  before_disk();
  if (fault_here(FaultKind::kCapacity)) return kNotReady;
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr) return kInvalidDrive;
  if (d->kind == DriveKind::kFolder) {
    struct statvfs fs;
    if (statvfs(d->host.c_str(), &fs) != 0) {
      note_failure(drive_subject(*d), "statvfs", errno, drive_hint(*d));
      return code_from_errno(errno);
    }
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
  fat::Volume* volume = nullptr;
  int code = volume_for(*d, &volume);
  if (code != kOk) return code;
  return fat::allocation(volume, out);
}

int set_volume_label(int drive, const char* label, std::size_t length) {
  before_disk();
  if (fault_here(FaultKind::kLabel)) return kWriteProtect;
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr) return kInvalidDrive;
  // A mounted folder has no label that we could write.
  if (d->kind == DriveKind::kFolder) {
    note_failure_reason(drive_subject(*d), "set the volume label",
                        "a folder has no volume label",
                        "leave out /v:, or set MORVAXEL_DRIVE_" +
                            std::string(1, d->letter) +
                            " to a diskette image or a device");
    return kAccessDenied;
  }
  fat::Volume* volume = nullptr;
  int code = volume_for(*d, &volume);
  if (code != kOk) return code;
  code = fat::set_label(volume, label, length);
  if (code != kOk) {
    note_failure_reason(drive_subject(*d), "set the volume label",
                        code_reason(code));
  }
  return code;
}

int diskette_changed(int drive) {
  before_disk();
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr || d->kind == DriveKind::kFolder) return kOk;
  if (d->open_files > 0) return kOk;  // still in use: the medium stays
  unmount_drive(*d);
  if (d->kind != DriveKind::kSeries) return kOk;
  ++d->series_number;
  if (d->format_kib == 0) return kOk;  // no image: volume_for says why
  std::string image = series_image(*d);
  // Only a regular file is an image of the series: a link of that name
  // (dangling or not) is not followed, and a FIFO or device is not opened.
  struct stat st;
  if (lstat(image.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return kOk;
    note_failure_reason(image, "use diskette image",
                        S_ISLNK(st.st_mode)
                            ? "a symbolic link; images are never written "
                              "through a link"
                            : "not a regular file");
    return kAccessDenied;
  }
  // A new, blank diskette for the next number; its folder is made first.
  std::size_t cut = image.find_last_of('/');
  std::string folder_failed;  // the first folder that could not be made
  int folder_error = 0;
  if (cut != std::string::npos && cut > 0) {
    std::string folder = image.substr(0, cut);
    for (std::size_t i = 1; i <= folder.size(); ++i) {
      if (i == folder.size() || folder[i] == '/') {
        std::string step = folder.substr(0, i);
        if (mkdir(step.c_str(), 0777) != 0 && errno != EEXIST &&
            folder_error == 0) {
          folder_failed = step;
          folder_error = errno;
        }
      }
    }
  }
  // A failure shows when the new image is looked at; the note says why.
  // A folder that could not be made matters only when the image could not
  // be made either.
  int system_error = 0;
  int code = fat::format_floppy(image.c_str(), d->format_kib, &system_error);
  if (code != kOk && folder_error != 0) {
    note_failure(folder_failed, "create folder", folder_error);
  } else if (code != kOk && system_error != 0) {
    note_failure(image, "create diskette image", system_error);
  } else if (code != kOk) {
    note_failure_reason(image, "create diskette image", code_reason(code));
  }
  // A link put there meanwhile is refused like one found before.
  return system_error == ELOOP ? kAccessDenied : kOk;
}

int find_first(const char* pattern, std::uint16_t attributes,
               SearchHandle* search, FindEntry* entry) {
  *search = -1;
  before_disk();
  if (fault_here(FaultKind::kSearch)) return kGeneralFailure;
  Location where;
  int code = locate(pattern, &where);
  if (code != kOk) return code == kInvalidDrive ? kPathNotFound : code;
  int slot = -1;
  for (int i = 0; i < kMaxSearches && slot < 0; ++i) {
    if (!g_searches[i].used) slot = i;
  }
  if (slot < 0) {
    note_failure_reason(pattern, "search", "too many searches open");
    return kGeneralFailure;
  }
  OpenSearch& s = g_searches[slot];
  s.used = true;
  *search = slot;
  if (where.on_volume) {
    fat::Volume* volume = nullptr;
    code = volume_for(*where.drive, &volume);
    if (code != kOk) return code;
    code = fat::find_first(volume, where.path.c_str(), attributes, &s.search,
                           entry);
    if (s.search != nullptr) {
      s.drive = where.drive;
      ++where.drive->open_files;
    }
    if (code != kOk && code != kNoMoreFiles) {
      note_failure_reason(location_subject(where), "search", code_reason(code));
    }
    return code;
  }
  // A search never leaves the file system of a folder-backed drive: a
  // mount point inside the medium (a bind mount, another disk) is not
  // entered, so an erase cannot delete what another file system holds.
  if (where.drive != nullptr && where.drive->kind == DriveKind::kFolder) {
    std::size_t cut = where.path.find_last_of('/');
    std::string folder = cut == std::string::npos
                             ? std::string(".")
                             : where.path.substr(0, cut == 0 ? 1 : cut);
    if (!same_mount(where.drive->host, folder)) {
      note_failure_reason(folder, "search",
                          "another file system mounted inside the medium; "
                          "it is left alone");
      return kAccessDenied;
    }
  }
  return host_find_first(where.path, attributes, &s.host, entry);
}

int find_next(SearchHandle search, FindEntry* entry) {
  if (search < 0 || search >= kMaxSearches || !g_searches[search].used) {
    return kInvalidHandle;
  }
  if (fault_here(FaultKind::kSearch)) return kGeneralFailure;
  OpenSearch& s = g_searches[search];
  if (s.search != nullptr) {
    int code = fat::find_next(s.search, entry);
    if (code != kOk && code != kNoMoreFiles) {
      note_failure_reason("a search on " + drive_subject(*s.drive), "search",
                          code_reason(code));
    }
    return code;
  }
  if (s.host != nullptr) return host_find_next(s.host, entry);
  return kNoMoreFiles;
}

int find_close(SearchHandle search) {
  if (search < 0 || search >= kMaxSearches || !g_searches[search].used) {
    return kInvalidHandle;
  }
  close_search_slot(g_searches[search]);
  return kOk;
}

int remove_directory(const char* path) {
  before_disk();
  if (fault_here(FaultKind::kRemoveDir)) return kAccessDenied;
  Location where;
  fat::Volume* volume = nullptr;
  int code = locate_mounted(path, &where, &volume);
  if (code != kOk) return code;
  if (volume != nullptr) {
    code = fat::remove_directory(volume, where.path.c_str());
    if (code != kOk) {
      note_failure_reason(location_subject(where), "remove folder",
                          code_reason(code));
    }
    return code;
  }
  if (::rmdir(where.path.c_str()) != 0) {
    note_failure(where.path, "remove folder", errno);
    return errno == ENOENT ? kPathNotFound : code_from_errno(errno);
  }
  return kOk;
}

int delete_file(const char* path) {
  before_disk();
  if (fault_here(FaultKind::kDelete)) return kAccessDenied;
  Location where;
  fat::Volume* volume = nullptr;
  int code = locate_mounted(path, &where, &volume);
  if (code != kOk) return code;
  if (volume != nullptr) {
    if (is_kept(volume_identity(where, volume), g_kept, kMaxSourcesKept)) {
      note_failure_reason(location_subject(where), "delete", kSourceReason);
      return kKeptFile;
    }
    code = fat::delete_file(volume, where.path.c_str());
    if (code != kOk) {
      note_failure_reason(location_subject(where), "delete", code_reason(code));
    }
    return code;
  }
  struct stat st;
  if (lstat(where.path.c_str(), &st) != 0) {
    note_failure(where.path, "delete", errno);
    return code_from_errno(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    note_failure(where.path, "delete", EISDIR);
    return kAccessDenied;
  }
  // A link is only a name; the file of a source (under any of its names)
  // is never deleted.
  if (!S_ISLNK(st.st_mode) &&
      is_kept(host_identity(st), g_kept, kMaxSourcesKept)) {
    note_failure_reason(where.path, "delete", kSourceReason);
    return kKeptFile;
  }
  // A file nobody may write to is read-only, and stays, even for root.
  if (!S_ISLNK(st.st_mode) &&
      (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    note_failure_reason(where.path, "delete", "the file is read-only");
    return kAccessDenied;
  }
  if (::unlink(where.path.c_str()) != 0) {
    note_failure(where.path, "delete", errno);
    return code_from_errno(errno);
  }
  return kOk;
}

void yield() { sched_yield(); }

// ---- files -----------------------------------------------------------------

int open_read(const char* path, FileHandle* handle) {
  before_disk();
  if (fault_here(FaultKind::kOpen)) return kAccessDenied;
  return open_any(path, false, handle);
}

int create_file(const char* path, FileHandle* handle, const FileIdentity* keep,
                int keep_count) {
  before_disk();
  if (fault_here(FaultKind::kCreate)) return kAccessDenied;
  return open_any(path, true, handle, keep, keep_count);
}

namespace {

// Reads up to `count` bytes of an open file; `*done` is what was delivered.
int read_open(OpenFile& f, void* buffer, std::uint32_t count,
              std::uint32_t* done) {
  *done = 0;
  if (f.file != nullptr) {
    int code = fat::read(f.file, buffer, count, done);
    return code == kOk ? code : note_file_failure(f, "read", code);
  }
  char* bytes = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t n = ::read(f.fd, bytes + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return note_file_failure(f, "read", code_from_errno(errno), errno);
    }
    if (n == 0) break;
    *done += static_cast<std::uint32_t>(n);
  }
  return kOk;
}

// Writes `count` bytes to an open file; a full medium gives a short `*done`.
int write_open(OpenFile& f, const void* buffer, std::uint32_t count,
               std::uint32_t* done) {
  *done = 0;
  if (f.file != nullptr) {
    int code = fat::write(f.file, buffer, count, done);
    if (code != kOk) return note_file_failure(f, "write", code);
    if (*done < count) note_file_failure(f, "write", kDiskFull);
    return kOk;
  }
  const char* bytes = static_cast<const char*>(buffer);
  while (*done < count) {
    ssize_t n = ::write(f.fd, bytes + *done, count - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) {
      // A full medium is a short write, which the caller will not accept.
      note_file_failure(f, "write", kDiskFull, errno);
      break;
    }
    if (n < 0) {
      return note_file_failure(f, "write", code_from_errno(errno), errno);
    }
    if (n == 0) break;
    *done += static_cast<std::uint32_t>(n);
  }
  return kOk;
}

// Inside the kernel, from one host file into another.  kNotSupported, with
// nothing moved, when the kernel cannot copy this pair.
int copy_host_files(OpenFile& source, OpenFile& target, std::uint32_t count,
                    CopyResult* result) {
  const KernelCopy k = kernel_copy(source.fd, target.fd, nullptr, count);
  if (k.refused) return kNotSupported;
  result->moved = static_cast<std::uint32_t>(k.moved);
  result->source_ended = k.ended;
  result->read_code = k.read_code;
  result->write_code = k.write_code;
  // A full medium leaves `moved` short.
  if (k.full) note_file_failure(target, "write", kDiskFull, k.error);
  if (k.write_code != 0) {
    note_file_failure(target, "write", k.write_code, k.error);
  }
  if (k.read_code != 0) note_file_failure(source, "read", k.read_code, k.error);
  return kOk;
}

// Through `buffer`: a read of at most `size` bytes, then a write of what was
// read, until `count` bytes are moved, the source ends or a step fails.
// Each step counts as the read or the write it is, for the fault hook.
void copy_through(OpenFile& source, OpenFile& target, std::uint32_t count,
                  void* buffer, std::uint32_t size, CopyResult* result) {
  while (result->moved < count) {
    const std::uint32_t want = std::min(size, count - result->moved);
    if (fault_here(FaultKind::kRead)) {
      result->read_code = kGeneralFailure;
      return;
    }
    std::uint32_t got = 0;
    int code = read_open(source, buffer, want, &got);
    if (code != kOk) {
      result->read_code = code;
      return;
    }
    const std::uint32_t take = fault_here(FaultKind::kWrite) ? got / 2 : got;
    std::uint32_t put = 0;
    code = write_open(target, buffer, take, &put);
    result->moved += put;
    if (code != kOk) {
      result->write_code = code;
      return;
    }
    if (put < got) return;  // a full medium
    if (got < want) {
      result->source_ended = true;
      return;
    }
  }
}

}  // namespace

int read_file(FileHandle handle, void* buffer, std::uint32_t count,
              std::uint32_t* done) {
  *done = 0;
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (fault_here(FaultKind::kRead)) return kGeneralFailure;
  return read_open(*f, buffer, count, done);
}

int write_file(FileHandle handle, const void* buffer, std::uint32_t count,
               std::uint32_t* done) {
  *done = 0;
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  // An injected fault acts as a medium that fills up half way through.
  if (fault_here(FaultKind::kWrite)) count /= 2;
  return write_open(*f, buffer, count, done);
}

int copy_between(FileHandle from, FileHandle to, std::uint32_t count,
                 void* buffer, std::uint32_t buffer_size, CopyResult* result) {
  *result = CopyResult{};
  OpenFile* source = file_of(from);
  OpenFile* target = file_of(to);
  if (source == nullptr) result->read_code = kInvalidHandle;
  if (target == nullptr) result->write_code = kInvalidHandle;
  if (buffer == nullptr || buffer_size == 0) {
    result->read_code = kInvalidParameter;
  }
  if (result->read_code != 0 || result->write_code != 0) {
    return result->read_code != 0 ? result->read_code : result->write_code;
  }
  const std::uint32_t requested = count;
  int code = kNotSupported;
  if (source->fd >= 0 && source->kernel_copies && target->kernel_copies) {
    // A copy counts as a read followed by a write, so that a fault can be
    // placed on either half.
    if (fault_here(FaultKind::kRead)) {
      result->read_code = kGeneralFailure;
      return kOk;
    }
    if (fault_here(FaultKind::kWrite)) count /= 2;
    if (target->file != nullptr) {
      // A piece on a diskette image: straight into its clusters.
      code = fat::copy_in(target->file, source->fd, count, result);
      if (code == kNotSupported) target->kernel_copies = false;
      if (code != kOk && code != kNotSupported) {
        result->write_code = code;  // the image's structures failed
      }
      if (result->read_code != 0) {
        note_file_failure(*source, "read", result->read_code);
      }
      if (result->write_code != 0) {
        note_file_failure(*target, "write", result->write_code);
      }
    } else {
      code = copy_host_files(*source, *target, count, result);
      if (code == kNotSupported) {
        source->kernel_copies = false;
        target->kernel_copies = false;
      }
    }
  }
  if (code == kNotSupported) {
    *result = CopyResult{};
    copy_through(*source, *target, count, buffer, buffer_size, result);
  }
  if (result->read_code == 0 && result->write_code == 0 &&
      !result->source_ended && result->moved < requested) {
    result->short_write = true;
    note_file_failure(*target, "write", kDiskFull);
  }
  return kOk;
}

int seek_relative(FileHandle handle, std::int64_t distance) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (fault_here(FaultKind::kSeek)) return kGeneralFailure;
  if (f->file != nullptr) {
    int code = fat::seek_relative(f->file, distance);
    return code == kOk ? code : note_file_failure(*f, "seek", code);
  }
  if (lseek(f->fd, static_cast<off_t>(distance), SEEK_CUR) < 0) {
    return note_file_failure(*f, "seek", code_from_errno(errno), errno);
  }
  return kOk;
}

int file_identity(const char* path, FileIdentity* identity) {
  *identity = FileIdentity{};
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  if (where.on_volume) {
    // A volume not mounted yet is left so: the name stands for itself.
    *identity = volume_identity(where, where.drive->volume);
    return kOk;
  }
  struct stat st;
  if (stat(where.path.c_str(), &st) != 0) return code_from_errno(errno);
  *identity = host_identity(st);
  return kOk;
}

int handle_identity(FileHandle handle, FileIdentity* identity) {
  *identity = FileIdentity{};
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  *identity = f->identity;
  return kOk;
}

int file_size(FileHandle handle, std::uint64_t* size) {
  *size = 0;
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (f->file != nullptr) {
    *size = fat::size(f->file);
    return kOk;
  }
  struct stat st;
  if (fstat(f->fd, &st) != 0) return code_from_errno(errno);
  *size = static_cast<std::uint64_t>(st.st_size);
  return kOk;
}

int sync_file(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (f->fd < 0) return kOk;  // a file on a volume: see flush_drive
  if (fsync(f->fd) != 0) {
    note_failure(f->subject, "sync", errno);
    return code_from_errno(errno);
  }
  if (f->host_folder.empty()) return kOk;
  // The folder holds the file's name: without it the file may be lost.
  int folder =
      ::open(f->host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || fsync(folder) != 0) {
    int error = errno;
    if (folder >= 0) ::close(folder);
    note_failure(f->host_folder, "sync", error);
    return code_from_errno(error);
  }
  ::close(folder);
  return kOk;
}

int flush_drive(int drive) {
  Drive* d = drive_number_to_drive(drive);
  // A folder-backed medium has its pieces synced as they are closed.
  if (d == nullptr || d->kind == DriveKind::kFolder) return kOk;
  if (d->volume == nullptr || d->open_files > 0) return kOk;
  int code = fat::unmount(d->volume);
  d->volume = nullptr;
  if (code != kOk) {
    note_failure_reason(drive_subject(*d), "write back", code_reason(code));
  }
  return code;
}

int close_file(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  // The file is closed in any case; an injected fault only changes the
  // result, as a medium that failed to take the last of the data would.
  bool fail = fault_here(FaultKind::kClose);
  int code = close_slot(*f);
  return fail ? kWriteProtect : code;
}

void keep_files(const FileIdentity* files, int count) {
  for (int i = 0; i < kMaxSourcesKept; ++i) {
    g_kept[i] = files != nullptr && i < count ? files[i] : FileIdentity{};
  }
}

bool can_read_again(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return false;
  if (f->file != nullptr) return true;
  struct stat st;
  return fstat(f->fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

int read_at(FileHandle handle, std::uint64_t offset, void* buffer,
            std::uint32_t count, std::uint32_t* done) {
  *done = 0;
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (fault_here(FaultKind::kRead)) return kGeneralFailure;
  if (f->file != nullptr) {
    int code = fat::read_from(f->file, offset, buffer, count, done);
    return code == kOk ? code : note_file_failure(*f, "read", code);
  }
  char* bytes = static_cast<char*>(buffer);
  while (*done < count) {
    ssize_t n = ::pread(f->fd, bytes + *done, count - *done,
                        static_cast<off_t>(offset + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return note_file_failure(*f, "read", code_from_errno(errno), errno);
    }
    if (n == 0) break;
    *done += static_cast<std::uint32_t>(n);
  }
  return kOk;
}

int seek_to(FileHandle handle, std::uint64_t offset) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (fault_here(FaultKind::kSeek)) return kGeneralFailure;
  if (f->file != nullptr) return fat::seek_to(f->file, offset);
  if (lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return note_file_failure(*f, "seek", code_from_errno(errno), errno);
  }
  return kOk;
}

void note_difference(FileHandle handle, std::uint64_t first,
                     std::uint64_t last) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return;
  std::string reason = first == last
                           ? "byte " + std::to_string(first) +
                                 " on the medium differs from what was written"
                           : "bytes " + std::to_string(first) + " to " +
                                 std::to_string(last) +
                                 " on the medium do not hold what was written";
  note_failure_reason(f->subject, "read back", reason);
}

int adopt_host_file(int fd, const std::string& subject, FileHandle* handle) {
  *handle = -1;
  int slot = free_file_slot();
  if (slot < 0) {
    ::close(fd);
    return kTooManyOpenFiles;
  }
  g_files[slot] = OpenFile{};
  g_files[slot].used = true;
  g_files[slot].fd = fd;
  g_files[slot].subject = subject;
  *handle = slot;
  return kOk;
}

int adopt_volume_file(fat::Volume* owned, fat::File* file,
                      const std::string& subject, FileHandle* handle) {
  *handle = -1;
  int slot = free_file_slot();
  if (slot < 0) {
    fat::unmount(owned);
    return kTooManyOpenFiles;
  }
  g_files[slot] = OpenFile{};
  g_files[slot].used = true;
  g_files[slot].file = file;
  g_files[slot].own_volume = owned;
  g_files[slot].subject = subject;
  *handle = slot;
  return kOk;
}

void close_everything() {
  keep_files(nullptr, 0);
  for (OpenSearch& s : g_searches) {
    if (s.used) close_search_slot(s);
  }
  for (OpenFile& f : g_files) {
    if (f.used) close_slot(f);
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (Drive* d = drive_for(letter)) unmount_drive(*d);
  }
}

}  // namespace morvaxel::platform
