// The diskette formats: one row each, read by everything that knows them.
// The name a MORVAXEL_FORMAT_X setting gives, the size, and the geometry
// the formatter lays down (as mkfs.fat lays out that size: 512-byte
// sectors, 1 reserved sector, 2 FATs, 2 heads); the names in the hint of a
// setting that names none, and the sizes of the devices taken for diskette
// drives, come from the rows too.  A new format is a new row.
#pragma once

#include <cstdint>
#include <string>

namespace morvaxel::fat {

struct DisketteFormat {
  const char* name;  // as a setting names it, in any case: "1.44M"
  unsigned kib;      // its size in KiB
  std::uint32_t total_sectors;
  std::uint32_t sectors_per_cluster;
  std::uint32_t root_entries;
  std::uint32_t sectors_per_fat;
  std::uint8_t media;
  std::uint32_t sectors_per_track;
};

//   name   kib   sectors  cluster  root  FAT  media  sectors/track  free bytes
//   360K    360      720     1024   112    2   0xFD              9     362496
//   720K    720     1440     1024   112    3   0xF9              9     730112
//   1.2M   1200     2400      512   224    7   0xF9             15    1213952
//   1.44M  1440     2880      512   224    9   0xF0             18    1457664
//   2.88M  2880     5760     1024   224    9   0xF0             36    2931712
inline constexpr DisketteFormat kDisketteFormats[] = {
    {"360K", 360, 720, 2, 112, 2, 0xFD, 9},
    {"720K", 720, 1440, 2, 112, 3, 0xF9, 9},
    {"1.2M", 1200, 2400, 1, 224, 7, 0xF9, 15},
    {"1.44M", 1440, 2880, 1, 224, 9, 0xF0, 18},
    {"2.88M", 2880, 5760, 2, 224, 9, 0xF0, 36},
};

// The format of `kib` KiB, or the one `name` names (any case); nullptr
// for none.
const DisketteFormat* format_of_size(unsigned kib);
const DisketteFormat* format_named(const std::string& name);

// The names, as a hint lists them: "360K, 720K, 1.2M, 1.44M or 2.88M".
std::string format_names();

// The fewest and the most sectors of 512 bytes a format has.
std::uint32_t fewest_format_sectors();
std::uint32_t most_format_sectors();

}  // namespace morvaxel::fat
