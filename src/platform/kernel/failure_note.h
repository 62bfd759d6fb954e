// The one failure a run keeps for its report: the note that the platform's
// operations, the terminal (standard input that ends or fails at a prompt)
// and the fault injection of the tests write, and that the fatal stop
// reports through notes/diagnostics.h, which also tells the rules.
//
// The note is kept here, on the lowest floor of the platform, so that every
// room of it may write one without reaching up.
#pragma once

#include <string>
#include <string_view>

namespace morvaxel::platform {

// Notes that `operation` on `subject` failed with the errno value `error`;
// the reason is strerror's text, or for EFBIG under a file-size limit that
// limit.  `hint`, when not empty, follows after "; ".
void note_failure(std::string_view subject, std::string_view operation,
                  int error, std::string_view hint = {});

// Notes that `operation` on `subject` failed for `reason`; `hint`, when not
// empty, follows after "; ".  The first failure noted is the one kept, and
// control bytes are written as \xNN.
void note_failure_reason(std::string_view subject, std::string_view operation,
                         std::string_view reason, std::string_view hint = {});

// The same for a stop whose cause is no operation (a word of the command
// line, the end of standard input): `text` is the whole line after
// "morvaxel: ".
void note_failure_text(std::string_view text);

// Adds "; " and `text` to the end of the noted failure; nothing when no
// failure is noted.
void add_to_failure(std::string_view text);

// Drops the noted failure, if any.
void forget_failure();

// The noted line without "morvaxel: " and the line end; empty when nothing
// is noted.
std::string noted_failure();

// Appends `text` to `out` with control bytes written as \xNN, as a note
// is, so that a line stays one line whatever a path holds.
void append_printable(std::string& out, std::string_view text);

}  // namespace morvaxel::platform
