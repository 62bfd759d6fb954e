// The operations on files: opening, creating (a piece, or a new file that
// is named once it is whole), reading, writing, seeking, what a file is and
// holds, syncing and closing, and the notes about a file that a run makes
// (a read-back that differs, a piece left incomplete, a source that ended
// early).  Each finds the drive a path lies on and hands the work to the
// host backend (host/host_files.h) or to the FAT volume of that drive
// (fat/fat_volume.h); the handles are the tables' (open_files.h).

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/drives/drive_notes.h"
#include "platform/drives/drive_table.h"
#include "platform/fault/fault.h"
#include "platform/fault/test_hooks.h"
#include "platform/files/open_files.h"
#include "platform/host/host_files.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

constexpr const char* kSourceWriteReason =
    "one of the sources, or the image or device that holds one; a run "
    "never writes over a source";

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
  OpenFile& f = file_in_slot(slot);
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
    if (create) {
      code = host::create(where.path, keep, keep_count, &f.fd, &why,
                          host_medium(where), &f.way);
    } else if (regular_only) {
      code = host::open_set_file(where.path, host_medium(where), &f.fd,
                                 &f.identity, &why);
    } else {
      code = host::open_read(where.path, &f.fd, &f.identity, &why);
    }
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

}  // namespace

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
  OpenFile& f = file_in_slot(slot);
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

int free_space(FileHandle handle, std::uint64_t* bytes) {
  *bytes = 0;
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (f->fd < 0) return kNotSupported;
  Failure why;
  int code = host::free_bytes(f->fd, bytes, &why);
  return code == kOk ? code : note_file_failure(*f, why, code);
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

int cut_back_to(FileHandle handle, std::uint64_t size) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (f->file != nullptr) return kNotSupported;
  Failure why;
  int code = host::cut_to(f->fd, size, &why);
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

}  // namespace morvaxel::platform
