// What kind of drive the target is, and how much room a diskette has.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvaxel {

// 1 exactly for "A:" and "B:" (upper case, nothing after the colon).
std::uint8_t is_floppy_target(std::string_view drive);

// Total and free bytes of the drive whose letter begins `drive`, and when
// `unit_bytes` is given the size of its allocation unit (the cluster).  0 on
// success; 0xFF on failure, with every figure left as it was.
std::uint8_t query_capacity(std::string_view drive, std::uint32_t& total_bytes,
                            std::uint32_t& free_bytes,
                            std::uint32_t* unit_bytes = nullptr);

// The bytes a piece may take of `free_bytes` when `reserve_bytes` stay free.
// The reserve is kept in whole allocation units: the units it needs are
// taken off the free ones, so that a file of `reserve_bytes` still fits
// beside the piece.  A unit of 0 (not known) takes the reserve byte for
// byte.  Never below 0.
std::uint32_t bytes_after_reserve(std::uint32_t free_bytes,
                                  std::uint32_t unit_bytes,
                                  std::uint16_t reserve_bytes);

// The drive number the file-system services take: A is 1, B is 2.
int drive_number(char letter);

}  // namespace morvaxel
