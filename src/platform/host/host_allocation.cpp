// The capacity figures of a host file system.
#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"

namespace morvaxel::host {

int allocation(const std::string& folder, FsAllocation* out, Failure* why) {
  struct statvfs fs;
  if (statvfs(folder.c_str(), &fs) != 0) return failed(why, "statvfs", errno);
  // Report the figures in units the 32-bit products can carry: a medium
  // larger than 4 GiB shows as just under 4 GiB rather than wrapping.
  std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (unit == 0 || unit > 32768) unit = 4096;
  // An empty medium must still show as empty, and one that holds anything
  // as not empty, so the free figure stays below the total unless the two
  // were equal.
  std::uint64_t limit = 0xFFFFFFFFull / unit;
  std::uint64_t units = fs.f_blocks < limit ? fs.f_blocks : limit;
  std::uint64_t available = fs.f_bavail;
  if (available >= fs.f_blocks) {
    available = units;
  } else if (available >= units) {
    available = units - 1;
  }
  *out = FsAllocation{0, 1, static_cast<std::uint32_t>(units),
                      static_cast<std::uint32_t>(available),
                      static_cast<std::uint16_t>(unit)};
  return kOk;
}

}  // namespace morvaxel::host
