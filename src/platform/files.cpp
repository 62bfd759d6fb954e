// The platform operations: the tables of open files and searches, the fault
// points, and one dispatch that finds the drive a path lies on and hands the
// work to the host backend (host/host_files.h) or to the FAT volume of that
// drive (fat/fat_volume.h).  Both backends have one face (backend/backend.h)
// and tell a failure in one record, which is noted one way whichever backend
// told it.

#include "platform/open_files.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/diagnostics.h"
#include "platform/drive_notes.h"
#include "platform/drive_table.h"
#include "platform/fault/fault.h"
#include "platform/host/host_files.h"
#include "platform/platform.h"
#include "platform/series.h"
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
  bool kernel_copies = true;       // the kernel may still copy this file
  CopyWay way = CopyWay::kKernel;  // how bytes go into a host file
  // A source the kernel would not copy into a host file (one on another
  // file system, a pipe): its bytes go through the buffer from then on.
  bool buffer_only = false;
  std::string subject;                // how a failure names the file
  std::string host_folder;            // the folder of a created host file
  FileIdentity identity;              // which file was opened
  fat::Volume* own_volume = nullptr;  // a read-back mount, unmounted at close
  std::string piece;                  // the name a piece was created by
  // A new file (create_new_file): the folder it was made in, held open so
  // that it is named there and nowhere else, the name of our own it stands
  // under meanwhile where it cannot be without one (removed when it is
  // closed unnamed), and the name it was given.
  bool unnamed = false;
  int new_folder_fd = -1;
  std::string temporary;
  std::string new_name;
};

struct OpenSearch {
  bool used = false;
  host::Search* host = nullptr;
  fat::Search* search = nullptr;
  Drive* drive = nullptr;
};

OpenFile g_files[kMaxOpenFiles];

// The files that no delete may remove: the sources of the run.
constexpr int kMaxSourcesKept = 4;
FileIdentity g_kept[kMaxSourcesKept];
constexpr const char* kSourceReason =
    "one of the sources; a run never deletes a source";
constexpr const char* kSourceWriteReason =
    "one of the sources, or the image or device that holds one; a run "
    "never writes over a source";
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
    note_missing_drive(name, drive_for(name[0]));
    return nullptr;
  }
  Drive* d = drive_for(name[0]);
  if (d == nullptr || d->kind == DriveKind::kMissing) {
    note_missing_drive(name, d);
    return nullptr;
  }
  return d;
}

// Notes what the backend told of a failure with the open file `f`, when it
// told one, and gives `code` back.
int note_file_failure(const OpenFile& f, const Failure& why, int code) {
  if (why.operation != nullptr) note_backend_failure(f.subject, why, code);
  return code;
}

