// File helpers for tests: seeded test data, whole-file reading and writing,
// folder listings.  Byte strings are held in std::string (every byte value
// allowed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvaxel::test_support {

// `size` bytes from a 64-bit Mersenne Twister seeded with `seed`: the same
// seed gives the same bytes on every platform.
std::string random_bytes(std::size_t size, std::uint64_t seed);

// Seeded data that looks like text with line ends: printable bytes, with a
// CR LF pair, a lone LF or a lone CR at about one position in
// `mean_line_length`.  0 gives data without any line end.
std::string random_text(std::size_t size, std::uint64_t seed,
                        std::size_t mean_line_length);

// Writes `bytes` to `path`, replacing the file; false on failure (also
// reported as a test failure).
bool write_file(const std::string& path, const std::string& bytes);

// Writes random_bytes(size, seed) to `path` and returns those bytes.
std::string write_random_file(const std::string& path, std::size_t size,
                              std::uint64_t seed);

// The sources of a run, written into a folder: the names in order (the
// run's first arguments), each source's bytes, and their total size.
struct Sources {
  std::vector<std::string> args;
  std::vector<std::string> data;
  std::uint64_t total = 0;
  std::string joined() const;  // every source's bytes, in order
};

// Writes `contents[i]` as `folder`/`names[i]` for each name.
Sources write_sources(const std::string& folder,
                      const std::vector<std::string>& names,
                      const std::vector<std::string>& contents);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

// Writes `bytes` over the file at `offset`, which with them must lie within
// the file; false when it cannot be read or written back.
bool patch_file(const std::string& path, std::size_t offset,
                const std::string& bytes);

// Size of the file, or nothing when it does not exist.
std::optional<std::uint64_t> file_size(const std::string& path);

bool file_exists(const std::string& path);

// The lines of the file at `path`, without their line feeds; empty when it
// cannot be read.
std::vector<std::string> read_lines(const std::string& path);

// Waits up to `seconds` for a process to hold an exclusive flock(2) lock
// on the file at `path` (which may not be there yet), as /proc/locks shows
// it; true once one does.  The look takes no lock itself, so that it never
// keeps the process it waits for from taking its own.
bool wait_for_exclusive_lock(const std::string& path, int seconds = 30);

// Names of the entries of `folder` (not "." and ".."), sorted bytewise;
// empty when the folder cannot be read.
std::vector<std::string> list_folder(const std::string& folder);

// Sets the file's modification time to a fixed old value (2001-02-03),
// so that a later write by the program shows as a changed time.
bool set_old_mtime(const std::string& path);

// Modification time in nanoseconds since the epoch, or nothing.
std::optional<std::int64_t> mtime_ns(const std::string& path);

}  // namespace morvaxel::test_support
