// The copy from one open file into another: from a host file the kernel's
// copy where both files allow it (into a diskette image's clusters, or into
// a host file the way its file system copies best), else a read and a
// write through the caller's buffer.  Either way a copy counts as reads and
// writes for the fault points.

#include <algorithm>

#include "platform/fault/fault.h"
#include "platform/files/open_files.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

// Through `buffer`: a read of at most `size` bytes, then a write of what was
// read, until `count` bytes are moved, the source ends or a step fails.
// Each step counts as the read or the write it is, for the fault hook.
void copy_through(OpenFile& source, OpenFile& target, std::uint32_t count,
                  void* buffer, std::uint32_t size, CopyResult* result) {
  while (result->moved < count) {
    const std::uint32_t want = std::min(size, count - result->moved);
    if (fault_here(FaultKind::kRead)) {
      result->read_code = kGeneralFailure;
      return;
    }
    std::uint32_t got = 0;
    int code = read_open(source, buffer, want, &got);
    if (code != kOk) {
      result->read_code = code;
      return;
    }
    const std::uint32_t take = fault_here(FaultKind::kWrite) ? got / 2 : got;
    std::uint32_t put = 0;
    code = write_open(target, buffer, take, &put);
    result->moved += put;
    if (code != kOk) {
      result->write_code = code;
      return;
    }
    if (put < got) return;  // a full medium
    if (got < want) {
      result->source_ended = true;
      return;
    }
  }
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
  if (source->fd >= 0 && source->kernel_copies && target->kernel_copies) {
    // A copy counts as a read followed by a write, so that a fault can be
    // placed on either half.
    if (fault_here(FaultKind::kRead)) {
      result->read_code = kGeneralFailure;
      return kOk;
    }
    if (fault_here(FaultKind::kWrite)) count /= 2;
    Failure why;
    const CopyWay way = source->buffer_only ? CopyWay::kBuffer : target->way;
    // A piece on a diskette image goes straight into its clusters.
    code = target->file != nullptr
               ? fat::copy_in(target->file, source->fd, count, result, &why)
               : host::copy(source->fd, target->fd, count, way, buffer,
                            buffer_size, result, &why);
    if (code == kNotSupported && target->file == nullptr &&
        way == CopyWay::kKernel) {
      // Where the kernel cannot copy this pair, the buffered way can, and
      // takes this source's later copies too.
      source->buffer_only = true;
      code = host::copy(source->fd, target->fd, count, CopyWay::kBuffer, buffer,
                        buffer_size, result, &why);
    }
    if (code != kOk && code != kNotSupported) {
      result->write_code = code;  // the image's structures failed
    }
    note_file_failure(result->read_code != 0 ? *source : *target, why,
                      result->read_code != 0    ? result->read_code
                      : result->write_code != 0 ? result->write_code
                                                : kDiskFull);
    if (code == kNotSupported) {
      // A host pair that the kernel cannot copy is not tried again; an
      // image refuses only for this file.
      target->kernel_copies = false;
      if (target->file == nullptr) source->kernel_copies = false;
    }
  }
  if (code == kNotSupported) {
    *result = CopyResult{};
    copy_through(*source, *target, count, buffer, buffer_size, result);
  }
  if (result->read_code == 0 && result->write_code == 0 &&
      !result->source_ended && result->moved < requested) {
    result->short_write = true;
    note_failure_reason(target->subject, "write", code_reason(kDiskFull));
  }
  return kOk;
}

}  // namespace morvaxel::platform
