// The one place where a drive's kind picks its backend's record of
// operations, and where a located path becomes the place that backend is
// given.

#include "platform/drives/backend_place.h"

#include <string>

#include "platform/drives/drive_notes.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/series.h"
#include "platform/fat/fat_backend.h"
#include "platform/fat/fat_media.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_backend.h"
#include "platform/host/host_files.h"
#include "platform/host/host_names.h"
#include "platform/memory/memory_disk.h"
#include "platform/notes/diagnostics.h"

namespace morvaxel::platform {
namespace {

// The folder of the folder-backed drive that `where` lies on, from which
// a file is made, deleted or searched for; empty for a path without a drive.
std::string host_medium(const Location& where) {
  if (where.drive == nullptr || where.drive->kind != DriveKind::kFolder) {
    return {};
  }
  return where.medium;
}

// The place of a path on the volume of `drive`, the volume given by the
// caller.
void volume_place(Drive& drive, fat::Volume* volume, const std::string& path,
                  bool with_holder, Place* place) {
  place->volume = volume;
  place->path = path;
  place->drive = drive.letter;
  if (!with_holder) return;
  FileIdentity holder;
  if (host::identity(medium_of(drive), &holder) == kOk) place->holder = holder;
}

#if defined(MORVAXEL_TEST_HOOKS)
// A drive of diskettes kept in memory (test builds only): its record of
// operations and the place on the diskette in it.
bool memory_place(Drive* drive, const std::string& path,
                  const Backend** backend, Place* place) {
  if (drive == nullptr || drive->memory == nullptr) return false;
  *backend = &memory::kBackend;
  place->volume =
      memory::diskette_in(static_cast<memory::MemoryDrive*>(drive->memory));
  place->path = path;
  place->drive = drive->letter;
  return true;
}
#endif

}  // namespace

int place_of(const Location& where, PlaceFor what, const Backend** backend,
             Place* place) {
  *place = Place{};
#if defined(MORVAXEL_TEST_HOOKS)
  if (memory_place(where.drive, where.path, backend, place)) return kOk;
#endif
  if (!where.on_volume) {
    *backend = &host::kBackend;
    place->path = where.path;
    place->medium = host_medium(where);
    return kOk;
  }
  *backend = &fat::kBackend;
  Drive& drive = *where.drive;
  fat::Volume* volume = drive.volume;
  if (what == PlaceFor::kUse || what == PlaceFor::kIdentity) {
    const int code = volume_for(drive, &volume);
    if (code != kOk) return code;  // volume_for noted why
  }
  volume_place(drive, volume, where.path,
               what == PlaceFor::kIdentity || what == PlaceFor::kName, place);
  return kOk;
}

int drive_place(Drive& drive, const Backend** backend, Place* place) {
  *place = Place{};
#if defined(MORVAXEL_TEST_HOOKS)
  if (memory_place(&drive, {}, backend, place)) return kOk;
#endif
  if (drive.kind == DriveKind::kFolder) {
    *backend = &host::kBackend;
    place->path = drive.host;
    return kOk;
  }
  *backend = &fat::kBackend;
  fat::Volume* volume = nullptr;
  const int code = volume_for(drive, &volume);
  if (code != kOk) return code;  // volume_for noted why
  volume_place(drive, volume, {}, false, place);
  return kOk;
}

int read_back_place(const Location& where, const Backend** backend,
                    Place* place) {
  *place = Place{};
#if defined(MORVAXEL_TEST_HOOKS)
  if (memory_place(where.drive, where.path, backend, place)) return kOk;
#endif
  if (!where.on_volume) {
    *backend = &host::kBackend;
    place->path = where.path;
    return kOk;
  }
  *backend = &fat::kBackend;
  Drive& drive = *where.drive;
  Failure why;
  int code = kOk;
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
    bool noted = false;
    code = mount_series_image(drive, SeriesMount::kFromMedium, &reader, &why,
                              &noted);
    if (noted) return code;
  } else {
    code = fat::mount_from_medium(medium_of(drive).c_str(), &reader, &why);
  }
  if (code != kOk) {
    note_backend_failure(drive_subject(drive), why, code);
    return code;
  }
  volume_place(drive, reader, where.path, false, place);
  return kOk;
}

void media_may_change() { host::release_folders(); }

const Volumes& volumes() { return fat::kVolumes; }

const HostNames& host_names() { return host::kNames; }

}  // namespace morvaxel::platform
