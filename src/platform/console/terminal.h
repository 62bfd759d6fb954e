// What the console offers the rest of the platform.
#pragma once

#include <cstddef>

namespace morvaxel::platform {

// Writes out what console_write has held back.
void console_flush();

// Writes all `length` bytes to the descriptor `fd`, as far as it takes them.
void write_all(int fd, const char* bytes, std::size_t length);

}  // namespace morvaxel::platform
