// The drive table: which host folder, image or device each drive letter
// stands for, the FAT volume mounted from a drive's medium, and how a drive
// path becomes a host path or a path on that volume.  C:'s current
// directory is the table's too.
#pragma once

#include "platform/backend/backend.h"
#include "platform/drives/drive.h"

namespace morvaxel::platform {

// The drive of `letter` (any case), or nullptr for a byte that is no letter.
Drive* drive_for(char letter);

// The mounted volume of an image or series drive, mounting it when needed.
int volume_for(Drive& drive, fat::Volume** out);

// Writes back and unmounts the volume of the drive, if one is mounted, and
// gives up its lock on the file behind a loop device; the write-back's code,
// and in `why` (when given) why it failed.
int unmount(Drive& drive, Failure* why = nullptr);

// The user has put a new medium into the drive: its volume is unmounted,
// and a series drive moves on to its next image (see next_series_image).
int change_diskette(Drive& drive);

// The same for a medium that is only read: a missing image of a series is
// not made (see next_series_image).
int change_diskette_to_read(Drive& drive);

// Resolves `dos_path` ("C:\DIR\NAME", "D:NAME", "NAME", "DIR/NAME", or an
// absolute host path "/DIR/NAME").  Host folders are matched without regard
// to case when no entry has the exact spelling.  Fails with kInvalidDrive for
// a drive that does not exist.
int locate(const char* dos_path, Location* out);

}  // namespace morvaxel::platform
