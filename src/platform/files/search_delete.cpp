// Searching a drive's folders, and deleting: removing a folder, deleting a
// file, and the sources of the run, which no delete may remove.

#include <string>

#include "platform/drives/backend_place.h"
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

// Finds where `path` lies and its backend's place, on an image with its
// volume mounted.  A drive that does not exist counts as a path that is not
// found.
int locate_mounted(const char* path, PlaceFor what, Location* where,
                   const Backend** backend, Place* place) {
  int code = locate(path, where);
  if (code != kOk) return code == kInvalidDrive ? kPathNotFound : code;
  return place_of(*where, what, backend, place);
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
  const Backend* backend = nullptr;
  Place place;
  code = place_of(where, PlaceFor::kUse, &backend, &place);
  if (code != kOk) return code;
  // A search of a folder-backed drive never leaves its medium.
  Failure why;
  s.backend = backend;
  code = backend->find_first(place, attributes, &s.search, entry, &why);
  // A search on a volume holds the drive's medium in place while it is open.
  if (s.search != nullptr && place.volume != nullptr) {
    s.drive = where.drive;
    ++where.drive->open_files;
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
  if (s->search != nullptr)
    code = s->backend->find_next(s->search, entry, &why);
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
  const Backend* backend = nullptr;
  Place place;
  int code = locate_mounted(path, PlaceFor::kUse, &where, &backend, &place);
  if (code != kOk) return code;
  Failure why;
  code = backend->remove_directory(place, &why);
  if (code != kOk) note_backend_failure(location_subject(where), why, code);
  return code;
}

int delete_file(const char* path) {
  before_disk();
  if (fault_here(FaultKind::kDelete)) return kAccessDenied;
  Location where;
  const Backend* backend = nullptr;
  Place place;
  int code =
      locate_mounted(path, PlaceFor::kIdentity, &where, &backend, &place);
  if (code != kOk) return code;
  Failure why;
  code = backend->delete_file(place, g_kept, kMaxSourcesKept, &why);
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
