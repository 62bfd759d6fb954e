// The operations on files: opening, creating (a piece, or a new file that
// is named once it is whole), reading, writing, seeking, what a file is and
// holds, syncing and closing, and the notes about a file that a run makes
// (a read-back that differs, a piece left incomplete, a source that ended
// early).  Each finds where a path lies and calls the backend that keeps it
// through its record of operations (backend/backend.h), which the drive
// model picks (drives/backend_place.h); the handles are the tables'
// (open_files.h).

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/drives/backend_place.h"
#include "platform/drives/drive_notes.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/series.h"
#include "platform/fault/fault.h"
#include "platform/fault/test_hooks.h"
#include "platform/files/open_files.h"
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

  const Backend* backend = nullptr;
  Place place;
  code = place_of(where, PlaceFor::kIdentity, &backend, &place);
  if (code != kOk) return code;
  Failure why;
  void* file = nullptr;
  code =
      create
          ? backend->create(place, keep, keep_count, &file, &f.identity, &why)
          : backend->open_read(place, regular_only, &file, &f.identity, &why);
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
  f.backend = backend;
  f.file = file;
  // A file on a volume holds the drive's medium in place while it is open.
  if (place.volume != nullptr) {
    f.drive = where.drive;
    ++where.drive->open_files;
  }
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

namespace {

// A new file without a name where `where` lies; `path` names it in a note.
// `never_named`: see Place.
int create_new_at(const Location& where, const char* path, FileHandle* handle,
                  bool never_named = false) {
  const Backend* backend = nullptr;
  Place place;
  int code = place_of(where, PlaceFor::kLook, &backend, &place);
  if (code != kOk) return code;
  place.never_named = never_named;
  int slot = free_file_slot();
  if (slot < 0) {
    note_failure_reason(path, "create", code_reason(kTooManyOpenFiles));
    return kTooManyOpenFiles;
  }
  OpenFile& f = file_in_slot(slot);
  std::string subject = location_subject(where);
  Failure why;
  void* file = nullptr;
  code = backend->create_new(place, &file, &f.identity, &why);
  if (code != kOk) {
    f = OpenFile{};
    note_backend_failure(subject, why, code);
    return code;
  }
  f.used = true;
  f.backend = backend;
  f.file = file;
  f.made_new = true;
  f.unnamed = true;
  // A new file is a host file: its path's folder is the one it lies in.
  if (!where.on_volume) {
    const std::size_t cut = where.path.find_last_of('/');
    f.folder = cut == std::string::npos ? std::string(".")
               : cut == 0               ? std::string("/")
                                        : where.path.substr(0, cut);
  }
  f.subject = std::move(subject);
  *handle = slot;
  return kOk;
}

}  // namespace

int create_new_file(const char* path, FileHandle* handle) {
  *handle = -1;
  before_disk();
  if (fault_here(FaultKind::kCreate)) return kAccessDenied;
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  return create_new_at(where, path, handle);
}

int create_new_file_beside(char letter, FileHandle* handle) {
  *handle = -1;
  before_disk();
  if (fault_here(FaultKind::kCreate)) return kAccessDenied;
  Drive* drive = drive_for(letter);
  if (drive == nullptr) return kNotSupported;
#if defined(MORVAXEL_TEST_HOOKS)
  if (drive->memory != nullptr) return kNotSupported;
#endif
  // The name a file system without nameless files gives the file for the
  // moment it takes to take the name away again.
  constexpr const char* kName = "PARITY";
  Location where;
  if (drive->kind == DriveKind::kFolder) {
    const std::string path = std::string(1, letter) + ":\\" + kName;
    int code = locate(path.c_str(), &where);
    if (code != kOk) return code;
    return create_new_at(where, path.c_str(), handle, true);
  }
  if (drive->kind != DriveKind::kImage && drive->kind != DriveKind::kSeries) {
    return kNotSupported;
  }
  // The folder of the image in the drive; a device has none.
  const std::string medium = medium_of(*drive);
  struct stat st;
  if (medium.empty() || stat(medium.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return kNotSupported;
  }
  const std::size_t cut = medium.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string(".")
                             : cut == 0               ? std::string("/")
                                                      : medium.substr(0, cut);
  where.path = folder + "/" + kName;
  return create_new_at(where, where.path.c_str(), handle, true);
}

std::string new_file_folder(FileHandle handle) {
  const OpenFile* f = file_of(handle);
  return f == nullptr || !f->made_new ? std::string() : f->folder;
}

void describe_new_file(FileHandle handle, std::string_view what) {
  OpenFile* f = file_of(handle);
  if (f == nullptr || !f->made_new || f->folder.empty()) return;
  f->subject = f->folder + " (" + std::string(what) + ")";
}

int name_new_file(FileHandle handle, const char* path) {
  OpenFile* f = file_of(handle);
  if (f == nullptr || !f->unnamed) return kInvalidHandle;
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  std::string subject = location_subject(where);
  const Backend* backend = nullptr;
  Place place;
  code = place_of(where, PlaceFor::kLook, &backend, &place);
  if (code != kOk) return code;
  Failure why;
  if (backend != f->backend) {
    why.operation = "name";
    why.reason = "not in the folder the file was made in";
    code = kInvalidParameter;
  } else {
    code = f->backend->name_new(f->file, place, &why);
  }
  if (code != kOk) {
    note_backend_failure(subject, why, code);
    return code;
  }
  f->subject = std::move(subject);
  f->unnamed = false;
  return kOk;
}

int unname_new_file(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f == nullptr || !f->made_new) return kInvalidHandle;
  if (f->unnamed) return kOk;
  Failure why;
  int code = f->backend->unname_new(f->file, &why);
  if (code != kOk) return note_file_failure(*f, why, code);
  f->unnamed = true;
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
  int code = f->backend->seek_relative(f->file, distance, &why);
  return code == kOk ? code : note_file_failure(*f, why, code);
}

