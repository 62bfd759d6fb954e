/*
 * Recognises floppy targets, numbers drives and turns the file system's allocation figures into
 * byte counts.
 */
#include "media/drive.h"

#include "platform/platform.h"

namespace morvaxel {

std::uint8_t is_floppy_target(std::string_view drive) {
  return drive == "A:" || drive == "B:" ? 1 : 0;
}

// Lower case is folded first: 'b' (98) becomes 66, giving 2.
int drive_number(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  return static_cast<unsigned char>(letter) - 64;
}

std::uint8_t query_capacity(std::string_view drive, std::uint32_t& total_bytes,
                            std::uint32_t& free_bytes) {
  if (drive.empty()) return 0xFF;
  FsAllocation info{};
  if (platform::query_fs_allocation(drive_number(drive[0]), &info) != 0) {
    return 0xFF;
  }
  // Unsigned 32-bit products, keeping the low 32 bits.
  std::uint32_t unit =
      std::uint32_t{info.bytes_per_sector} * info.sectors_per_unit;
  // With 512-byte sectors, 2 per unit, 100 units make 102400 bytes; 4 GiB would wrap to 0.
  total_bytes = unit * info.units;
  free_bytes = unit * info.units_available;
  return 0;
}

}  // namespace morvaxel
