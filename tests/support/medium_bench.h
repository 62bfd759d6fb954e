// A scratch folder with the sources and the target medium of one run, for
// the tests that compare a run with a switch against the same run without
// it: a series of diskette images, a folder standing in for a diskette, or
// the hard disk (the scratch folder itself, as C:).
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support {

enum class Medium { kSeries, kFolder, kHardDisk };

struct Source {
  std::string name;
  std::size_t size = 0;
  bool text = false;  // lines of text, for /b
};

// A run of the table of clean runs: the medium, the sources and the
// switches besides the one compared.
struct CleanCase {
  const char* title;
  Medium medium;
  std::vector<Source> sources;
  std::vector<std::string> switches;
};

inline void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.title; }

struct MediumBench {
  ScratchDir scratch;
  Medium medium;
  std::string sources;  // every source's bytes, in command-line order

  // The sources get random bytes (or text) from seeds counted up from
  // `seed`.
  MediumBench(Medium m, const std::vector<Source>& list, std::uint64_t seed)
      : medium(m) {
    for (const Source& s : list) {
      std::string bytes =
          s.text ? random_text(s.size, seed, 70) : random_bytes(s.size, seed);
      EXPECT_TRUE(write_file(scratch.file(s.name), bytes));
      sources += bytes;
      ++seed;
    }
    if (medium == Medium::kFolder) scratch.make_dir("medium");
  }

  std::vector<std::pair<std::string, std::string>> env(
      const std::string& corrupt = "") const {
    std::vector<std::pair<std::string, std::string>> e;
    if (medium == Medium::kSeries) {
      e.emplace_back("MORVAXEL_DRIVE_A", scratch.file("disks/disk###.img"));
    } else if (medium == Medium::kFolder) {
      e.emplace_back("MORVAXEL_DRIVE_A", scratch.file("medium"));
    }
    if (!corrupt.empty()) e.emplace_back("MORVAXEL_FAULT_CORRUPT", corrupt);
    return e;
  }

  // The folder that holds the pieces of a folder medium or the hard disk.
  std::string folder() const {
    return medium == Medium::kFolder ? scratch.file("medium") : scratch.path;
  }

  std::vector<std::string> images() const {
    std::vector<std::string> found;
    for (const std::string& image : floppy::series(scratch.file("disks"), 20)) {
      if (file_exists(image)) found.push_back(image);
    }
    return found;
  }
};

// The output of a run with `line` added at the end of its options summary,
// after the lines of the switches beyond the ten that come before it.
inline std::string with_summary_line(const std::string& out,
                                     const std::string& line) {
  const std::string last = "\r\n   Skip target erase verification = ";
  std::size_t at = out.find(last);
  if (at == std::string::npos) return out;
  at = out.find("\r\n", at + last.size());
  while (at != std::string::npos && out.compare(at, 5, "\r\n   ") == 0) {
    at = out.find("\r\n", at + 2);
  }
  return at == std::string::npos ? out
                                 : out.substr(0, at) + line + out.substr(at);
}

}  // namespace morvaxel::test_support
