// The host backend's record of operations (backend/backend.h): files and
// folders of the host, for the folder-backed drives and the names without a
// drive.  A place is a host path and the medium folder it lies beneath.
#pragma once

#include "platform/backend/backend.h"

namespace morvaxel::host {

extern const platform::Backend kBackend;

}  // namespace morvaxel::host
