// The drive table: which host folder, image or device each drive letter
// stands for, how a drive path becomes a host path or a path on a FAT
// volume, and how failures name drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fat/fat_volume.h"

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
  // MORVAXEL_FORMAT_X as given (empty when not set) and the size in KiB of
  // the new images of a series; 0 when the setting names no format.
  std::string format_setting;
  unsigned format_kib = 1440;
  fat::Volume* volume = nullptr;
  int open_files = 0;  // files and searches open on `volume`
  // While `volume` is a loop device, the file behind it, locked as an image
  // file is, so that no other run writes that file meanwhile; else -1.
  int backing_lock = -1;
};

// The drive of `letter` (any case), or nullptr for a byte that is no letter.
Drive* drive_for(char letter);

// The host path of the image a series drive holds now.
std::string series_image(const Drive& drive);

// The host image or device that an image or series drive holds now.
std::string medium_of(const Drive& drive);

// The mounted volume of an image or series drive, mounting it when needed.
int volume_for(Drive& drive, fat::Volume** out);

// Writes back and unmounts the volume of the drive, if one is mounted, and
// gives up its lock on the file behind a loop device; the write-back's code.
int unmount(Drive& drive);

// The user has put a new medium into the drive: its volume is unmounted,
// and a series drive moves on to its next image, which is made as a blank
// diskette when it is not there.  Only a regular file is taken as an image
// (kAccessDenied for a link, a FIFO or a device of its name).  A failure to
// make the image shows when the image is looked at; it is noted now.
int change_diskette(Drive& drive);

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

// Resolves `dos_path` ("C:\DIR\NAME", "D:NAME", "NAME", "DIR/NAME", or an
// absolute host path "/DIR/NAME").  Host folders are matched without regard
// to case when no entry has the exact spelling.  Fails with kInvalidDrive for
// a drive that does not exist.
int locate(const char* dos_path, Location* out);

// ---- how failures name drives and paths (see diagnostics.h) --------------

// How a drive is named in a note: "MORVAXEL_DRIVE_D=/mnt/backup",
// "disks/disk002.img (MORVAXEL_DRIVE_A=disks/disk###.img)",
// "/dev/fd0 (drive A:, MORVAXEL_DRIVE_A not set)".
std::string drive_subject(const Drive& drive);

// What to set so that the drive works.  For A: or B: left at a /dev/fdN
// that does not exist, the removable devices holding a diskette-sized
// medium are named as candidates.
std::string drive_hint(const Drive& drive);

// How a path given to the platform is named in a note: the host path, or
// the path on a volume with the drive it lies on.
std::string location_subject(const Location& where);

// Notes that the drive of `dos_path` (its first two characters) does not
// exist: no letter, or a letter that is not set.
void note_missing_drive(const char* dos_path);

// The block devices under `sys_block` (normally /sys/block) that are
// removable and hold a medium of 360 KiB to 2.88 MiB, as /dev/NAME paths in
// name order.
std::vector<std::string> diskette_candidates(const std::string& sys_block);

}  // namespace morvaxel::platform
