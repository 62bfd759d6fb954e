// What the kernel's errno values mean as platform result codes.
#pragma once

namespace morvaxel::platform {

// The platform code for the errno value `error`; kGeneralFailure for one
// that has no closer meaning.
int code_from_errno(int error);

}  // namespace morvaxel::platform
