/*
 * Builds the lines that go to standard error and chooses what a backend's failure is noted as.
 * note_backend_failure turns a Failure into a note, with code_reason supplying words where the
 * backend gave none; report_failure later prints the note that was kept. Both writers flush the
 * console first, so that its text comes before theirs, and pass the finished line to write_all in
 * one call.
 */
#include "platform/notes/diagnostics.h"

#include <unistd.h>

#include <cstdio>

#include "base/platform_types.h"
#include "platform/console/terminal.h"

namespace morvaxel::platform {

void report_note(std::string_view text) {
  std::string line = "morvaxel: ";
  append_printable(line, text);
  line += "\n";
  console_flush();
  write_all(STDERR_FILENO, line.data(), line.size());
}

void note_backend_failure(std::string_view subject, const Failure& why,
                          int code, std::string_view hint) {
  std::string_view named = why.subject.empty() ? subject : why.subject;
  // A backend that names no step still gets a complete line, with "use" in its place.
  const char* operation = why.operation != nullptr ? why.operation : "use";
  // An errno outranks a reason, which is then left out even when both are set.
  if (why.error != 0) {
    note_failure(named, operation, why.error, hint);
  } else {
    note_failure_reason(named, operation,
                        why.reason.empty() ? code_reason(code) : why.reason,
                        hint);
  }
}

void report_failure() {
  const std::string noted = noted_failure();
  if (noted.empty()) return;
  std::string line = "morvaxel: " + noted + "\n";
  // The line is already built, so the note can go; a second call then finds nothing to write.
  forget_failure();
  console_flush();
  write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace morvaxel::platform

namespace morvaxel::platform {

const char* code_reason(int code) {
  switch (code) {
    case kFileNotFound:
      return "no such file";
    case kPathNotFound:
      return "no such folder";
    case kTooManyOpenFiles:
      return "too many open files";
    case kAccessDenied:
      return "access denied (read-only, a folder, or not empty)";
    case kNotEnoughMemory:
      return "not enough memory";
    case kWriteProtect:
      return "the medium is write-protected or read-only";
    case kNotReady:
      return "the medium is not ready";
    case kSharingViolation:
      return "in use (mounted or opened by another program)";
    case kDiskFull:
      return "the medium is full (or its root folder is)";
    case kInvalidParameter:
      return "invalid parameter";
    case kInvalidName:
      return "not a valid name on this medium (8.3 names only)";
    case kFilenameExceedsRange:
      return "the path is too long";
    case kNotSupported:
      return "not supported";
    case kDamagedMedia:
      return "no sound FAT12/FAT16 file system on it";
    // A code not listed above, such as kGeneralFailure, still gets words, so the result is never
    // null.
    default:
      return "input/output failure";
  }
}

}  // namespace morvaxel::platform
