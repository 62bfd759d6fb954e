// The progress line of a long run.  When standard error is a terminal and
// bytes have been moving for more than a second since the console last
// showed a text, one line there tells how far the run has come: the bytes
// done of the total, the percentage, the rate and the time left.  It is
// drawn again about once a second and erased before the console shows
// anything more, and before a key is read, a line is written to standard
// error or the process ends, so that the screen keeps exactly the console's
// texts.  Where standard error is not a terminal nothing is ever drawn.
//
// The floors above count their own bytes (progress_begin, progress_total
// and progress_at, which platform.h offers them); the copies of the
// platform add what they move meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvaxel::platform {

void progress_begin(std::uint64_t total);
void progress_total(std::uint64_t total);
void progress_at(std::uint64_t done);

// Bytes moved by a copy under way since the last progress_at.  Costs a
// test of one flag where no line is drawn.
void progress_moved(std::uint64_t bytes);

// Erases the line when it is shown; the one-second wait starts again.
void progress_erase();

// Standard output was given `text`: where it is the same terminal, the line
// is drawn after what it leaves open on its last row.
void progress_console_wrote(const char* text, std::size_t length);

// A wait for the user is over: the rate is measured afresh from now.
void progress_after_wait();

// True while a line may be drawn (standard error is a terminal and a run
// has begun counting).
bool progress_on();

// The text of the line: "morvaxel: DONE of TOTAL bytes, P.PP%, RATE, M:SS
// left", without the total, the percentage and the time left when `total`
// is 0 (not known) or smaller than `done`, and without the time left when
// the rate is not known yet; cut to `width` - 1 characters, so that it
// never wraps on a terminal that wide (0: not cut).
std::string progress_text(std::uint64_t done, std::uint64_t total,
                          double bytes_per_second, unsigned width);

}  // namespace morvaxel::platform
