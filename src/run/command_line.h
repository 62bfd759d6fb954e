// Reading the command line: the source names first, then the switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/messages.h"
#include "job/job_options.h"
#include "job/split_job.h"

namespace morvaxel {

// True when `word` is an absolute host path rather than a switch: it begins
// with "/", its third character is not ":", and it holds another "/" after
// its second character ("/home/me/big.dat", but not "/d:a:/x" or "/n").
bool is_host_path(std::string_view word);

// Takes the leading words from word 1 on, at most four, that do not begin
// with "/" or are host paths, as the sources, upper-cased.  Returns the
// number taken; 0 when the first argument is already a switch; -1 when a
// source name is too long for its field (it is never cut).
int take_sources(int argc, char** argv, SplitJob& job);

// Upper-cases `word` in place and records the switch it holds.  A word that
// does not begin with "/", and a host path, are ignored.  Returns the error
// of a bad switch.
std::optional<MessageId> parse_switch(JobOptions& options, char* word);

// Reads a number as the /r: and /s: switches do: leading blanks and tabs,
// an optional sign, then decimal digits up to the first other character, all
// modulo 2^32; no digits give 0, "-" negates.
std::uint32_t read_number(std::string_view text);

}  // namespace morvaxel
