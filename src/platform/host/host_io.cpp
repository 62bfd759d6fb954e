// Plain I/O on open host files: reads and writes whole (kernel/
// full_transfer.h), the copy between two of them, positions, sizes, and
// putting what was written on the medium.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"
#include "platform/kernel/error_codes.h"
#include "platform/kernel/full_transfer.h"
#include "platform/kernel/kernel_copy.h"

namespace morvaxel::host {

using platform::code_from_errno;

int read(int fd, void* buffer, std::uint32_t count, std::uint32_t* done,
         Failure* why) {
  std::size_t moved = 0;
  const int error = platform::read_fully(fd, buffer, count, &moved);
  *done = static_cast<std::uint32_t>(moved);
  return error != 0 ? failed(why, "read", error) : kOk;
}

int write(int fd, const void* buffer, std::uint32_t count, std::uint32_t* done,
          Failure* why) {
  std::size_t moved = 0;
  const int error = platform::write_fully(fd, buffer, count, &moved);
  *done = static_cast<std::uint32_t>(moved);
  // A full medium is a short write, which the caller will not accept.
  if (error == ENOSPC || error == EDQUOT) {
    failed(why, "write", error);
    return kOk;
  }
  return error != 0 ? failed(why, "write", error) : kOk;
}

int copy(int source_fd, int target_fd, std::uint32_t count,
         platform::CopyWay way, void* buffer, std::uint32_t buffer_size,
         CopyResult* result, Failure* why) {
  int error = 0;
  if (platform::kernel_copy(source_fd, target_fd, nullptr, count, way, buffer,
                            buffer_size, result, &error) == kNotSupported) {
    return kNotSupported;
  }
  // A full medium leaves `moved` short.
  if (result->short_write || result->write_code != 0) {
    failed(why, "write", error);
  }
  if (result->read_code != 0) failed(why, "read", error);
  return kOk;
}

int seek_relative(int fd, std::int64_t distance, Failure* why) {
  if (lseek(fd, static_cast<off_t>(distance), SEEK_CUR) < 0) {
    return failed(why, "seek", errno);
  }
  return kOk;
}

int read_at(int fd, std::uint64_t offset, void* buffer, std::uint32_t count,
            std::uint32_t* done, Failure* why) {
  std::size_t moved = 0;
  const int error = platform::pread_fully(fd, buffer, count,
                                          static_cast<off_t>(offset), &moved);
  *done = static_cast<std::uint32_t>(moved);
  return error != 0 ? failed(why, "read", error) : kOk;
}

int seek_to(int fd, std::uint64_t offset, Failure* why) {
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return failed(why, "seek", errno);
  }
  return kOk;
}

int cut_to(int fd, std::uint64_t size, Failure* why) {
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    return failed(why, "truncate", errno);
  }
  return seek_to(fd, size, why);
}

bool can_read_again(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

bool is_regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int size(int fd, std::uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return code_from_errno(errno);
  *size = static_cast<std::uint64_t>(st.st_size);
  return kOk;
}

int close(int fd, Failure* why) {
  if (::close(fd) != 0) return failed(why, "close", errno);
  return kOk;
}

void start_write_back(int fd) {
  // Only a hint: a file system that cannot start it syncs it all later.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace {

// Syncs the file open as `fd`, then the folder open as `folder_fd` (named
// `folder` in a failure), which it closes.
int sync_file_and_folder(int fd, int folder_fd, const std::string& folder,
                         Failure* why) {
  int error = fsync(fd) != 0 ? errno : 0;
  if (error != 0) {
    if (folder_fd >= 0) ::close(folder_fd);
    return failed(why, "sync", error);
  }
  if (folder_fd < 0 || fsync(folder_fd) != 0) {
    error = errno;
    if (folder_fd >= 0) ::close(folder_fd);
    why->subject = folder;
    return failed(why, "sync", error);
  }
  ::close(folder_fd);
  return kOk;
}

}  // namespace

int sync(int fd, const std::string& folder, Failure* why) {
  if (folder.empty()) {
    return fsync(fd) != 0 ? failed(why, "sync", errno) : kOk;
  }
  return sync_file_and_folder(
      fd, ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder,
      why);
}

int sync_in(int fd, int folder_fd, const std::string& folder, Failure* why) {
  // The held descriptor may only locate the folder: it is opened for the
  // sync from itself, never again by its name.
  return sync_file_and_folder(
      fd, openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder,
      why);
}

}  // namespace morvaxel::host
