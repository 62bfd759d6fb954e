// The copy from one open file into another: from a file with a host
// descriptor the kernel's copy where both files allow it (into a diskette
// image's clusters, or into a host file the way its file system copies
// best), else a read and a write through the caller's buffer, in the one
// buffered loop (kernel/kernel_copy.h).  Either way a copy counts as reads
// and writes for the fault points.

#include "platform/fault/fault.h"
#include "platform/files/open_files.h"
#include "platform/kernel/kernel_copy.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

// The steps of a copy through the caller's buffer between two open files.
// Each counts as the read or the write it is, for the fault hook.
int read_step(void* source, void* buffer, std::uint32_t want,
              std::uint32_t* got, bool* ended, int*) {
  *got = 0;
  if (fault_here(FaultKind::kRead)) return kGeneralFailure;
  const int code =
      read_open(*static_cast<OpenFile*>(source), buffer, want, got);
  *ended = *got < want;  // a read gives all it is asked for up to the end
  return code;
}

int write_step(void* target, const void* buffer, std::uint32_t length,
               std::uint32_t* put, int*) {
  const std::uint32_t take =
      fault_here(FaultKind::kWrite) ? length / 2 : length;
  return write_open(*static_cast<OpenFile*>(target), buffer, take, put);
}

}  // namespace

int copy_between(FileHandle from, FileHandle to, std::uint32_t count,
                 void* buffer, std::uint32_t buffer_size, CopyResult* result) {
  *result = CopyResult{};
  OpenFile* source = file_of(from);
  OpenFile* target = file_of(to);
  if (source == nullptr) result->read_code = kInvalidHandle;
  if (target == nullptr) result->write_code = kInvalidHandle;
  if (buffer == nullptr || buffer_size == 0) {
    result->read_code = kInvalidParameter;
  }
  if (result->read_code != 0 || result->write_code != 0) {
    return result->read_code != 0 ? result->read_code : result->write_code;
  }
  const std::uint32_t requested = count;
  int code = kNotSupported;
  const int source_fd = source->backend->descriptor(source->file);
  if (source_fd >= 0 && source->copies.allowed && target->copies.allowed) {
    // A copy counts as a read followed by a write, so that a fault can be
    // placed on either half.
    if (fault_here(FaultKind::kRead)) {
      result->read_code = kGeneralFailure;
      return kOk;
    }
    if (fault_here(FaultKind::kWrite)) count /= 2;
    Failure why;
    code = target->backend->copy_in(target->file, source_fd, &source->copies,
                                    count, buffer, buffer_size, result, &why);
    if (code != kOk && code != kNotSupported) {
      result->write_code = code;  // the image's structures failed
    }
    note_file_failure(result->read_code != 0 ? *source : *target, why,
                      result->read_code != 0    ? result->read_code
                      : result->write_code != 0 ? result->write_code
                                                : kDiskFull);
    // A target that the kernel cannot copy into is not tried again.
    if (code == kNotSupported) target->copies.allowed = false;
  }
  if (code == kNotSupported) {
    *result = CopyResult{};
    const BufferedEnds ends{source, target, read_step, write_step, nullptr};
    int error = 0;
    buffered_copy(ends, count, buffer, buffer_size, result, &error);
  }
  if (result->read_code == 0 && result->write_code == 0 &&
      !result->source_ended && result->moved < requested) {
    result->short_write = true;
    note_failure_reason(target->subject, "write", code_reason(kDiskFull));
  }
  return kOk;
}

}  // namespace morvaxel::platform
