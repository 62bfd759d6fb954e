// How failures name drives and paths (see notes/diagnostics.h): the subject of
// a drive or of a located path, what to set so that a drive works (with the
// removable devices that could be the diskette drive), and the notes of a
// drive that is missing or whose medium cannot be locked or mounted.
#pragma once

#include <string>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/drives/drive.h"
#include "platform/kernel/loop_device.h"

namespace morvaxel::platform {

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
// exist: `drive` is the drive of its first byte (nullptr: no letter), whose
// letter is not set.
void note_missing_drive(const char* dos_path, const Drive* drive);

// Notes why the file behind the loop device of `drive` could not be
// locked (`lock` as lock_loop_backing answered, with its `behind` and
// `error`); the platform code for it.
int note_loop_lock_failure(const Drive& drive, LoopLock lock,
                           const LoopBacking& behind, int error);

// Notes why the medium of `drive` could not be mounted: `code` and `why`
// as fat::mount answered.
void note_mount_failure(const Drive& drive, const Failure& why, int code);

// Notes that a series drive's format setting names no diskette format.
void note_series_format(const Drive& drive);

// The block devices under `sys_block` (normally /sys/block) that are
// removable and hold a medium the size of a diskette format (from the
// smallest to the largest of fat/diskette_formats.h), as /dev/NAME paths in
// name order.
std::vector<std::string> diskette_candidates(const std::string& sys_block);

}  // namespace morvaxel::platform
