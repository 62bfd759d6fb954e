/*
 * Holds the console messages as literal bytes and joins them into the exact output of a run. Each
 * message brings its own leading CR LF, so the functions append parts without adding separators.
 * The largest text, a complete hard-disk run, is made of the banner and option summary, the
 * warnings, the byte total, the piece announcements and the completion line, in that order. The
 * functions keep no state and depend only on their arguments and these constants.
 */
#include "support/expected_text.h"

#include <cstdio>

namespace morvaxel::test_support::expected {

// The blank lines around the contact block are a bare LF, while the other lines end in CR LF, and
// the /b line has a space before its CR LF. A byte-for-byte comparison sees all of this.
const char* const kUsage =
    "\r\nSyntax: MORVAXEL <source file(s)> {/d:? /t:? /n /c /v:? /r:? /x /b "
    "/s:?}\r\n"
    "            Where:\r\n"
    "                /d:? Indicates target drive.\r\n"
    "                /t:? Indicates target filename.\r\n"
    "                /n  Indicates new set for each filespec\r\n"
    "                /c  Indicates to clear target drive before writing\r\n"
    "                /v:? Indicates new volume label for target\r\n"
    "                /r:? Reserve of bytes on target diskette\r\n"
    "                /x  Skip 'target disk clear' verification\r\n"
    "                /b  Split files at line endings only (CRLF) \r\n"
    "                /s:? Size of target files (hard disk only)\r\n"
    "                /w  Verify each piece after writing\r\n"
    "                /m  Write a checksum list with each set\r\n"
    "                /k  Write a restore kit with each set\r\n"
    "                /p:? Write ? recovery pieces with each set\r\n"
    "                /j  Join a set back into its sources\r\n"
    "\n"
    "Questions, problems or ideas?\r\n"
    "    Read the manual: man morvaxel\r\n"
    "    Write to the MORVAXEL team through the project's issue tracker\r\n"
    "\n";

const char* const kCompleted = "\r\n\nFile Splitting Completed\r\n";
// Unlike the two warnings below, this one ends with CR LF. The text that follows it in a run
// starts with its own line break, so the gap after it is one line larger.
const char* const kWarnSizeIgnored =
    "\r\nWarning! - File size specification \"/s:\"\r\n"
    "           ignored on floppy destination\r\n";
const char* const kWarnReserveIgnored =
    "\r\nWarning! - Reserve specification \"/r:\"\r\n"
    "           ignored on hard drive destination";
const char* const kWarnLabelIgnored =
    "\r\nWarning! - Volume label change ignored on\r\n"
    "           hard disk destination";
const char* const kWarnLabelInvalid =
    "\r\nWarning - Requested new volume label invalid.";
const char* const kErrNoSources = "\r\nNo valid source files specified";
const char* const kErrBadOption = "\r\nInvalid or conflicting option specified";
const char* const kErrMissingParam =
    "\r\nOption missing required parameter\r\n    (example: /t:myfile)";
const char* const kErrDriveColon =
    "\r\nDrive option specification missing ending \":\"\r\n"
    "   (example: \"/d:b:\" for drive B:)";
const char* const kErrClearHard =
    "\r\nCannot clear (\"/c\") a hard drive destination";
const char* const kErrSameFloppy = "\r\nCannot write from same floppy source";
const char* const kErrRead = "\r\nUnknown error reading source file";
const char* const kErrWrite = "\r\nUnknown error writing target file";
const char* const kErrUserAbort = "\r\n\n\"Morvaxel\" terminated by user";
const char* const kErrTooManyPieces =
    "\r\nA set cannot hold more than 999 pieces - stopped";
const char* const kErrPathTooLong =
    "\r\nTarget path or file name too long (79 characters at most)";

const char* const kErrPieceOfEarlierSet =
    "\r\nA piece would overwrite a piece of an earlier set - stopped";
const char* const kErrPieceIsSource =
    "\r\nA piece would overwrite a source file - stopped";

// The kErr messages end without a line break, and the closing one is added here.
std::string stopped(const std::string& message) { return message + "\r\n\n"; }

// The banner is 57 columns wide: 37 box characters and a title of 20 with its spaces. After the
// leading line breaks that is 57 bytes in code page 437 but 131 in UTF-8, where each box character
// takes three.
std::string banner(bool utf8) {
  std::string left = utf8 ? "\xE2\x95\x92" : "\xD5";
  std::string bar = utf8 ? "\xE2\x95\x90" : "\xCD";
  std::string title_left = utf8 ? "\xE2\x95\xA1" : "\xB5";
  std::string title_right = utf8 ? "\xE2\x95\x9E" : "\xC6";
  std::string right = utf8 ? "\xE2\x95\x95" : "\xB8";
  std::string text = "\r\n\n" + left;
  for (int i = 0; i < 31; ++i) text += bar;
  text += title_left + " MORVAXEL ver. 1.10 " + title_right + bar + bar + right;
  return text;
}

// Labels are padded to 36 columns so that the values line up; a changed label needs its spaces
// adjusted. Each optional line carries its own CR LF in front, so leaving one out leaves no gap.
// The parentheses around those choices are needed because + binds tighter than ?:.
std::string summary(const Summary& v, bool utf8) {
  return banner(utf8) + "\r\n Specified options are:" +
         "\r\n   Target Drive Type:               " + v.drive_type +
         "\r\n   Target Destination:              " + v.destination +
         "\r\n   Target Filename sequence:        " + v.piece_base + ".???" +
         "\r\n   New Set for each Source =        " + v.new_set +
         "\r\n   Clear Target Disk =              " + v.clear +
         "\r\n   New Volume Label is:             " + v.label +
         "\r\n   Bytes to reserve on each target: " + v.reserve +
         "\r\n   Size of Hard Disk Files =        " + v.size +
         "\r\n   Split at line endings only =     " + v.line_ends +
         "\r\n   Skip target erase verification = " + v.skip_verify +
         (v.verify.empty()
              ? ""
              : "\r\n   Verify written pieces =          " + v.verify) +
         (v.lists.empty()
              ? ""
              : "\r\n   Checksum list for each set =     " + v.lists) +
         (v.kit.empty() ? ""
                        : "\r\n   Restore kit for each set =       " + v.kit) +
         "\r\n";
}

// The destination must end with its separator, since the base is appended directly: "C:\" and
// "BIG" give "C:\BIG". Everything else keeps its default, so a run with another /s: must set the
// size afterwards.
Summary hard_disk(const std::string& destination, const std::string& base) {
  Summary s;
  s.destination = destination;
  s.piece_base = destination + base;
  return s;
}

std::string total_bytes(std::uint64_t total) {
  return "\r\n\nTotal bytes in file(s) to split: " + std::to_string(total);
}

std::string creating_file(const std::string& piece_path) {
  return "\r\nCreating Hard Disk File: " + piece_path;
}

// Ends right after the question, without a line break or the user's answer.
std::string source_missing(const std::string& name) {
  return "\r\n\nWarning! - Source file \"" + name +
         "\" is missing!\r\n      Continue with rest of files? (Y/N)";
}

std::string hard_disk_run(const Summary& values,
                          const std::vector<std::string>& warnings,
                          std::uint64_t total,
                          const std::vector<std::string>& piece_paths) {
  // Called without the UTF-8 flag, so the banner is in code page 437.
  std::string text = summary(values);
  for (const std::string& w : warnings) text += w;
  text += total_bytes(total);
  // An empty last piece is announced too: 50000 bytes in pieces of 50000 need two paths here, .001
  // and .002.
  for (const std::string& p : piece_paths) text += creating_file(p);
  return text + kCompleted;
}

// The percentages come in as finished text, so any rounding is up to the caller.
std::string progress_prompt(int disk, const std::string& file_percent,
                            const std::string& source_name,
                            const std::string& all_percent,
                            const std::string& drive) {
  std::string text = "\r\n\nCurrently on Disk #" + std::to_string(disk) +
                     "\r\n" + file_percent + "% Completed of File: \"" +
                     source_name + "\"\r\n";
  // Both percentage lines end with CR LF, so the request for a diskette starts on a new line
  // whether or not this one is present.
  if (!all_percent.empty()) {
    text += all_percent + "% Completed of All Source Files\r\n";
  }
  return text + "Insert new target diskette in drive " + drive +
         "\r\n- strike any key";
}

std::vector<std::string> piece_paths(const std::string& dir,
                                     const std::string& base, int count) {
  std::vector<std::string> paths;
  // Numbers start at 1, so a count of 0 gives an empty list.
  for (int n = 1; n <= count; ++n) {
    char extension[16];
    // Three digits are a minimum: 7 gives .007, while 1000 would widen to .1000. Even a ten-digit
    // number needs just 12 bytes with its point and terminator, so the buffer is never cut short.
    std::snprintf(extension, sizeof extension, ".%03d", n);
    paths.push_back(dir + base + extension);
  }
  return paths;
}

}  // namespace morvaxel::test_support::expected
