/*
 * Tests once per process whether /proc/self/fd can be relied on, and builds names in it; the
 * static result serves later calls.
 */
#include "platform/kernel/proc_descriptors.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace morvaxel::platform {

bool kernel_descriptor_names() {
  static const bool kernels = [] {
    const int proc =
        ::open("/proc", O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return false;
    struct statfs fs {};
    const bool ok = fstatfs(proc, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    ::close(proc);
    // Asked by path this time, so that a file system mounted over the folder shows its own type.
    return ok && statfs("/proc/self/fd", &fs) == 0 &&
           fs.f_type == PROC_SUPER_MAGIC;
  }();
  return kernels;
}

std::string descriptor_name(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace morvaxel::platform
