// Reading a closed piece back from its medium, for the verification of what
// was written.

#include <string>

#include "platform/drives/drive_notes.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/series.h"
#include "platform/fault/fault.h"
#include "platform/fault/test_hooks.h"
#include "platform/files/open_files.h"
#include "platform/host/host_files.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::platform {

int open_read_back(const char* path, FileHandle* handle) {
  *handle = -1;
  before_disk();
  if (fault_here(FaultKind::kOpen)) return kGeneralFailure;
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  std::string subject = location_subject(where);

  Failure why;
  if (!where.on_volume) {
    int fd = -1;
    code = host::open_read_back(where.path, &fd, &why);
    if (code != kOk) {
      note_backend_failure(subject, why, code);
      return code;
    }
    return adopt_host_file(fd, subject, handle);
  }

  Drive& drive = *where.drive;
  if (drive.volume != nullptr) {
    code = fat::flush_to_medium(drive.volume, &why);
    if (code != kOk) {
      note_backend_failure(drive_subject(drive), why, code);
      return code;
    }
  }
  fat::Volume* reader = nullptr;
  if (drive.kind == DriveKind::kSeries) {
    // The series' image, in the folder held since it was walked.
    int folder = -1;
    std::string name;
    int error = 0;
    code = series_image_in(drive, &folder, &name, &error);
    if (code != kOk) return code;  // noted
    if (folder < 0) {
      why.operation = "mount to read back";
      why.error = error;
      code = kNotReady;
    } else {
      code = fat::mount_from_medium_in(folder, name.c_str(), &reader, &why);
    }
  } else {
    code = fat::mount_from_medium(medium_of(drive).c_str(), &reader, &why);
  }
  if (code != kOk) {
    note_backend_failure(drive_subject(drive), why, code);
    return code;
  }
  fat::File* file = nullptr;
  code = fat::open_read(reader, where.path.c_str(), &file, &why);
  if (code != kOk) {
    fat::unmount(reader);
    why.operation = "find again on the medium";
    note_backend_failure(subject, why, code);
    return code;
  }
  return adopt_volume_file(reader, file, subject, handle);
}

}  // namespace morvaxel::platform
