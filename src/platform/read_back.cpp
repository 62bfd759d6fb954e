// Reading a closed piece back from its medium, for the verification of what
// was written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/diagnostics.h"
#include "platform/fault.h"
#include "platform/platform_internal.h"
#include "platform/test_hooks.h"

namespace morvaxel::platform {

// For a series drive the run of # in the host path becomes the image number, padded with zeros to
// the run's width: "set/d##.img" with number 3 gives "set/d03.img", and number 0 counts as 1.
std::string medium_of(const Drive& drive) {
  return drive.kind == DriveKind::kSeries ? series_image(drive) : drive.host;
}

// Any failure before the final adopt call leaves *handle at -1.
int open_read_back(const char* path, FileHandle* handle) {
  *handle = -1;
  before_disk();
  if (fault_here(FaultKind::kOpen)) return kGeneralFailure;
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  std::string subject = location_subject(where);

  if (!where.on_volume) {
    int fd = ::open(where.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      note_failure(subject, "open to read back", errno);
      return code_from_errno(errno);
    }
    // Dirty pages go to the medium first: only clean pages can be dropped.
    if (fsync(fd) != 0 && errno != EINVAL) {
      // Saved first, since close may overwrite errno before it is reported.
      int error = errno;
      ::close(fd);
      note_failure(subject, "fsync", error);
      return code_from_errno(error);
    }
    // Length 0 reaches to the end of the file, so later reads come from the medium rather than the
    // page cache.
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return adopt_host_file(fd, subject, handle);
  }

  Drive& drive = *where.drive;
  // The second mount below reads the image itself, so what the mounted volume still holds must be
  // flushed first.
  if (drive.volume != nullptr) {
    code = fat::flush_to_medium(drive.volume);
    if (code != kOk) {
      note_failure_reason(drive_subject(drive), "flush", code_reason(code));
      return code;
    }
  }
  fat::Volume* reader = nullptr;
  code = fat::mount_from_medium(medium_of(drive).c_str(), &reader);
  if (code != kOk) {
    note_failure_reason(drive_subject(drive), "mount to read back",
                        code_reason(code));
    return code;
  }
  fat::File* file = nullptr;
  code = fat::open_read(reader, where.path.c_str(), &file);
  if (code != kOk) {
    // The reader is not handed on yet, so it is unmounted here.
    fat::unmount(reader);
    note_failure_reason(subject, "find again on the medium", code_reason(code));
    return code;
  }
  return adopt_volume_file(reader, file, subject, handle);
}

}  // namespace morvaxel::platform
