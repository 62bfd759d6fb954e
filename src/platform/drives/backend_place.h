// Which backend keeps the files of a path, and the place it is given: the
// one place where a drive's kind picks the record of operations
// (backend/backend.h).  A folder-backed drive and a name without a drive
// are the host backend's; an image, a series or a device is the FAT
// engine's, on the volume mounted from the drive's medium.
#pragma once

#include "platform/backend/backend.h"
#include "platform/backend/media.h"
#include "platform/drives/drive.h"

namespace morvaxel::platform {

// How much of a place is wanted.
enum class PlaceFor {
  kLook,      // where a name lies: a volume not mounted stays so
  kName,      // kLook, and who the name is (the host file that holds a
              // volume looked at)
  kUse,       // a file or folder to use: the volume mounted when needed
  kIdentity,  // kUse, and who the name is
};

// The backend of `where` and its place.  A volume that cannot be mounted
// gives its code, with the failure noted.
int place_of(const Location& where, PlaceFor what, const Backend** backend,
             Place* place);

// The backend and place of a whole drive: its folder, or its volume
// (mounted when needed, as place_of does).
int drive_place(Drive& drive, const Backend** backend, Place* place);

// The place from which a closed file of `where` is read back as it stands
// on its medium: on a volume, what the drive's volume holds is written out
// first, and the image or device is mounted afresh for the file alone
// (its backend's open_read_back takes that volume).  A failure is noted.
int read_back_place(const Location& where, const Backend** backend,
                    Place* place);

// Tells the backends that a medium may change (a diskette prompt, the end
// of the pieces): what they hold open of one, such as the host's folder
// that pieces are made in, is let go.
void media_may_change();

// The records through which the drive model mounts, flushes and formats
// the volumes of its media, and finds the host files and folders that its
// drives stand for (backend/media.h).
const Volumes& volumes();
const HostNames& host_names();

}  // namespace morvaxel::platform
