/*
 * Holds at most one pending failure line for the whole process, from the place that saw the
 * failure to the place that reports it. The noting functions build the line with control bytes
 * escaped, and the first one noted stays until it is reported or forgotten. Reporting writes it to
 * standard error and clears it, which makes room for the next failure. Code that recovers from a
 * failure has to forget it, or the stale line would hide a later one.
 */
#include "platform/diagnostics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/platform_types.h"
#include "platform/terminal.h"

namespace morvaxel::platform {
namespace {

struct Note {
  bool noted = false;
  std::string line;
};

Note& note() {
  static Note the_note;
  return the_note;
}

// Keeps a message on one line whatever a file name holds: a newline comes out as \x0a. Bytes from
// 0x80 up pass unchanged, so UTF-8 names stay readable.
void append_printable(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      // Backslash, x, two hex digits and the terminating NUL.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

void note_failure_reason(std::string_view subject, std::string_view operation,
                         std::string_view reason, std::string_view hint) {
  Note& n = note();
  // The step nearest the cause notes first, so the more general notes of its callers are dropped
  // here.
  if (n.noted) return;
  n.noted = true;
  n.line.clear();
  append_printable(n.line, subject);
  n.line += ": ";
  append_printable(n.line, operation);
  n.line += ": ";
  append_printable(n.line, reason);
  if (!hint.empty()) {
    n.line += "; ";
    append_printable(n.line, hint);
  }
}

void note_failure(std::string_view subject, std::string_view operation,
                  int error, std::string_view hint) {
  // A file that would grow past the process's file-size limit: the limit,
  // not the medium, is what the user must change.
  struct rlimit limit {};
  // With no limit set, EFBIG comes from elsewhere and keeps the system's own text below.
  if (error == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    std::string reason = "File too large for the file-size limit of " +
                         std::to_string(limit.rlim_cur) + " bytes (ulimit -f)";
    note_failure_reason(subject, operation, reason, hint);
    return;
  }
  // For 0, strerror would describe a success, so a fixed text stands in.
  note_failure_reason(subject, operation,
                      error != 0 ? std::strerror(error) : "unknown error",
                      hint);
}

// For a message that is a whole sentence, without subject or operation; it follows the same rule
// that the first note wins.
void note_failure_text(std::string_view text) {
  Note& n = note();
  if (n.noted) return;
  n.noted = true;
  n.line.clear();
  append_printable(n.line, text);
}

// Writes at once and leaves a pending failure untouched. The newline is added after the escaping,
// which would otherwise turn it into \x0a.
void report_note(std::string_view text) {
  std::string line = "morvaxel: ";
  append_printable(line, text);
  line += "\n";
  console_flush();
  write_all(STDERR_FILENO, line.data(), line.size());
}

void forget_failure() { note() = Note{}; }

// Gives a copy and leaves the note pending, so report_failure can still write it.
std::string noted_failure() { return note().noted ? note().line : ""; }

void report_failure() {
  if (!note().noted) return;
  // The line is copied before forget_failure empties the note; its parts were escaped when noted.
  // A second call writes nothing until another failure is noted.
  std::string line = "morvaxel: " + note().line + "\n";
  forget_failure();
  console_flush();
  write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace morvaxel::platform

namespace morvaxel::platform {

// Words for a failure that has no errno to describe it. Codes not listed, kOk among them, fall to
// the default, so ask only about a failure. The texts are literals and are not to be freed.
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
    default:
      return "input/output failure";
  }
}

}  // namespace morvaxel::platform
