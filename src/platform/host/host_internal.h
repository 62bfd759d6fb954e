// What the host backend's own files share.  Nothing outside
// src/platform/host/ includes this file; the public face is host_files.h.
#pragma once

#include <string>

namespace morvaxel::host {

// Tells the folder lookup that the host file `path` was just created, so
// that a listing of its folder read before stays good.
void note_created(const std::string& path);

}  // namespace morvaxel::host
