// Which block devices a write to a file system reaches, as the kernel's
// /sys/dev/block tells: a file system on a partition writes that partition
// and the disk it is part of; one on a mapped or combined device (device
// mapper, RAID) writes the devices beneath as well.
#pragma once

#include <cstdint>

namespace morvaxel::platform {

// The most devices block_devices_beneath gives.
inline constexpr int kMostDevicesBeneath = 16;

// The block devices (st_rdev numbers) that a file system on the device
// `device` (a folder's st_dev) writes when a file on it is written: the
// device itself first, then its whole disk and the devices it is built on,
// a few levels deep, each once.  A device the kernel does not list as a
// block device (the anonymous one of tmpfs, btrfs, overlay) is only itself.
// Returns how many of `out` it filled.
int block_devices_beneath(std::uint64_t device,
                          std::uint64_t (&out)[kMostDevicesBeneath]);

}  // namespace morvaxel::platform
