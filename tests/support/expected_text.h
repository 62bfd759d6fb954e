// The console texts of the splitter as a user sees them, for building the
// exact expected output of a run.  They are written out here on their own,
// not taken from the program, so that a changed text in the program shows up
// as a failing test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvaxel::test_support::expected {

// Both halves of the usage text, the contact block included, as a call
// without arguments shows them (before the final "\r\n\n").
extern const char* const kUsage;

extern const char* const kCompleted;           // "File Splitting Completed"
extern const char* const kWarnSizeIgnored;     // /s: on a floppy
extern const char* const kWarnReserveIgnored;  // /r: on a hard disk
extern const char* const kWarnLabelIgnored;    // /v: on a hard disk
extern const char* const kWarnLabelInvalid;    // a /v: text not allowed
extern const char* const kErrNoSources;
extern const char* const kErrBadOption;
extern const char* const kErrMissingParam;
extern const char* const kErrDriveColon;
extern const char* const kErrClearHard;
extern const char* const kErrSameFloppy;
extern const char* const kErrRead;
extern const char* const kErrWrite;
extern const char* const kErrUserAbort;
extern const char* const kErrTooManyPieces;
extern const char* const kErrPathTooLong;
extern const char* const kErrPieceOfEarlierSet;
extern const char* const kErrPieceIsSource;

// A stop: the message followed by "\r\n\n".
std::string stopped(const std::string& message);

// The summary's banner line, with its leading "\r\n\n"; box characters in
// code page 437, or in UTF-8 when `utf8`.
std::string banner(bool utf8 = false);

// The ten values of the options summary.  The defaults are those of a
// hard-disk run without switches at the root of C:.
struct Summary {
  std::string drive_type = "HARD DISK";
  std::string destination = "C:\\";
  std::string piece_base = "C:\\BIG";  // shown with ".???" appended
  std::string new_set = "NO";
  std::string clear = "NO";
  std::string label = "<UNCHANGED>";
  std::string reserve = "N/A";
  std::string size = "50000";
  std::string line_ends = "NO";
  std::string skip_verify = "NO";
  std::string verify;  // the /w line: shown only when not empty
  std::string lists;   // the /m line: shown only when not empty
  std::string kit;     // the /k line: shown only when not empty
};

// Banner, "Specified options are:", the ten lines (and the /w line when
// `verify` is set) and the final "\r\n".
std::string summary(const Summary& values, bool utf8 = false);

// A hard-disk summary for `destination` (such as "C:\\SUB\\") and the
// piece base name without extension ("BIG").
Summary hard_disk(const std::string& destination, const std::string& base);

std::string total_bytes(std::uint64_t total);
std::string creating_file(const std::string& piece_path);
std::string source_missing(const std::string& name);

// The whole output of a complete hard-disk run: summary, warnings, total,
// one announcement per piece path, completion.
std::string hard_disk_run(const Summary& values,
                          const std::vector<std::string>& warnings,
                          std::uint64_t total,
                          const std::vector<std::string>& piece_paths);

// The progress prompt before a diskette.  `all_percent` is left out when
// empty (a single source).
std::string progress_prompt(int disk, const std::string& file_percent,
                            const std::string& source_name,
                            const std::string& all_percent,
                            const std::string& drive);

// `dir` followed by `base` and the extensions .001 up to `count`.
std::vector<std::string> piece_paths(const std::string& dir,
                                     const std::string& base, int count);

}  // namespace morvaxel::test_support::expected