// The identity of a path on a FAT volume.  A file that exists is its
// directory entry, so that its long name and its alias are the same file;
// a name not there yet stands for itself, without regard to case.  The
// image or device that holds the volume is named with it, so that a host
// file that is that image counts as the file too.
FileIdentity volume_identity(const Location& where, fat::Volume* volume) {
  FileIdentity id;
  FileIdentity holder;
  if (host::identity(medium_of(*where.drive), &holder) == kOk) {
    id.holder_device = holder.device;
    id.holder_inode = holder.inode;
  }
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

// The folder of the folder-backed drive that `where` lies on, from which
// a file is made, deleted or searched for; empty for a path without a drive.
std::string host_medium(const Location& where) {
  if (where.drive == nullptr || where.drive->kind != DriveKind::kFolder) {
    return {};
  }
  return where.medium;
}

// Opens a file on whatever `path` lies on; a file to create that is one of
// `keep` is left alone.
int open_any(const char* path, bool create, FileHandle* handle,
             const FileIdentity* keep = nullptr, int keep_count = 0,
             bool regular_only = false) {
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

  Failure why;
  if (where.on_volume) {
    fat::Volume* volume = nullptr;
    code = volume_for(*where.drive, &volume);
    if (code != kOk) return code;
    // A host file is told apart from the kept ones by the host backend; a
    // file on a volume here, by the identity of its entry.
    if (create && is_kept(volume_identity(where, volume), keep, keep_count)) {
      code = kKeptFile;
    } else if (create) {
      code = fat::create_file(volume, where.path.c_str(), &f.file, &why);
    } else {
      code = fat::open_read(volume, where.path.c_str(), &f.file, &why);
    }
    if (code == kOk) {
      f.identity = volume_identity(where, volume);
      f.drive = where.drive;
      ++where.drive->open_files;
    }
  } else {
    code = create ? host::create(where.path, keep, keep_count, &f.fd, &why,
                                 host_medium(where), &f.way)
                  : host::open_read(where.path, &f.fd, &f.identity, &why,
                                    regular_only);
    if (code == kOk && create) f.host_folder = host::folder_of(where.path);
  }
  if (code == kKeptFile) {
    note_failure_reason(subject, operation, kSourceWriteReason);
    return code;
  }
  if (code != kOk) {
    std::string hint;
    if (create && why.error == ENOENT && where.drive != nullptr) {
      // Pieces on a hard disk go under the working folder's path on C:.
      hint = std::string("the folder does not exist on drive ") +
             where.drive->letter + ":; make it first";
    }
    if (why.operation != nullptr) {
      note_backend_failure(subject, why, code, hint);
    }
    return code;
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
  Failure why;
  if (f.file != nullptr) {
    code = fat::close(f.file, &why);
    if (f.drive != nullptr) --f.drive->open_files;
  } else if (f.fd >= 0) {
    code = host::close(f.fd, &why);
  }
  if (code != kOk) note_file_failure(f, why, code);
  if (f.own_volume != nullptr) fat::unmount(f.own_volume);
  if (f.new_folder_fd >= 0) {
    host::let_go_new(f.new_folder_fd, f.unnamed ? f.temporary : std::string());
  }
  f = OpenFile{};
  return code;
}

void close_search_slot(OpenSearch& s) {
  if (s.host != nullptr) host::find_close(s.host);
  if (s.search != nullptr) {
    fat::find_close(s.search);
    if (s.drive != nullptr) --s.drive->open_files;
  }
  s = OpenSearch{};
}

}  // namespace

// ---- drives ----------------------------------------------------------------

int query_fs_allocation(int drive, FsAllocation* out) {
  before_disk();
  if (fault_here(FaultKind::kCapacity)) return kNotReady;
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr) return kInvalidDrive;
  Failure why;
  int code = kOk;
  if (d->kind == DriveKind::kFolder) {
    code = host::allocation(d->host, out, &why);
  } else {
    fat::Volume* volume = nullptr;
    code = volume_for(*d, &volume);
    if (code != kOk) return code;  // volume_for noted why
    code = fat::allocation(volume, out, &why);
  }
  if (code != kOk)
    note_backend_failure(drive_subject(*d), why, code, drive_hint(*d));
  return code;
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
  Failure why;
  code = fat::set_label(volume, label, length, &why);
  if (code != kOk) note_backend_failure(drive_subject(*d), why, code);
  return code;
}

int diskette_changed(int drive) {
  before_disk();
  // The folder pieces were made in may be another medium's now.
  host::release_folders();
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr || d->kind == DriveKind::kFolder) return kOk;
  if (d->open_files > 0) return kOk;  // still in use: the medium stays
  return change_diskette(*d);
}

int diskette_changed_to_read(int drive) {
  before_disk();
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr || d->kind == DriveKind::kFolder) return kOk;
  if (d->open_files > 0) return kOk;
  return change_diskette_to_read(*d);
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
  Failure why;
  if (where.on_volume) {
    fat::Volume* volume = nullptr;
    code = volume_for(*where.drive, &volume);
    if (code != kOk) return code;
    code = fat::find_first(volume, where.path.c_str(), attributes, &s.search,
                           entry, &why);
    if (s.search != nullptr) {
      s.drive = where.drive;
      ++where.drive->open_files;
    }
  } else {
    // A search of a folder-backed drive never leaves its medium.
    code = host::find_first(where.path, host_medium(where), attributes, &s.host,
                            entry, &why);
  }
  if (why.operation != nullptr) {
    note_backend_failure(location_subject(where), why, code);
  }
  return code;
}

