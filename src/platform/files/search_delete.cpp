// Searching a drive's folders, and deleting: removing a folder, deleting a
// file, and the sources of the run, which no delete may remove.

#include <string>

#include "platform/drives/drive_notes.h"
#include "platform/drives/drive_table.h"
#include "platform/fault/fault.h"
#include "platform/fault/test_hooks.h"
#include "platform/files/open_files.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

// The files that no delete may remove: the sources of the run.
constexpr int kMaxSourcesKept = 4;
FileIdentity g_kept[kMaxSourcesKept];
constexpr const char* kSourceReason =
    "one of the sources; a run never deletes a source";

// Finds where `path` lies and, on an image, mounts its volume.  A drive
// that does not exist counts as a path that is not found.
int locate_mounted(const char* path, Location* where, fat::Volume** volume) {
  *volume = nullptr;
  int code = locate(path, where);
  if (code != kOk) return code == kInvalidDrive ? kPathNotFound : code;
  return where->on_volume ? volume_for(*where->drive, volume) : kOk;
}

}  // namespace

int find_first(const char* pattern, std::uint16_t attributes,
               SearchHandle* search, FindEntry* entry) {
  *search = -1;
  before_disk();
  if (fault_here(FaultKind::kSearch)) return kGeneralFailure;
  Location where;
  int code = locate(pattern, &where);
  if (code != kOk) return code == kInvalidDrive ? kPathNotFound : code;
  int slot = free_search_slot();
  if (slot < 0) {
    note_failure_reason(pattern, "search", "too many searches open");
    return kGeneralFailure;
  }
  OpenSearch& s = search_in_slot(slot);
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
  OpenSearch* s = search_of(search);
  if (s == nullptr) return kInvalidHandle;
  if (fault_here(FaultKind::kSearch)) return kGeneralFailure;
  Failure why;
  int code = kNoMoreFiles;
  if (s->search != nullptr) {
    code = fat::find_next(s->search, entry, &why);
  } else if (s->host != nullptr) {
    code = host::find_next(s->host, entry);
  }
  if (why.operation != nullptr) {
    note_backend_failure("a search on " + drive_subject(*s->drive), why, code);
  }
  return code;
}

int find_close(SearchHandle search) {
  OpenSearch* s = search_of(search);
  if (s == nullptr) return kInvalidHandle;
  close_search_slot(*s);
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

std::string medium_subject(const char* path) {
  const bool noted = !noted_failure().empty();
  Location where;
  if (locate(path, &where) != kOk) {
    if (!noted) forget_failure();
    return path;
  }
  return location_subject(where);
}

void keep_files(const FileIdentity* files, int count) {
  for (int i = 0; i < kMaxSourcesKept; ++i) {
    g_kept[i] = files != nullptr && i < count ? files[i] : FileIdentity{};
  }
}

}  // namespace morvaxel::platform
