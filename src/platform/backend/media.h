// The faces of the backends that the drive model calls for the media
// themselves, beside the files on them (backend/backend.h): the Volumes
// record mounts, flushes, unmounts and formats the volumes of diskette
// images, image series and devices, and names the diskette formats; the
// HostNames record finds and tells apart the host files and folders that
// drives stand for.  The FAT engine fills Volumes (fat/fat_media.cpp), the
// host backend fills HostNames (host/host_names.cpp); the drive model takes
// both from its one picking place (drives/backend_place.h).  Results and
// failures are as backend/backend.h says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/platform_types.h"
#include "platform/backend/backend.h"

namespace morvaxel::fat {
struct Volume;  // a mounted volume, the FAT engine's own
}  // namespace morvaxel::fat

namespace morvaxel::platform {

// The volumes of the media.  Every member is set.
struct Volumes {
  // Mounts the image or device at `host_path`; without `follow_link` a
  // link there is refused, with `only_read` the medium is only read.
  int (*mount)(const char* host_path, fat::Volume** out, Failure* why,
               bool follow_link, bool only_read);
  // mount for the image file `name` of the open folder `folder`, never
  // through a link.
  int (*mount_in)(int folder, const char* name, fat::Volume** out, Failure* why,
                  bool only_read);
  // Mounts read-only as the medium holds it, past what the system keeps in
  // memory, to read back what another mount wrote and flushed.
  int (*mount_from_medium)(const char* host_path, fat::Volume** out,
                           Failure* why);
  int (*mount_from_medium_in)(int folder, const char* name, fat::Volume** out,
                              Failure* why);
  // Puts what the volume holds in memory onto the medium.
  int (*flush_to_medium)(fat::Volume* volume, Failure* why);
  // Writes back and closes, whatever happens.
  int (*unmount)(fat::Volume* volume, Failure* why);
  // What knows the file `path` of the volume again: where its entry lies,
  // a digest of what the entry tells of it, and the volume's serial number;
  // an empty `path` gives the serial alone.
  int (*file_mark)(fat::Volume* volume, const char* path,
                   std::uint64_t* entry_offset, std::uint64_t* entry_digest,
                   std::uint32_t* serial);
  // Makes `name` in the open folder `folder` a new, blank diskette image
  // of `kib` KiB, whole or not at all.
  int (*format_in)(int folder, const char* name, unsigned kib, Failure* why);
  // The size in KiB of the diskette format `name` names, in any case; 0
  // for a name of none.
  unsigned (*format_size_named)(const std::string& name);
  // The names of the formats, as a hint lists them.
  std::string (*format_names)();
  // The fewest and the most sectors of 512 bytes a format has.
  std::uint32_t (*fewest_format_sectors)();
  std::uint32_t (*most_format_sectors)();
};

// The host's files and folders by their names.  Every member is set.
struct HostNames {
  // Which file `path` names, its links followed.
  int (*identity)(const std::string& path, FileIdentity* out);
  // The folder that holds `path`: "." for a bare name, "/" at the root.
  std::string (*folder_of)(const std::string& path);
  // `root` followed by `parts`, each component spelled as the folder above
  // it spells it (an entry of that name, else one that matches it without
  // regard to ASCII case, else the component as given).
  std::string (*spelled_path)(const std::string& root,
                              const std::vector<std::string>& parts);
};

}  // namespace morvaxel::platform