int find_next(SearchHandle search, FindEntry* entry) {
  if (search < 0 || search >= kMaxSearches || !g_searches[search].used) {
    return kInvalidHandle;
  }
  if (fault_here(FaultKind::kSearch)) return kGeneralFailure;
  OpenSearch& s = g_searches[search];
  Failure why;
  int code = kNoMoreFiles;
  if (s.search != nullptr) {
    code = fat::find_next(s.search, entry, &why);
  } else if (s.host != nullptr) {
    code = host::find_next(s.host, entry);
  }
  if (why.operation != nullptr) {
    note_backend_failure("a search on " + drive_subject(*s.drive), why, code);
  }
  return code;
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
  Failure why;
  code = volume != nullptr
             ? fat::remove_directory(volume, where.path.c_str(), &why)
             : host::remove_directory(where.path, &why, host_medium(where));
  if (code != kOk) note_backend_failure(location_subject(where), why, code);
  return code;
}

int delete_file(const char* path) {
  before_disk();
  if (fault_here(FaultKind::kDelete)) return kAccessDenied;
  Location where;
  fat::Volume* volume = nullptr;
  int code = locate_mounted(path, &where, &volume);
  if (code != kOk) return code;
  Failure why;
  if (volume == nullptr) {
    code = host::delete_file(where.path, g_kept, kMaxSourcesKept, &why,
                             host_medium(where));
  } else if (is_kept(volume_identity(where, volume), g_kept, kMaxSourcesKept)) {
    code = kKeptFile;  // as the host backend tells a kept host file
  } else {
    code = fat::delete_file(volume, where.path.c_str(), &why);
  }
  if (code == kKeptFile) {
    note_failure_reason(location_subject(where), "delete", kSourceReason);
  } else if (code != kOk) {
    note_backend_failure(location_subject(where), why, code);
  }
  return code;
}

void yield() { sched_yield(); }

// ---- files -----------------------------------------------------------------

int open_read(const char* path, FileHandle* handle) {
  before_disk();
  if (fault_here(FaultKind::kOpen)) return kAccessDenied;
  return open_any(path, false, handle);
}

int open_read_regular(const char* path, FileHandle* handle) {
  before_disk();
  if (fault_here(FaultKind::kOpen)) return kAccessDenied;
  return open_any(path, false, handle, nullptr, 0, true);
}

int create_file(const char* path, FileHandle* handle, const FileIdentity* keep,
                int keep_count) {
  before_disk();
  if (fault_here(FaultKind::kCreate)) return kAccessDenied;
  int code = open_any(path, true, handle, keep, keep_count);
  if (code == kOk) file_of(*handle)->piece = path;
  return code;
}

int create_new_file(const char* path, FileHandle* handle) {
  *handle = -1;
  before_disk();
  if (fault_here(FaultKind::kCreate)) return kAccessDenied;
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  if (where.on_volume) {
    note_failure_reason(location_subject(where), "create",
                        "a joined file is made only in a folder, not on a "
                        "diskette image or device");
    return kNotSupported;
  }
  int slot = free_file_slot();
  if (slot < 0) {
    note_failure_reason(path, "create", code_reason(kTooManyOpenFiles));
    return kTooManyOpenFiles;
  }
  OpenFile& f = g_files[slot];
  std::string subject = location_subject(where);
  Failure why;
  code = host::create_new(where.path, &f.fd, &f.new_folder_fd, &f.identity,
                          &f.temporary, &why, host_medium(where), &f.way);
  if (code != kOk) {
    note_backend_failure(subject, why, code);
    return code;
  }
  f.used = true;
  f.unnamed = true;
  f.host_folder = host::folder_of(where.path);
  f.subject = std::move(subject);
  *handle = slot;
  return kOk;
}

int name_new_file(FileHandle handle, const char* path) {
  OpenFile* f = file_of(handle);
  if (f == nullptr || !f->unnamed) return kInvalidHandle;
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  std::string subject = location_subject(where);
  if (where.on_volume || host::folder_of(where.path) != f->host_folder) {
    note_failure_reason(subject, "name",
                        "not in the folder the file was made in");
    return kInvalidParameter;
  }
  Failure why;
  code =
      host::name_new(f->fd, f->new_folder_fd, f->temporary, where.path, &why);
  if (code != kOk) {
    note_backend_failure(subject, why, code);
    return code;
  }
  f->subject = std::move(subject);
  f->unnamed = false;
  f->new_name = where.path.substr(where.path.find_last_of('/') + 1);
  return kOk;
}

