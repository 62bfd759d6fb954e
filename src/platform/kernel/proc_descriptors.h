// The kernel's names of this process's open files, /proc/self/fd/N: each
// leads to the open file itself, whatever has taken its name since, and an
// unnamed file (O_TMPFILE) is named through it.
#pragma once

#include <string>

namespace morvaxel::platform {

// Whether /proc/self/fd is the kernel's folder of this process's
// descriptors, asked once.  /proc must be the proc file system itself (not
// a link, not a plain folder such as a root made without it), and nothing
// else may be mounted over the folder of descriptors: what stands there
// otherwise may be links at the descriptors' numbers, to any file at all.
// A proc file system mounted at /proc stays there for the run, as a mount
// point cannot be renamed or removed.
bool kernel_descriptor_names();

// "/proc/self/fd/N" for the open `fd`; to be opened or linked only when
// kernel_descriptor_names() holds.
std::string descriptor_name(int fd);

}  // namespace morvaxel::platform
