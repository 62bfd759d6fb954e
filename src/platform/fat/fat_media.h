// The FAT engine's record of the media's volumes (backend/media.h).
#pragma once

#include "platform/backend/media.h"

namespace morvaxel::fat {

extern const platform::Volumes kVolumes;

}  // namespace morvaxel::fat
