// The FAT engine's record of operations (backend/backend.h): the files of a
// mounted volume, for the drives of diskette images, image series and
// devices.  A place is a mounted volume and a path inside it.
#pragma once

#include "platform/backend/backend.h"

namespace morvaxel::fat {

extern const platform::Backend kBackend;

}  // namespace morvaxel::fat
