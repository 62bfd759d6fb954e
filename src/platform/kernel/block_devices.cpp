/*
 * Collects the devices under one device number by a depth-first walk of /sys/dev/block. add
 * records a device, then calls itself for the disk around a partition and for each readable entry
 * in the slaves folder. Found carries the caller's array and the fill count through the recursion,
 * so results land directly in the caller's memory.
 */
#include "platform/kernel/block_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace morvaxel::platform {
namespace {

// How many levels of disks and devices beneath are followed.
constexpr int kDepth = 4;

// The device number in the sysfs file `path` ("MAJOR:MINOR").
bool read_device(const std::string& path, std::uint64_t* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  unsigned major_number = 0;
  unsigned minor_number = 0;
  if (n <= 0 || std::sscanf(text, "%u:%u", &major_number, &minor_number) != 2) {
    return false;
  }
  *out = makedev(major_number, minor_number);
  return true;
}

struct Found {
  std::uint64_t (&devices)[kMostDevicesBeneath];
  int count = 0;
};

void add(std::uint64_t device, int depth, Found* found) {
  // A disk reached twice, say through two partitions of it in one RAID, is recorded once and not
  // walked again.
  for (int i = 0; i < found->count; ++i) {
    if (found->devices[i] == device) return;
  }
  if (found->count == kMostDevicesBeneath) return;
  found->devices[found->count++] = device;
  // The first device has depth 0, so in a straight chain the fifth device (depth 4) is still
  // recorded but not looked beneath.
  if (depth == kDepth) return;
  const std::string base = "/sys/dev/block/" + std::to_string(major(device)) +
                           ":" + std::to_string(minor(device));
  std::uint64_t below = 0;
  // A partition: its folder stands in the disk's.
  if (access((base + "/partition").c_str(), F_OK) == 0 &&
      read_device(base + "/../dev", &below)) {
    add(below, depth + 1, found);
  }
  DIR* slaves = opendir((base + "/slaves").c_str());
  if (slaves == nullptr) return;
  while (const dirent* entry = readdir(slaves)) {
    if (entry->d_name[0] == '.') continue;
    if (read_device(base + "/slaves/" + entry->d_name + "/dev", &below)) {
      add(below, depth + 1, found);
    }
  }
  closedir(slaves);
}

}  // namespace

int block_devices_beneath(std::uint64_t device,
                          std::uint64_t (&out)[kMostDevicesBeneath]) {
  Found found{out};
  add(device, 0, &found);
  return found.count;
}

}  // namespace morvaxel::platform
