/*
 * Folds errno values into the smaller set of platform codes with one switch, so several causes
 * share a code and the errno cannot be recovered from the result.
 */
#include "platform/kernel/error_codes.h"

#include <cerrno>

#include "base/platform_types.h"

namespace morvaxel::platform {

int code_from_errno(int error) {
  switch (error) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
      return kAccessDenied;
    case EROFS:
      return kWriteProtect;
    case ENOSPC:
    case EDQUOT:
      return kDiskFull;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case ENAMETOOLONG:
      return kFilenameExceedsRange;
    case EBUSY:
    case ETXTBSY:
      return kSharingViolation;
    case ENOMEM:
      return kNotEnoughMemory;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kNotReady;
    // Zero has no case of its own, so it too gives kGeneralFailure and not a success code.
    default:
      return kGeneralFailure;
  }
}

}  // namespace morvaxel::platform