int unname_new_file(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f == nullptr || f->new_folder_fd < 0) return kInvalidHandle;
  if (f->unnamed) return kOk;
  Failure why;
  int code = host::unname_new(f->fd, f->new_folder_fd, f->new_name, &why);
  if (code != kOk) return note_file_failure(*f, why, code);
  f->unnamed = true;
  f->temporary.clear();
  return kOk;
}

namespace {

// Reads up to `count` bytes of an open file; `*done` is what was delivered.
int read_open(OpenFile& f, void* buffer, std::uint32_t count,
              std::uint32_t* done) {
  *done = 0;
  Failure why;
  int code = f.file != nullptr ? fat::read(f.file, buffer, count, done, &why)
                               : host::read(f.fd, buffer, count, done, &why);
  return code == kOk ? code : note_file_failure(f, why, code);
}

// Writes `count` bytes to an open file; a full medium gives a short `*done`.
int write_open(OpenFile& f, const void* buffer, std::uint32_t count,
               std::uint32_t* done) {
  *done = 0;
  Failure why;
  int code = f.file != nullptr ? fat::write(f.file, buffer, count, done, &why)
                               : host::write(f.fd, buffer, count, done, &why);
  // A full medium is noted too: a short write, which the caller will not
  // accept.
  note_file_failure(f, why, code == kOk ? kDiskFull : code);
  return code;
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
    Failure why;
    const CopyWay way = source->buffer_only ? CopyWay::kBuffer : target->way;
    // A piece on a diskette image goes straight into its clusters.
    code = target->file != nullptr
               ? fat::copy_in(target->file, source->fd, count, result, &why)
               : host::copy(source->fd, target->fd, count, way, buffer,
                            buffer_size, result, &why);
    if (code == kNotSupported && target->file == nullptr &&
        way == CopyWay::kKernel) {
      // Where the kernel cannot copy this pair, the buffered way can, and
      // takes this source's later copies too.
      source->buffer_only = true;
      code = host::copy(source->fd, target->fd, count, CopyWay::kBuffer, buffer,
                        buffer_size, result, &why);
    }
    if (code != kOk && code != kNotSupported) {
      result->write_code = code;  // the image's structures failed
    }
    note_file_failure(result->read_code != 0 ? *source : *target, why,
                      result->read_code != 0    ? result->read_code
                      : result->write_code != 0 ? result->write_code
                                                : kDiskFull);
    if (code == kNotSupported) {
      // A host pair that the kernel cannot copy is not tried again; an
      // image refuses only for this file.
      target->kernel_copies = false;
      if (target->file == nullptr) source->kernel_copies = false;
    }
  }
  if (code == kNotSupported) {
    *result = CopyResult{};
    copy_through(*source, *target, count, buffer, buffer_size, result);
  }
  if (result->read_code == 0 && result->write_code == 0 &&
      !result->source_ended && result->moved < requested) {
    result->short_write = true;
    note_failure_reason(target->subject, "write", code_reason(kDiskFull));
  }
  return kOk;
}

int seek_relative(FileHandle handle, std::int64_t distance) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (fault_here(FaultKind::kSeek)) return kGeneralFailure;
  Failure why;
  int code = f->file != nullptr ? fat::seek_relative(f->file, distance, &why)
                                : host::seek_relative(f->fd, distance, &why);
  return code == kOk ? code : note_file_failure(*f, why, code);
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
  return host::identity(where.path, identity);
}

int handle_identity(FileHandle handle, FileIdentity* identity) {
  *identity = FileIdentity{};
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  // A host file the run created is looked at only when it is asked about.
  if (!f->identity.exists && f->fd >= 0) {
    int code = host::identity_of_open(f->fd, &f->identity);
    if (code != kOk) return code;
  }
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
  return host::size(f->fd, size);
}

void start_write_back(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f != nullptr && f->fd >= 0) host::start_write_back(f->fd);
}

int sync_file(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (f->fd < 0) return kOk;  // a file on a volume: see flush_drive
  Failure why;
  int code = f->new_folder_fd >= 0
                 ? host::sync_in(f->fd, f->new_folder_fd, f->host_folder, &why)
                 : host::sync(f->fd, f->host_folder, &why);
  return code == kOk ? code : note_file_failure(*f, why, code);
}

