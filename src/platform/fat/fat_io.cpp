// The raw reads and writes inside a volume that every other part of the
// engine goes through, each whole (kernel/full_transfer.h), and the sync of
// the medium.
#include <errno.h>
#include <unistd.h>

#include <string>

#include "platform/fat/fat_internal.h"
#include "platform/kernel/full_transfer.h"

namespace morvaxel::fat {

namespace {

int code_for_write_error(int err) {
  switch (err) {
    case EROFS:
    case EPERM:
    case EACCES:
      return kWriteProtect;
    case ENOSPC:
      return kDiskFull;
    default:
      return code_for_read_error(err);
  }
}

// Reads exactly `length` bytes at `offset` of the volume's medium; a short
// file gives kDamagedMedia.
int pread_all(const Volume* v, std::uint64_t offset, void* buffer,
              std::size_t length) {
  std::size_t done = 0;
  const int error = platform::pread_fully(v->fd, buffer, length,
                                          static_cast<off_t>(offset), &done);
  if (error != 0) return fail_system(v, code_for_read_error(error), error);
  if (done == length) return kOk;
  return fail(v, kDamagedMedia,
              "the medium ends inside the file system, before byte " +
                  std::to_string(offset + length));
}

bool inside_volume(const Volume* v, std::uint64_t offset, std::size_t length) {
  return offset <= v->geo.volume_bytes &&
         length <= v->geo.volume_bytes - offset;
}

int outside_volume(const Volume* v, std::uint64_t offset) {
  return fail(v, kDamagedMedia,
              "a structure points outside the file system (byte " +
                  std::to_string(offset) + ")");
}

}  // namespace

int code_for_read_error(int err) {
  switch (err) {
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return kNotReady;
    default:
      return kGeneralFailure;
  }
}

int read_at(const Volume* v, std::uint64_t offset, void* buffer,
            std::size_t length) {
  if (!inside_volume(v, offset, length)) return outside_volume(v, offset);
  if (v->direct_block != 0) return read_direct(v, offset, buffer, length);
  return pread_all(v, offset, buffer, length);
}

int write_at(Volume* v, std::uint64_t offset, const void* buffer,
             std::size_t length) {
  if (v->read_only) {
    return fail(v, kWriteProtect, "the medium is open read-only");
  }
  if (!inside_volume(v, offset, length)) return outside_volume(v, offset);
  std::size_t done = 0;
  const int error = platform::pwrite_fully(v->fd, buffer, length,
                                           static_cast<off_t>(offset), &done);
  if (error != 0) return fail_system(v, code_for_write_error(error), error);
  if (done == length) return kOk;
  return fail(v, kDiskFull, "the medium takes no more bytes");
}

int sync_medium(Volume* v) {
  if (v->read_only) {
    return fail(v, kWriteProtect, "the medium is open read-only");
  }
  // A device that cannot be synced (EINVAL) holds what it was given.
  if (fdatasync(v->fd) == 0 || errno == EINVAL) return kOk;
  return fail_system(v, code_for_write_error(errno), errno);
}

}  // namespace morvaxel::fat
