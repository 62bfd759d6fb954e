/*
 * Keeps a single failure line for the whole process. The first note wins: later ones return
 * without a change until forget_failure resets the state. note_failure turns an errno into a
 * reason and hands it to note_failure_reason, and add_to_failure can only extend a line already
 * noted.
 */
#include "platform/kernel/failure_note.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace morvaxel::platform {
namespace {

struct Note {
  // Kept apart from the line, so that a failure noted with an empty text still counts and keeps
  // later ones out.
  bool noted = false;
  std::string line;
};

Note& note() {
  static Note the_note;
  return the_note;
}

}  // namespace

void append_printable(std::string& out, std::string_view text) {
  // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
  // pass the test for control bytes and be escaped. A newline becomes the four characters \x0a,
  // which with the terminator fill the five bytes of escape.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
}

void note_failure_reason(std::string_view subject, std::string_view operation,
                         std::string_view reason, std::string_view hint) {
  Note& n = note();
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
  // Without a finite limit, or when it cannot be read, EFBIG gets strerror's text like other
  // errors.
  if (error == EFBIG && getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY) {
    std::string reason = "File too large for the file-size limit of " +
                         std::to_string(limit.rlim_cur) + " bytes (ulimit -f)";
    note_failure_reason(subject, operation, reason, hint);
    return;
  }
  note_failure_reason(subject, operation,
                      error != 0 ? std::strerror(error) : "unknown error",
                      hint);
}

void note_failure_text(std::string_view text) {
  Note& n = note();
  if (n.noted) return;
  n.noted = true;
  n.line.clear();
  append_printable(n.line, text);
}

void add_to_failure(std::string_view text) {
  Note& n = note();
  if (!n.noted) return;
  n.line += "; ";
  append_printable(n.line, text);
}

void forget_failure() { note() = Note{}; }

std::string noted_failure() { return note().noted ? note().line : ""; }

}  // namespace morvaxel::platform