int flush_drive(int drive) {
  // The folder pieces were made in is not held over a prompt, where the
  // medium may be taken out, nor past the end of the pieces.
  host::release_folders();
  Drive* d = drive_number_to_drive(drive);
  // A folder-backed medium has its pieces synced as they are closed.
  if (d == nullptr || d->kind == DriveKind::kFolder) return kOk;
  if (d->volume == nullptr || d->open_files > 0) return kOk;
  Failure why;
  int code = unmount(*d, &why);
  if (code != kOk) note_backend_failure(drive_subject(*d), why, code);
  return code;
}

int close_file(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  // The file is closed in any case; an injected fault only changes the
  // result, as a medium that failed to take the last of the data would.
  bool fail = fault_here(FaultKind::kClose);
  const std::string piece = std::move(f->piece);
  int code = close_slot(*f);
  if (fail) return kWriteProtect;
  // A piece is whole on its medium once closed: the test hook that changes
  // a medium under the program may change it there now.
  if (code == kOk && !piece.empty()) fault_piece_closed(piece.c_str());
  return code;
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
  return host::can_read_again(f->fd);
}

bool size_is_known(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return false;
  return f->file != nullptr || host::is_regular(f->fd);
}

int read_at(FileHandle handle, std::uint64_t offset, void* buffer,
            std::uint32_t count, std::uint32_t* done) {
  *done = 0;
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (fault_here(FaultKind::kRead)) return kGeneralFailure;
  Failure why;
  int code = f->file != nullptr
                 ? fat::read_from(f->file, offset, buffer, count, done, &why)
                 : host::read_at(f->fd, offset, buffer, count, done, &why);
  return code == kOk ? code : note_file_failure(*f, why, code);
}

int seek_to(FileHandle handle, std::uint64_t offset) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (fault_here(FaultKind::kSeek)) return kGeneralFailure;
  Failure why;
  int code = f->file != nullptr ? fat::seek_to(f->file, offset, &why)
                                : host::seek_to(f->fd, offset, &why);
  return code == kOk ? code : note_file_failure(*f, why, code);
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

void close_incomplete_piece(FileHandle handle, const char* path) {
  if (noted_failure().empty()) {
    note_failure_reason(path, "write", "the piece was not written in full");
  }
  // What the piece holds on its medium: a host file's size as the kernel
  // has it, before it is closed; a file on a volume found again by its
  // name once it is closed (its entry takes its size then).  Whatever
  // fails on the way is not told: the failure that stopped the run is.
  bool measured = false;
  std::uint64_t size = 0;
  OpenFile* f = file_of(handle);
  const bool host_file = f != nullptr && f->file == nullptr;
  if (host_file) measured = host::size(f->fd, &size) == kOk;
  if (f != nullptr) close_file(handle);
  Location where;
  if (!host_file && locate(path, &where) == kOk) {
    FileHandle piece = -1;
    if (where.on_volume) {
      measured =
          open_read(path, &piece) == kOk && file_size(piece, &size) == kOk;
      if (piece >= 0) close_file(piece);
    } else {
      // Looked at, never opened: a FIFO put in its place must not hold
      // the run.
      struct stat st;
      measured = lstat(where.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      if (measured) size = static_cast<std::uint64_t>(st.st_size);
    }
  }
  std::string_view name(path);
  name.remove_prefix(name.find_last_of("\\/:") + 1);
  std::string text(name);
  text += measured
              ? " holds " + std::to_string(size) + " bytes and is incomplete"
              : " is incomplete";
  add_to_failure(text);
}

void note_source_shorter(FileHandle handle, std::uint64_t offset) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return;
  note_failure_reason(f->subject, "read again",
                      "the file ends before byte " + std::to_string(offset) +
                          ", which was written from it");
}

int adopt_host_file(int fd, const std::string& subject, FileHandle* handle) {
  *handle = -1;
  int slot = free_file_slot();
  if (slot < 0) {
    Failure ignored;
    host::close(fd, &ignored);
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
    if (Drive* d = drive_for(letter)) unmount(*d);
  }
}

}  // namespace morvaxel::platform
