// Test-only: a medium that changes a piece under the program after its
// close, for the tests of the verification of what was written.
#include "platform/fault/fault.h"

#if defined(MORVAXEL_FAULT_INJECTION)

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/drives/drive_table.h"
#include "platform/drives/series.h"
#include "platform/fat/fat_volume.h"

namespace morvaxel::platform {
namespace {

// Finds where byte `position` of the piece lies on the host: the host file
// itself, or the image or device of its FAT medium; with `entry` the first
// byte of its directory entry there.
bool find_byte(const char* path, std::uint64_t position, bool entry,
               std::string* host, std::uint64_t* offset) {
  Location where;
  if (locate(path, &where) != kOk) return false;
  if (!where.on_volume) {
    if (entry) return false;
    *host = where.path;
    *offset = position;
    return true;
  }
  Drive& drive = *where.drive;
  if (drive.volume != nullptr) fat::flush_to_medium(drive.volume);
  *host = medium_of(drive);
  fat::Volume* reader = nullptr;
  if (fat::mount_from_medium(host->c_str(), &reader) != kOk) return false;
  int code =
      fat::medium_offset(reader, where.path.c_str(),
                         static_cast<std::uint32_t>(position), entry, offset);
  fat::unmount(reader);
  if (const char* other = std::getenv("MORVAXEL_FAULT_CORRUPT_FILE")) {
    *host = other;
  }
  return code == kOk;
}

}  // namespace

void fault_piece_closed(const char* path) {
  static long closed = 0;
  const char* setting = std::getenv("MORVAXEL_FAULT_CORRUPT");
  if (setting == nullptr) return;
  ++closed;
  char* rest = nullptr;
  if (std::strtol(setting, &rest, 10) != closed) return;
  // N@entry: the piece's directory entry is lost instead (marked free).
  bool entry = std::strcmp(rest, "@entry") == 0;
  std::uint64_t position =
      *rest == '@' && !entry ? std::strtoull(rest + 1, nullptr, 10) : 0;
  std::string host;
  std::uint64_t offset = 0;
  if (!find_byte(path, position, entry, &host, &offset)) return;
  int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  unsigned char byte = 0;
  auto at = static_cast<off_t>(offset);
  if (pread(fd, &byte, 1, at) == 1) {
    byte = entry ? 0xE5 : byte ^ 0xFF;
    if (pwrite(fd, &byte, 1, at) == 1) fsync(fd);
  }
  ::close(fd);
}

}  // namespace morvaxel::platform

#endif
