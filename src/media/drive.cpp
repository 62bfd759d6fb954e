/*
 * Turns the allocation units the file system reports for a drive into byte counts, and takes a
 * reserve off the free bytes in whole units.
 */
#include "media/drive.h"

#include "platform/platform.h"

namespace morvaxel {

std::uint8_t is_floppy_target(std::string_view drive) {
  return drive == "A:" || drive == "B:" ? 1 : 0;
}

int drive_number(char letter) {
  // Either case gives the same number: 'a' (97) becomes 'A' (65), and 65 - 64 is 1.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  return static_cast<unsigned char>(letter) - 64;
}

std::uint8_t query_capacity(std::string_view drive, std::uint32_t& total_bytes,
                            std::uint32_t& free_bytes,
                            std::uint32_t* unit_bytes) {
  if (drive.empty()) return 0xFF;
  FsAllocation info{};
  if (platform::query_fs_allocation(drive_number(drive[0]), &info) != 0) {
    return 0xFF;
  }
  // Unsigned 32-bit products, keeping the low 32 bits.
  std::uint32_t unit =
      std::uint32_t{info.bytes_per_sector} * info.sectors_per_unit;
  total_bytes = unit * info.units;
  free_bytes = unit * info.units_available;
  if (unit_bytes != nullptr) *unit_bytes = unit;
  return 0;
}

std::uint32_t bytes_after_reserve(std::uint32_t free_bytes,
                                  std::uint32_t unit_bytes,
                                  std::uint16_t reserve_bytes) {
  if (unit_bytes == 0) {
    return reserve_bytes < free_bytes ? free_bytes - reserve_bytes : 0;
  }
  const std::uint32_t free_units = free_bytes / unit_bytes;
  // Rounds the reserve up to whole units: 1000 bytes in units of 512 need (1000 + 511) / 512 = 2,
  // so 10 free units leave 8, or 4096 bytes.
  const std::uint64_t reserve_units =
      (std::uint64_t{reserve_bytes} + unit_bytes - 1) / unit_bytes;
  // Without this test the unsigned subtraction below could wrap to a huge figure.
  if (reserve_units >= free_units) return 0;
  return static_cast<std::uint32_t>(free_units - reserve_units) * unit_bytes;
}

}  // namespace morvaxel
