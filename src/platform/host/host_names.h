// The host backend's record of the host's files and folders by their names
// (backend/media.h).
#pragma once

#include "platform/backend/media.h"

namespace morvaxel::host {

extern const platform::HostNames kNames;

}  // namespace morvaxel::host
