/*
 * Each function hands the shared loop a lambda that turns the count already moved into the next
 * address and remaining length, so a retry resumes exactly where the last call stopped.
 */
#include "platform/kernel/full_transfer.h"

#include <unistd.h>

namespace morvaxel::platform {

int read_fully(int fd, void* buffer, std::size_t length, std::size_t* done) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return transfer_fully(length, done, [&](std::size_t moved) {
    // With length 10 and a first read of 4, the next call asks for 6 bytes at bytes + 4.
    return ::read(fd, bytes + moved, length - moved);
  });
}

int write_fully(int fd, const void* buffer, std::size_t length,
                std::size_t* done) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return transfer_fully(length, done, [&](std::size_t moved) {
    return ::write(fd, bytes + moved, length - moved);
  });
}

int pread_fully(int fd, void* buffer, std::size_t length, off_t offset,
                std::size_t* done) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return transfer_fully(length, done, [&](std::size_t moved) {
    // pread leaves the descriptor's position alone, so the offset must advance with the buffer, or
    // a short read would be followed by the same file bytes again.
    return ::pread(fd, bytes + moved, length - moved,
                   offset + static_cast<off_t>(moved));
  });
}

int pwrite_fully(int fd, const void* buffer, std::size_t length, off_t offset,
                 std::size_t* done) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return transfer_fully(length, done, [&](std::size_t moved) {
    // At offset 512 with 100 bytes moved, the next write lands at 612.
    return ::pwrite(fd, bytes + moved, length - moved,
                    offset + static_cast<off_t>(moved));
  });
}

}  // namespace morvaxel::platform
