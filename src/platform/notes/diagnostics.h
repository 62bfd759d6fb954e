// What a platform failure was, in Linux terms: the one line that a stop
// writes to standard error.
//
// Standard output says only what the program's own messages say ("Unknown
// error writing target file").  So that a user can tell what to mend, a
// platform operation that fails notes what failed: the host path or drive
// setting concerned, the operation, the system's reason and, where it helps,
// what to set.  The fatal stop reports the note as one line
//
//   morvaxel: SUBJECT: OPERATION: REASON[; HINT]
//
// on standard error, after what the run showed on standard output.
//
// Rules:
//   * The first failure noted is the one kept; later notes are dropped until
//     it is reported or forgotten, since what fails after a failure (a
//     folder that will not go once a file in it would not) is its
//     consequence, not its cause.
//   * A caller that deals with a failure and carries on forgets it; every
//     question to the user forgets it too, so a stop that is the user's
//     choice writes nothing to standard error.
//   * Control bytes in the texts are written as \xNN, so the report stays
//     one line whatever a path holds.
#pragma once

#include <string>
#include <string_view>

#include "platform/backend/backend.h"
#include "platform/kernel/failure_note.h"

namespace morvaxel::platform {

// The note itself is written through kernel/failure_note.h: note_failure
// notes a failed system call by its errno value; for a failure no system
// call reported (a damaged file system, a drive letter that is not set),
// note_failure_reason notes `reason` where strerror's text would stand; for
// a stop whose cause is no operation (a word of the command line, the end
// of standard input) note_failure_text notes the whole line after
// "morvaxel: ".  forget_failure drops the note and noted_failure reads it.

// Writes "morvaxel: " and `text` to standard error as one line at once,
// after what standard output holds so far: a note about something the run
// passes over, which stops nothing and leaves a noted failure alone.
void report_note(std::string_view text);

// Notes what a media backend told of a failure (backend/backend.h): the
// host path it names, else `subject`; its step; its errno, else its reason,
// else `code` in words.
void note_backend_failure(std::string_view subject, const Failure& why,
                          int code, std::string_view hint = {});

// A platform code in words, for failures that no errno describes.
const char* code_reason(int code);

// Writes the noted failure to standard error as one line and forgets it.
// Standard output is flushed first.  Writes nothing when nothing is noted.
void report_failure();

}  // namespace morvaxel::platform
