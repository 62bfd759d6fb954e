// Decimal digits of a number, written into a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvaxel {

// Writes the decimal digits of `value` into `out` (at most 20 bytes) and
// returns how many were written.
inline std::size_t unsigned_digits(std::uint64_t value, char* out) {
  char reversed[20];
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

}  // namespace morvaxel
