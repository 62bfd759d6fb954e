// Reading a closed piece back from its medium, for the verification of what
// was written.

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

// Turns the path into a location, then a backend and place, opens the file there and adopts it
// into the table of open files. The handle stays -1 on every failure.
int open_read_back(const char* path, FileHandle* handle) {
  *handle = -1;
  before_disk();
  if (fault_here(FaultKind::kOpen)) return kGeneralFailure;
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  std::string subject = location_subject(where);
  const Backend* backend = nullptr;
  Place place;
  code = read_back_place(where, &backend, &place);
  if (code != kOk) return code;  // noted
  Failure why;
  void* file = nullptr;
  code = backend->open_read_back(place, &file, &why);
  if (code != kOk) {
    // No slot holds the file yet, so the failure is noted by subject, not through
    // note_file_failure.
    note_backend_failure(subject, why, code);
    return code;
  }
  // From here adopt_file owns the file: with no slot free it closes it and gives
  // kTooManyOpenFiles.
  return adopt_file(backend, file, subject, handle);
}

}  // namespace morvaxel::platform
