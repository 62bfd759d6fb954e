// The medium identity: whether a host file (a source, or the image that
// holds one) is the target drive's medium, lies inside it, or is one of its
// series' images, whatever names, links and loop devices lead to it.

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/drives/backend_place.h"
#include "platform/drives/drive_notes.h"
#include "platform/drives/drive_table.h"
#include "platform/drives/series.h"
#include "platform/kernel/block_devices.h"
#include "platform/kernel/loop_device.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `host` and `other` are one file, or one block device however its nodes
// are named; a loop device is the file behind it.
bool same_host_file(const std::string& host, const std::string& other) {
  struct stat a, b;
  if (stat(host.c_str(), &a) != 0 || stat(other.c_str(), &b) != 0) {
    return false;
  }
  if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev) {
    return true;
  }
  FileIdentity first, second;
  return host_names().identity(host, &first) == kOk &&
         host_names().identity(other, &second) == kOk &&
         first.device == second.device && first.inode == second.inode;
}

// Whether some folder above the file `path` (absolute, without links) is
// the folder `medium`.
bool inside_folder(std::string path, const std::string& medium) {
  struct stat folder_st;
  if (stat(medium.c_str(), &folder_st) != 0) return false;
  while (path.size() > 1) {
    std::size_t cut = path.find_last_of('/');
    path = cut == 0 ? std::string("/") : path.substr(0, cut);
    struct stat folder;
    if (stat(path.c_str(), &folder) == 0 && same_file(folder, folder_st)) {
      return true;
    }
  }
  return false;
}

// Whether `host` (a file, an image or a device) is the image or device of
// `drive` or an image of its series; with `inside`, also whether it lies
// inside the folder of a folder-backed drive.
bool host_file_on_medium(const std::string& host, const Drive& drive,
                         bool inside) {
  char resolved[PATH_MAX];
  struct stat file;
  if (realpath(host.c_str(), resolved) == nullptr ||
      stat(resolved, &file) != 0) {
    return false;
  }
  std::string path = resolved;
  // A file on a file system mounted from a loop device (mount -o loop)
  // lies where the file behind the device lies.
  LoopBacking holder;
  std::string holding = loop_file_holding(file, &holder);
  if (!holding.empty() && holding != path &&
      host_file_on_medium(holding, drive, inside)) {
    return true;
  }
  switch (drive.kind) {
    case DriveKind::kFolder: {
      if (!inside) return false;
      // A loop device lies where the file behind it lies.
      LoopBacking behind;
      if (loop_backing(file, path.c_str(), -1, &behind) &&
          !behind.path.empty() && behind.path != path) {
        return host_file_on_medium(behind.path, drive, inside);
      }
      return inside_folder(path, drive.host);
    }
    case DriveKind::kImage:
      return same_host_file(path, drive.host);
    case DriveKind::kSeries:
      // Any file of the series folder whose name has the series' form.
      for (const std::string& image : series_images_present(drive)) {
        if (same_host_file(path, image)) return true;
      }
      return false;
    case DriveKind::kMissing:
      return false;
  }
  return false;
}

// The drive `drive` (1 = A:), with where `path` lies in `*where`; nullptr
// for a drive number out of range or a path that cannot be found.
Drive* target_and_place(const char* path, int drive, Location* where) {
  if (drive < 1 || drive > 26) return nullptr;
  if (locate(path, where) != kOk) {
    forget_failure();
    return nullptr;
  }
  return drive_for(static_cast<char>('A' + drive - 1));
}

// The host file or folder that the medium of `drive` is, or lies in: the
// folder of a folder drive or of a series' images, an image, a device.
std::string medium_place(const Drive& drive) {
  if (drive.kind != DriveKind::kSeries) return drive.host;
  const std::size_t cut = drive.host.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? std::string("/") : drive.host.substr(0, cut);
}

// Whether the medium of `drive` lies inside the host file `host`: on a file
// system the kernel mounted from that image (mount -o loop) or from that
// loop device, or, for a block device, on it, on a partition of it or on a
// device built on it (or the medium is such a device itself).  Writing the
// medium would then write `host`.
bool medium_lies_in(const std::string& host, const Drive& drive) {
  if (drive.kind == DriveKind::kMissing) return false;
  struct stat source, medium;
  if (stat(host.c_str(), &source) != 0) return false;
  // A medium yet to be made (a series' folder) lies where the folder above
  // it lies.
  std::string place = medium_place(drive);
  while (stat(place.c_str(), &medium) != 0) {
    const std::size_t cut = place.find_last_of('/');
    if (cut == std::string::npos || place == "/") return false;
    place = cut == 0 ? std::string("/") : place.substr(0, cut);
  }
  LoopBacking holder;
  const std::string holding = loop_file_holding(medium, &holder);
  if (!holding.empty() && same_host_file(holding, host)) return true;
  if (!S_ISBLK(source.st_mode)) return false;
  std::uint64_t beneath[kMostDevicesBeneath];
  const int count = block_devices_beneath(
      S_ISBLK(medium.st_mode) ? medium.st_rdev : medium.st_dev, beneath);
  for (int i = 0; i < count; ++i) {
    if (beneath[i] == source.st_rdev) return true;
  }
  return false;
}

// Notes that the medium of `target` lies inside the source `host`.
void note_medium_in_source(const std::string& host, const Drive& target) {
  note_failure_reason(host, "split",
                      "the target's medium lies inside this source (on a "
                      "file system in it); the pieces would be written into "
                      "it",
                      "the target is " + drive_subject(target));
}

}  // namespace

bool lies_on_medium(const char* path, int drive) {
  Location where;
  Drive* target = target_and_place(path, drive, &where);
  if (target == nullptr) return false;
  if (where.drive == target) return true;
  // A file inside another drive's image lies where that image lies.
  std::string host = where.on_volume ? medium_of(*where.drive) : where.path;
  if (medium_lies_in(host, *target)) {
    note_medium_in_source(host, *target);
    return true;
  }
  if (!host_file_on_medium(host, *target, true)) return false;
  note_failure_reason(host, "split", "a source on the target diskette",
                      "the target is " + drive_subject(*target));
  return true;
}

bool is_medium_of(const char* path, int drive) {
  Location where;
  Drive* target = target_and_place(path, drive, &where);
  // A file on a volume is not the host file that holds it.
  if (target == nullptr || where.on_volume) return false;
  if (target->kind != DriveKind::kFolder &&
      medium_lies_in(where.path, *target)) {
    note_medium_in_source(where.path, *target);
    return true;
  }
  if (!host_file_on_medium(where.path, *target, false)) return false;
  note_failure_reason(where.path, "split",
                      "the target drive's image or device is this source or "
                      "holds it; the pieces would be written into it",
                      "the target is " + drive_subject(*target));
  return true;
}

}  // namespace morvaxel::platform
