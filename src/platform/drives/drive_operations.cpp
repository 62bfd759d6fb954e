// The operations on a whole drive: its allocation (measured, and settled
// after an erase), its volume label, a diskette changed in it (to write or
// to read) and flushing its volume.  A drive is named by its number here,
// and a drive that does not exist is noted as such.

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/drives/backend_place.h"
#include "platform/drives/drive_notes.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/series.h"
#include "platform/fault/fault.h"
#include "platform/fault/test_hooks.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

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

}  // namespace

int check_folder_drive(int drive) {
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr) return kInvalidDrive;
  if (d->kind == DriveKind::kFolder) return kOk;
  note_failure_reason(drive_subject(*d), "rebuild files",
                      "a join rebuilds files only into a folder, and this "
                      "drive is a diskette image, an image series or a device",
                      "name a drive set to a folder with /d:");
  return kNotSupported;
}

int query_fs_allocation(int drive, FsAllocation* out) {
  before_disk();
  if (fault_here(FaultKind::kCapacity)) return kNotReady;
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr) return kInvalidDrive;
  const Backend* backend = nullptr;
  Place place;
  int code = drive_place(*d, &backend, &place);
  if (code != kOk) return code;  // noted
  Failure why;
  code = backend->allocation(place, out, &why);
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
  const Backend* backend = nullptr;
  Place place;
  int code = drive_place(*d, &backend, &place);
  if (code != kOk) return code;
  Failure why;
  code = backend->set_label(place, label, length, &why);
  if (code != kOk) note_backend_failure(drive_subject(*d), why, code);
  return code;
}

int settle_allocation(int drive) {
  before_disk();
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr) return kInvalidDrive;
  const Backend* backend = nullptr;
  Place place;
  int code = drive_place(*d, &backend, &place);
  if (code != kOk) return code;
  Failure why;
  code = backend->settle_allocation(place, &why);
  if (code != kOk) note_backend_failure(drive_subject(*d), why, code);
  return code;
}

int save_volume_label(int drive, SavedLabel* out) {
  before_disk();
  *out = SavedLabel{};
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr) return kInvalidDrive;
  const Backend* backend = nullptr;
  Place place;
  int code = drive_place(*d, &backend, &place);
  if (code != kOk) return code;
  Failure why;
  code = backend->save_label(place, out, &why);
  if (code != kOk) note_backend_failure(drive_subject(*d), why, code);
  return code;
}

int put_back_volume_label(int drive, const SavedLabel& saved) {
  before_disk();
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr) return kInvalidDrive;
  if (!saved.saved) return kOk;
  const Backend* backend = nullptr;
  Place place;
  int code = drive_place(*d, &backend, &place);
  if (code != kOk) return code;
  Failure why;
  code = backend->put_back_label(place, saved, &why);
  if (code != kOk) note_backend_failure(drive_subject(*d), why, code);
  return code;
}

int diskette_changed(int drive) {
  before_disk();
  // The folder pieces were made in may be another medium's now.
  media_may_change();
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr || d->kind == DriveKind::kFolder) return kOk;
  if (d->open_files > 0) return kOk;  // still in use: the medium stays
  return change_diskette(*d);
}

int diskette_changed_to_read(int drive) {
  before_disk();
  // The folder a set's files were read from may be another medium's now.
  media_may_change();
  Drive* d = drive_number_to_drive(drive);
  if (d == nullptr || d->kind == DriveKind::kFolder) return kOk;
  if (d->open_files > 0) return kOk;
  return change_diskette_to_read(*d);
}

void missing_series_image(int drive, char* buffer, std::size_t size) {
  if (size == 0) return;
  buffer[0] = '\0';
  Drive* d = drive < 1 || drive > 26 ? nullptr
                                     : drive_for(static_cast<char>(64 + drive));
  if (d == nullptr || d->kind != DriveKind::kSeries) return;
  const std::string image = series_image(*d);
  struct stat st;
  if (lstat(image.c_str(), &st) == 0) return;
  std::size_t length = image.size() < size - 1 ? image.size() : size - 1;
  std::memcpy(buffer, image.data(), length);
  buffer[length] = '\0';
}

namespace {

const Drive* series_drive(int drive) {
  const Drive* d = drive < 1 || drive > 26
                       ? nullptr
                       : drive_for(static_cast<char>(64 + drive));
  return d != nullptr && d->kind == DriveKind::kSeries ? d : nullptr;
}

}  // namespace

int series_image_number(int drive) {
  const Drive* d = series_drive(drive);
  if (d == nullptr) return 0;
  return d->series_number > 0 ? d->series_number : 1;
}

bool later_series_image(int drive) {
  const Drive* d = series_drive(drive);
  if (d == nullptr) return false;
  const int now = d->series_number > 0 ? d->series_number : 1;
  // A set of 999 pieces and 160 recovery pieces, and its list's diskette.
  constexpr int kMostDiskettes = 1200;
  struct stat st;
  for (int n = now + 1; n <= now + kMostDiskettes; ++n) {
    if (lstat(series_image_numbered(*d, n).c_str(), &st) == 0) return true;
  }
  return false;
}

void series_image_path(int drive, int number, char* buffer, std::size_t size) {
  if (size == 0) return;
  buffer[0] = '\0';
  const Drive* d = series_drive(drive);
  if (d == nullptr) return;
  const std::string image = series_image_numbered(*d, number);
  std::size_t length = image.size() < size - 1 ? image.size() : size - 1;
  std::memcpy(buffer, image.data(), length);
  buffer[length] = '\0';
}

int flush_drive(int drive) {
  // The folder pieces were made in is not held over a prompt, where the
  // medium may be taken out, nor past the end of the pieces.
  media_may_change();
  Drive* d = drive_number_to_drive(drive);
  // A folder-backed medium has its pieces synced as they are closed.
  if (d == nullptr || d->kind == DriveKind::kFolder) return kOk;
  if (d->volume == nullptr || d->open_files > 0) return kOk;
  Failure why;
  int code = unmount(*d, &why);
  if (code != kOk) note_backend_failure(drive_subject(*d), why, code);
  return code;
}

}  // namespace morvaxel::platform