int file_identity(const char* path, FileIdentity* identity) {
  *identity = FileIdentity{};
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  // A volume not mounted yet is left so: the name stands for itself.
  const Backend* backend = nullptr;
  Place place;
  code = place_of(where, PlaceFor::kName, &backend, &place);
  if (code != kOk) return code;
  return backend->identity(place, identity);
}

int handle_identity(FileHandle handle, FileIdentity* identity) {
  *identity = FileIdentity{};
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  // A host file the run created is looked at only when it is asked about.
  if (!f->identity.exists) {
    int code = f->backend->identity_of_open(f->file, &f->identity);
    if (code != kOk) return code;
  }
  *identity = f->identity;
  return kOk;
}

int file_size(FileHandle handle, std::uint64_t* size) {
  *size = 0;
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  return f->backend->size(f->file, size);
}

int modified_time(FileHandle handle, std::int64_t* nanoseconds) {
  *nanoseconds = 0;
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  // A host file has a descriptor; a file on a volume has none.
  const int fd = f->backend->descriptor(f->file);
  if (fd < 0) return kNotSupported;
  struct stat st;
  if (fstat(fd, &st) != 0) return kGeneralFailure;
  *nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                 st.st_mtim.tv_nsec;
  return kOk;
}

int free_space(FileHandle handle, std::uint64_t* bytes) {
  *bytes = 0;
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  Failure why;
  int code = f->backend->free_space(f->file, bytes, &why);
  return code == kOk ? code : note_file_failure(*f, why, code);
}

void start_write_back(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f != nullptr) f->backend->start_write_back(f->file);
}

int sync_file(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  Failure why;  // a file on a volume gets there with flush_drive
  int code = f->backend->sync(f->file, &why);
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
  return f->backend->can_read_again(f->file);
}

bool size_is_known(FileHandle handle) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return false;
  return f->backend->size_is_known(f->file);
}

int read_at(FileHandle handle, std::uint64_t offset, void* buffer,
            std::uint32_t count, std::uint32_t* done) {
  *done = 0;
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (fault_here(FaultKind::kRead)) return kGeneralFailure;
  Failure why;
  int code = f->backend->read_at(f->file, offset, buffer, count, done, &why);
  return code == kOk ? code : note_file_failure(*f, why, code);
}

bool read_at_padded(FileHandle handle, std::uint64_t offset, void* buffer,
                    std::uint32_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint32_t got = 0;
  while (got < count) {
    std::uint32_t done = 0;
    if (read_at(handle, offset + got, bytes + got, count - got, &done) != kOk) {
      return false;
    }
    if (done == 0) break;
    got += done;
  }
  std::memset(bytes + got, 0, count - got);
  return true;
}

int seek_to(FileHandle handle, std::uint64_t offset) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  if (fault_here(FaultKind::kSeek)) return kGeneralFailure;
  Failure why;
  int code = f->backend->seek_to(f->file, offset, &why);
  return code == kOk ? code : note_file_failure(*f, why, code);
}

int cut_back_to(FileHandle handle, std::uint64_t size) {
  OpenFile* f = file_of(handle);
  if (f == nullptr) return kInvalidHandle;
  Failure why;
  int code = f->backend->cut_to(f->file, size, &why);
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
  bool after_close = true;
  std::uint64_t size = 0;
  OpenFile* f = file_of(handle);
  if (f != nullptr) {
    const int code = f->backend->size_on_medium(f->file, &size);
    measured = code == kOk;
    after_close = code == kNotSupported;
    close_file(handle);
  }
  Location where;
  const Backend* backend = nullptr;
  Place place;
  if (after_close && locate(path, &where) == kOk &&
      place_of(where, PlaceFor::kLook, &backend, &place) == kOk) {
    const int code = backend->closed_size(place, &size);
    measured = code == kOk;
    if (code == kNotSupported) {
      FileHandle piece = -1;
      measured =
          open_read(path, &piece) == kOk && file_size(piece, &size) == kOk;
      if (piece >= 0) close_file(piece);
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
