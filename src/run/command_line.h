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
// source name is too long for its field (it is never cut): that word is
// then left as typed, after the `source_count` words taken.
int take_sources(int argc, char** argv, SplitJob& job);

// True when `word` asks for a join: /j in either case, and like the other
// flags whatever follows the letter ("/jx", "/join"), but never a host path
// ("/j/x/y").
bool is_join_switch(std::string_view word);

// Upper-cases `word` in place and records the switch it holds.  A word that
// does not begin with "/", and a host path, are ignored.  Returns the error
// of a bad switch.
std::optional<MessageId> parse_switch(JobOptions& options, char* word);

// Reads a number as the /r: and /s: switches do: leading blanks and tabs,
// an optional sign, then decimal digits up to the first other character, all
// modulo 2^32; no digits give 0, "-" negates.
std::uint32_t read_number(std::string_view text);

// The largest piece: what 32 bits hold, and the most FAT32 keeps in a file.
constexpr std::uint32_t kLargestSize = 4294967295u;

// Reads a /s: value: a number as read_number reads it, times the unit that
// follows the digits when the rest of the value is exactly one of K, M, G
// (1024, 1048576, 1073741824) or KB, MB, GB (1000, 1000000, 1000000000), in
// either case.  Any other rest is ignored, and a number without a unit is
// taken modulo 2^32.  With a unit, 4G, 4GB and any other value of exactly
// 4 GiB give kLargestSize; a greater value gives nothing (the switch is
// refused); a negative one wraps as a plain number does.
std::optional<std::uint32_t> read_size(std::string_view text);

// Notes the standard-error line of a stop that the command line causes
// (`error`, as take_sources or parse_switch gave it), naming the word as
// it was typed; the fatal stop writes it after its text.
void note_command_line_stop(MessageId error, std::string_view typed);

// Writes the standard-error line for a word that the run passes over:
// after a switch (`after_switch`), or a fifth source.
void report_ignored_word(std::string_view typed, bool after_switch);

}  // namespace morvaxel
