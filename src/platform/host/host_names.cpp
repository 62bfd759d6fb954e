// The host backend's record of the host's files and folders by their
// names, filled with host_files.h's own.

#include "platform/host/host_names.h"

#include "platform/host/host_files.h"

namespace morvaxel::host {

const platform::HostNames kNames = {
    .identity = identity,
    .folder_of = folder_of,
    .spelled_path = spelled_path,
};

}  // namespace morvaxel::host
