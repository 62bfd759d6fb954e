// Loop block devices: a device that the kernel backs with a file.  Whether
// a run reads or writes the device or the file, it is the same medium, so
// the two have one identity and share one lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace morvaxel::platform {

// Which file a loop device is bound to.  A loop device may be bound to
// another loop device: the chain is followed down to the file that holds
// the bytes.
struct LoopBacking {
  std::uint64_t device = 0;  // the file's st_dev
  std::uint64_t inode = 0;   // the file's st_ino
  // The name under which the kernel knows that file; empty when no name
  // leads to it.
  std::string path;
  // False when the chain ran deeper than it is followed (or came back to a
  // device met before): the file above is then the deepest one reached.
  bool whole = true;
};

// How many loop devices deep a chain is followed.
inline constexpr int kLoopChainDepth = 8;

// True when `st` is a loop device bound to a file; `*out` is then that
// file, or the file at the end of the chain when that file is itself a loop
// device.  The kernel is asked through `fd` when it is an open descriptor of
// the device, else through the device `path`, else (when the device cannot
// be opened) through the name it gives in /sys.
bool loop_backing(const struct stat& st, const char* path, int fd,
                  LoopBacking* out);

// The name under which the kernel knows the file directly behind the loop
// device `st` (one level only); empty when it is bound to none or the file
// has been deleted.
std::string loop_backing_path(const struct stat& st);

// For a file `st` on a file system that the kernel mounted from a loop
// device (mount -o loop), the file behind that device (followed down a
// chain of loop devices), which holds the file system: its name, and its
// identity in `*out`.  Empty when the file system lies on no loop device.
std::string loop_file_holding(const struct stat& st, LoopBacking* out);

// Opens the file `backing` found behind a loop device, to lock it:
// read-only and not blocking.  -1 when its name no longer leads to it (the
// file was renamed, or lies in another mount namespace).
int open_loop_backing(const LoopBacking& backing);

// How locking the file behind a loop device went.
enum class LoopLock {
  kNone,     // no loop device, or its file is not found under its name
  kLocked,   // the descriptor holds the lock
  kTooDeep,  // the chain runs deeper than kLoopChainDepth
  kInUse,    // another program holds a lock on the file
  kFailed,   // flock failed otherwise (the errno value in `*error`)
};

// A loop device is written through the file behind it (at the end of the
// chain, when that file is another loop device), which another run may have
// open as an image (and lock), or as another loop device: the file is
// locked as an image file is, for as long as the device is in use.  For a
// loop device `device`, `*behind` is that file and `*fd` (when kLocked) the
// descriptor that holds the lock, to be closed to give it up.
LoopLock lock_loop_backing(const std::string& device, LoopBacking* behind,
                           int* fd, int* error);

}  // namespace morvaxel::platform
