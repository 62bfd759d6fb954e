// Knowing again a medium that a file of the run was written on, and the
// file: the mark of a piece taken as it is whole on its diskette, so that a
// later diskette of the run can be told from that one.

#include <sys/stat.h>

#include <string>

#include "platform/drives/backend_place.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/series.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    hash = (hash ^ (value & 0xFF)) * 1099511628211ull;
    value >>= 8;
  }
  return hash;
}

// The folder, image file or device that `drive` holds now, by identity: a
// device by its number alone, whichever name leads to it.
bool mark_medium(const Drive& drive, MediumMark* mark) {
  const std::string host =
      drive.kind == DriveKind::kFolder ? drive.host : medium_of(drive);
  FileIdentity id;
  if (host_names().identity(host, &id) != kOk || !id.exists) return false;
  if (id.block_device != 0) {
    mark->block_device = id.block_device;
  } else {
    mark->medium_device = id.device;
    mark->medium_inode = id.inode;
  }
  return true;
}

}  // namespace

int mark_written_file(const char* path, MediumMark* mark, bool medium_only) {
  *mark = MediumMark{};
  Location where;
  int code = locate(path, &where);
  if (code != kOk) return code;
  if (where.drive == nullptr) return kInvalidDrive;
  Drive& drive = *where.drive;
  if (!mark_medium(drive, mark)) return kNotReady;
  if (drive.kind == DriveKind::kFolder) {
    if (!medium_only) {
      struct stat s;
      if (lstat(where.path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) {
        return kFileNotFound;
      }
      mark->entry = s.st_ino;
      std::uint64_t hash =
          mix(1469598103934665603ull, static_cast<std::uint64_t>(s.st_size));
      hash = mix(hash, static_cast<std::uint64_t>(s.st_mtim.tv_sec));
      mark->digest = mix(hash, static_cast<std::uint64_t>(s.st_mtim.tv_nsec));
    }
    mark->taken = true;
    return kOk;
  }
  fat::Volume* volume = nullptr;
  code = volume_for(drive, &volume);
  if (code != kOk) return code;
  code = volumes().file_mark(volume, medium_only ? "" : where.path.c_str(),
                             &mark->entry, &mark->digest, &mark->serial);
  if (code != kOk) return code;
  mark->taken = true;
  return kOk;
}

bool holds_new_series_image(int drive) {
  if (drive < 1 || drive > 26) return false;
  Drive* d = drive_for(static_cast<char>(64 + drive));
  return d != nullptr && d->kind == DriveKind::kSeries && d->series_image_made;
}

bool is_one_image_drive(int drive) {
  if (drive < 1 || drive > 26) return false;
  Drive* d = drive_for(static_cast<char>(64 + drive));
  if (d == nullptr || d->kind != DriveKind::kImage) return false;
  struct stat s;
  return stat(d->host.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

}  // namespace morvaxel::platform
