// The image series: a drive set to a pattern like disks/disk###.img holds
// one numbered image at a time.  Which image that is, how the drive moves on
// to the next one (made as a blank diskette when it is not there), and the
// checks that keep every image of the series on the medium: the series'
// folder is held open once walked, and every image is made and opened
// relative to it; it stays the same folder, and no folder or image of it
// is a link.
#pragma once

#include <string>
#include <vector>

#include "platform/backend/backend.h"
#include "platform/drives/drive.h"

namespace morvaxel::platform {

// The host path of the image a series drive holds now.
std::string series_image(const Drive& drive);

// The host path of image `number` (1 for the first) of a series drive.
std::string series_image_numbered(const Drive& drive, int number);

// The host image or device that an image or series drive holds now.
std::string medium_of(const Drive& drive);

// The open folder that holds the image a series drive holds now, in
// `*folder`, and the image's name in it, in `*name`: the folder is walked as
// next_series_image walks it (never through a link, never into another
// mount) unless it is held already.  kAccessDenied (noted) for a folder
// refused on the way; with the folder not there, -1 in `*folder` and the
// errno of its open in `*error`.
int series_image_in(Drive& drive, int* folder, std::string* name, int* error);

// How the image a series drive holds now is mounted.
enum class SeriesMount {
  kToWrite,
  kToRead,      // only read, its lock shared with other readers
  kFromMedium,  // read as it stands on the medium, to read back a piece
};

// Mounts the image the series drive holds now (see series_image_in), opened
// relative to the series' folder as it was walked: never through a link,
// whatever the folder's path names meanwhile.  A folder refused on the way
// is noted already (`*noted`).  A folder that is not there gives
// kAccessDenied when its open was denied (EACCES), as the image's own open
// would, else kNotReady, with the errno in `why`.
int mount_series_image(Drive& drive, SeriesMount how, fat::Volume** out,
                       Failure* why, bool* noted);

// Moves the series drive `drive` (its volume unmounted) on to its next
// image, which is made as a blank diskette when it is not there.  Only a
// regular file is taken as an image (kAccessDenied for a link, a FIFO or a
// device of its name).  A failure to make the image shows when the image is
// looked at; it is noted now.  Without `make_blank` (a series that is only
// read) a missing image is left missing, and the first move from the image
// looked at before any change goes to the second image.
int next_series_image(Drive& drive, bool make_blank = true);

// The files of the series' folder whose names have the series' form, with
// any number, as host paths.
std::vector<std::string> series_images_present(const Drive& drive);

}  // namespace morvaxel::platform
