// The FAT engine's record of the media's volumes, filled with the engine's
// own mounts and formatter (fat_volume.h) and the diskette formats
// (diskette_formats.h).

#include "platform/fat/fat_media.h"

#include <string>

#include "platform/fat/diskette_formats.h"
#include "platform/fat/fat_volume.h"

namespace morvaxel::fat {
namespace {

unsigned format_size_named(const std::string& name) {
  const DisketteFormat* format = format_named(name);
  return format != nullptr ? format->kib : 0;
}

}  // namespace

const platform::Volumes kVolumes = {
    .mount = mount,
    .mount_in = mount_in,
    .mount_from_medium = mount_from_medium,
    .mount_from_medium_in = mount_from_medium_in,
    .flush_to_medium = flush_to_medium,
    .unmount = unmount,
    .file_mark = file_mark,
    .format_in = format_floppy_in,
    .format_size_named = format_size_named,
    .format_names = format_names,
    .fewest_format_sectors = fewest_format_sectors,
    .most_format_sectors = most_format_sectors,
};

}  // namespace morvaxel::fat
