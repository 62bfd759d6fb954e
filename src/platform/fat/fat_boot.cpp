// The boot sector: what a FAT12/FAT16 volume's first sector must say, and
// the geometry it gives.
#include <string>

#include "platform/fat/fat_internal.h"

namespace morvaxel::fat {

namespace {

bool is_power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

// Checks run from single fields to sums over them, since later arithmetic relies on earlier
// refusals. `s` must hold at least 39 bytes; `*geo` is written only once every check has passed,
// `*reason` only on a refusal.
int parse_boot_sector(const std::uint8_t* s, std::uint64_t image_bytes,
                      Geometry* geo, std::string* reason) {
  auto refuse = [reason](const std::string& what) {
    *reason = kNoFileSystem + what;
    return kDamagedMedia;
  };
  Geometry g;
  g.bytes_per_sector = get16(s + 0x0B);
  g.sectors_per_cluster = s[0x0D];
  g.reserved_sectors = get16(s + 0x0E);
  g.fat_count = s[0x10];
  g.root_entries = get16(s + 0x11);
  g.total_sectors = get16(s + 0x13);
  // The 16-bit count ends at 65535; a larger volume stores 0 there and its count in the 32-bit
  // field.
  if (g.total_sectors == 0) g.total_sectors = get32(s + 0x20);
  g.media = s[0x15];
  g.sectors_per_fat = get16(s + 0x16);

  const std::uint32_t bps = g.bytes_per_sector;
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) {
    return refuse("bytes per sector " + std::to_string(bps));
  }
  // Zero fails the power-of-two test too, so the division by this value below cannot be by zero.
  if (!is_power_of_two(g.sectors_per_cluster) || g.sectors_per_cluster > 128) {
    return refuse("sectors per cluster " +
                  std::to_string(g.sectors_per_cluster));
  }
  if (g.reserved_sectors == 0) return refuse("no reserved sector");
  if (g.fat_count == 0) return refuse("no copy of the FAT");
  if (g.media != 0xF0 && g.media < 0xF8) {
    static const char kHex[] = "0123456789ABCDEF";
    return refuse(std::string("media byte 0x") + kHex[g.media >> 4] +
                  kHex[g.media & 15]);
  }
  // No root entries or no 16-bit FAT size: a FAT32 layout, not handled here.
  if (g.root_entries == 0 || g.sectors_per_fat == 0) {
    return refuse(g.root_entries == 0 ? "no entries in the root folder"
                                      : "no sectors per FAT");
  }

  // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, 14 sectors of 512.
  const std::uint64_t root_sectors =
      (static_cast<std::uint64_t>(g.root_entries) * kEntrySize + bps - 1) / bps;
  const std::uint64_t meta_sectors =
      g.reserved_sectors +
      static_cast<std::uint64_t>(g.fat_count) * g.sectors_per_fat +
      root_sectors;
  // Keeps the unsigned subtraction below from wrapping.
  if (meta_sectors >= g.total_sectors) {
    return refuse("the boot sector, FATs and root folder take all " +
                  std::to_string(g.total_sectors) + " sectors");
  }
  const std::uint64_t clusters =
      (g.total_sectors - meta_sectors) / g.sectors_per_cluster;
  if (clusters == 0 || clusters >= 65525) {
    return refuse(std::to_string(clusters) + " data clusters");
  }
  g.cluster_count = static_cast<std::uint32_t>(clusters);
  // The cluster count alone decides the entry width: a 1.44M diskette has 2880 - 33 = 2847
  // clusters, so FAT12.
  g.fat16 = clusters >= 4085;

  // Cluster numbers start at 2, so the FAT has two entries more than there are clusters.
  const std::uint64_t entries = clusters + 2;
  // A 12-bit entry takes a byte and a half, rounded up at the end: 2849 entries need 4274 bytes,
  // and nine sectors give 4608.
  const std::uint64_t needed = g.fat16 ? entries * 2 : (entries * 3 + 1) / 2;
  g.fat_bytes = static_cast<std::uint64_t>(g.sectors_per_fat) * bps;
  if (needed > g.fat_bytes) {
    return refuse("a FAT of " + std::to_string(g.fat_bytes) +
                  " bytes cannot hold " + std::to_string(clusters) +
                  " clusters");
  }

  g.volume_bytes = static_cast<std::uint64_t>(g.total_sectors) * bps;
  // A medium larger than its file system is accepted; a shorter one would leave clusters past its
  // end.
  if (g.volume_bytes > image_bytes) {
    return refuse("the file system takes " + std::to_string(g.volume_bytes) +
                  " bytes, the medium holds " + std::to_string(image_bytes));
  }

  g.fat_offset = static_cast<std::uint64_t>(g.reserved_sectors) * bps;
  // For 1.44M: 512 + 2 * 4608 = 9728, and the data starts 7168 bytes later, at 16896.
  g.root_offset = g.fat_offset + g.fat_count * g.fat_bytes;
  g.data_offset = g.root_offset + root_sectors * bps;
  g.cluster_bytes = static_cast<std::uint64_t>(g.sectors_per_cluster) * bps;
  // This mark says the serial number at 0x27 is present; file_mark reads it only then.
  g.extended_boot = s[0x26] == 0x29;
  *geo = g;
  return kOk;
}

}  // namespace morvaxel::fat
