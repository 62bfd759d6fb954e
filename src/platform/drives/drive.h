// A drive and a path located on one: the plain records that the drive
// table (drive_table.h), the image series (series.h), the medium checks
// (medium.cpp) and the notes about drives (drive_notes.h) share.
#pragma once

#include <cstdint>
#include <string>

namespace morvaxel::fat {
struct Volume;  // a mounted FAT volume (fat/fat_volume.h)
}  // namespace morvaxel::fat

namespace morvaxel::platform {

enum class DriveKind { kMissing, kFolder, kImage, kSeries };

struct Drive {
  char letter = 0;
  DriveKind kind = DriveKind::kMissing;
  std::string host;       // folder, image or device path, or series pattern
  bool set = false;       // `host` comes from MORVAXEL_DRIVE_X
  int series_number = 0;  // the image of a series now in the drive
  // The folder that held the series' images so far, and which folder its
  // path led to then (device and inode; 0 before the first image).
  std::string series_folder;
  std::uint64_t series_folder_device = 0;
  std::uint64_t series_folder_inode = 0;
  // That folder, held open since it was walked (see series.h); -1 when none
  // is held.
  int series_folder_fd = -1;
  // Where the series' number names folders (disks/s###/d.img): the folder
  // above them that the setting names, held open from the first image on;
  // -1 when none is held.
  std::string series_base;
  int series_base_fd = -1;
  // MORVAXEL_FORMAT_X as given (empty when not set) and the size in KiB of
  // the new images of a series; 0 when the setting names no format.
  std::string format_setting;
  unsigned format_kib = 1440;
  // Not kOk: the new image of the series that should be in the drive could
  // not be made, and whatever stands at its name is not the run's to
  // mount; every look at the drive gives this code (the note says why).
  int series_image_failed = 0;
  // The image in the drive was made blank by the run when it moved on to it.
  bool series_image_made = false;
  fat::Volume* volume = nullptr;
  int open_files = 0;  // files and searches open on `volume`
  // While `volume` is a loop device, the file behind it, locked as an image
  // file is, so that no other run writes that file meanwhile; else -1.
  int backing_lock = -1;
#if defined(MORVAXEL_TEST_HOOKS)
  // A drive of diskettes kept in memory (platform/memory), which a test put
  // behind the letter: an image drive whose files the memory's record of
  // operations keeps.
  void* memory = nullptr;
#endif
};

// Where a path given to the platform lies.
struct Location {
  Drive* drive = nullptr;  // nullptr: a host path relative to the working
                           // folder (a name without a drive)
  std::string path;        // host path, or the path inside the FAT volume
  bool on_volume = false;  // `path` is inside drive->volume
  // On a folder-backed drive, the host folder that `path` lies beneath and
  // is found from, one component at a time: the drive's folder, or the
  // working folder for a path of C: that leads into it or beneath it.
  std::string medium;
};

}  // namespace morvaxel::platform
