// What kind of drive the target is, and how much room a diskette has.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvaxel {

// 1 exactly for "A:" and "B:" (upper case, nothing after the colon).
std::uint8_t is_floppy_target(std::string_view drive);

// Total and free bytes of the drive whose letter begins `drive`.  0 on
// success; 0xFF on failure, with both figures left as they were.
std::uint8_t query_capacity(std::string_view drive, std::uint32_t& total_bytes,
                            std::uint32_t& free_bytes);

// The drive number the file-system services take: A is 1, B is 2.
int drive_number(char letter);

}  // namespace morvaxel
