// The folders of src/ stack: a file includes headers of its own folder and
// of the folders below it, never of one beside or above it.  The table below
// is the one place that says which folder stands on which.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Room {
  std::string_view folder;  // relative to src/; "" is src/ itself
  std::vector<std::string_view> may_include;
};

// Top to bottom.  A folder may always include its own headers.  The
// platform's top holds only platform.h (which includes nothing of its
// folder) and the sources that stand above every room; the rooms beneath it
// may include platform.h, which they implement.
const std::vector<Room> kRooms = {
    {"", {"run", "platform", "platform/notes"}},  // the program's entry
    {"run",
     {"join", "split", "media", "console", "set", "job", "platform",
      "platform/notes", "base"}},
    {"join",
     {"media", "console", "set", "job", "platform", "platform/notes", "base"}},
    {"split",
     {"media", "console", "set", "job", "platform", "platform/notes", "base"}},
    {"media", {"console", "set", "job", "platform", "platform/notes", "base"}},
    {"console", {"set", "job", "platform", "platform/notes", "base"}},
    {"set", {"job", "base"}},  // the set's names and its checksum list
    {"job", {"base"}},
    {"platform",
     {"platform/files", "platform/fault_medium", "platform/drives",
      "platform/notes", "platform/console", "platform/fault",
      "platform/backend", "platform/kernel", "base"}},
    // The files opened through handles, their copies, searches and deletes.
    // They call the backends only through their records of operations.
    {"platform/files",
     {"platform", "platform/drives", "platform/notes", "platform/fault",
      "platform/backend", "platform/kernel", "base"}},
    // Test builds only: a medium that changes a piece once it is closed.  It
    // asks the FAT engine where a byte of a piece lies in the image, which
    // no record of operations tells, so it stands beside the backends.
    {"platform/fault_medium",
     {"platform/drives", "platform/fat", "platform/fault", "platform/backend",
      "platform/kernel", "base"}},
    // The drive letters: what each stands for, its series, its notes.  They
    // reach the backends through their records (see kBackendPickers).
    {"platform/drives",
     {"platform", "platform/notes", "platform/memory", "platform/fault",
      "platform/backend", "platform/kernel", "base"}},
    // The line a stop writes to standard error.
    {"platform/notes",
     {"platform", "platform/console", "platform/backend", "platform/kernel",
      "base"}},
    // The terminal: console output, keyboard, tone.
    {"platform/console",
     {"platform", "platform/fault", "platform/kernel", "base"}},
    {"platform/fat", {"platform/backend", "platform/kernel", "base"}},
    {"platform/host", {"platform/backend", "platform/kernel", "base"}},
    // Test builds only: diskettes kept in memory, the third backend.
    {"platform/memory", {"platform/backend", "base"}},
    {"platform/fault", {"platform/kernel", "base"}},  // test builds only
    {"platform/backend", {"base"}},
    {"platform/kernel", {"base"}},
    {"base", {}},
};

// Files that stand below the rest of their own folder: besides their own
// header (a file's stem is its header and its source), they may include
// from that folder only the files named here.  Includes to other folders
// follow the rows above.
struct LowFile {
  std::string_view stem;  // relative to src/, without .h or .cpp
  std::vector<std::string_view> may_include;  // stems of the same folder
};

const std::vector<LowFile> kLowFiles = {
    {"platform/platform", {}},
};

// The one file outside the backends' rooms that includes their headers:
// where the drive model picks the records of operations (backend/) that a
// drive's kind calls for.  Every other file calls the backends only through
// those records.
struct Picker {
  std::string_view stem;  // relative to src/, without .h or .cpp
  std::vector<std::string_view> may_include;  // folders beyond its row
};

const std::vector<Picker> kBackendPickers = {
    {"platform/drives/backend_place", {"platform/fat", "platform/host"}},
};

// Whether the file `from` (a stem) may include from the folder `to`
// beyond its folder's row as the place that picks the backends.
bool picks_backends(std::string_view from, std::string_view to) {
  for (const Picker& picker : kBackendPickers) {
    if (picker.stem != from) continue;
    const auto& allowed = picker.may_include;
    return std::find(allowed.begin(), allowed.end(), to) != allowed.end();
  }
  return false;
}

const Room* room_of(std::string_view folder) {
  for (const Room& room : kRooms) {
    if (room.folder == folder) return &room;
  }
  return nullptr;
}

// Empty when a file in `from` may include a header in `to`; else why not.
std::string include_verdict(std::string_view from, std::string_view to) {
  const Room* room = room_of(from);
  if (room == nullptr) {
    return "folder \"" + std::string(from) + "\" has no row in the table";
  }
  if (from == to) return "";
  if (room_of(to) == nullptr) {
    return "folder \"" + std::string(to) + "\" has no row in the table";
  }
  const auto& allowed = room->may_include;
  if (std::find(allowed.begin(), allowed.end(), to) != allowed.end()) {
    return "";
  }
  // Appended in place: GCC 12 at -O3 sees a false overlap in a chain of
  // "..." + std::string(...) (-Wrestrict).
  std::string verdict = "\"";
  verdict.append(from).append("\" may not include from \"");
  verdict.append(to).append("\" (up or sideways)");
  return verdict;
}

std::string_view folder_of_stem(std::string_view stem) {
  const std::size_t slash = stem.rfind('/');
  return slash == std::string_view::npos ? std::string_view{}
                                         : stem.substr(0, slash);
}

// Empty when the file `from` may include the file `to` inside their folder
// (both stems relative to src/, without extension); else why not.
std::string low_file_verdict(std::string_view from, std::string_view to) {
  if (from == to || folder_of_stem(from) != folder_of_stem(to)) return "";
  for (const LowFile& low : kLowFiles) {
    if (low.stem != from) continue;
    const auto& allowed = low.may_include;
    if (std::find(allowed.begin(), allowed.end(), to) != allowed.end()) {
      return "";
    }
    std::string verdict = "\"";
    verdict.append(from).append("\" stands below \"");
    verdict.append(to).append("\" in its folder (up)");
    return verdict;
  }
  return "";
}

// The name between the quotes of an `#include "..."` line; empty for any
// other line (system headers, comments, code).
std::string quoted_include(std::string_view line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos || line[at] != '#') return "";
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string_view::npos || line.substr(at, 7) != "include") {
    return "";
  }
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string_view::npos || line[at] != '"') return "";
  std::size_t end = line.find('"', at + 1);
  if (end == std::string_view::npos) return "";
  return std::string(line.substr(at + 1, end - at - 1));
}

std::string folder_of(const fs::path& relative) {
  return relative.parent_path().generic_string();
}

std::string stem_of(const fs::path& relative) {
  return (relative.parent_path() / relative.stem()).generic_string();
}

TEST(IncludeDirection, ReadsOnlyQuotedIncludeLines) {
  struct Case {
    std::string_view line;
    std::string_view name;
  };
  const Case cases[] = {
      {"#include \"split/naming.h\"", "split/naming.h"},
      {"  #  include \"base/paths.h\"  // why", "base/paths.h"},
      {"#include <vector>", ""},
      {"// #include \"run/run_split.h\"", ""},
      {"#pragma once", ""},
      {"int included = 0;", ""},
      {"#include \"unterminated", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted_include(c.line), c.name) << c.line;
  }
}

TEST(IncludeDirection, TableAllowsDownAndRefusesUpAndSideways) {
  struct Case {
    std::string_view from;
    std::string_view to;
    bool allowed;
  };
  const Case cases[] = {
      {"run", "split", true},
      {"split", "media", true},
      {"media", "console", true},
      {"console", "set", true},
      {"join", "set", true},
      {"set", "job", true},
      {"console", "job", true},
      {"job", "base", true},
      {"platform", "base", true},
      {"media", "media", true},
      {"", "run", true},
      {"media", "split", false},
      {"split", "run", false},
      {"job", "platform", false},
      {"console", "media", false},
      {"set", "media", false},
      {"set", "platform", false},
      {"job", "set", false},
      {"base", "job", false},
      {"platform", "console", false},
      {"platform", "platform/fat", false},
      {"platform", "platform/host", false},
      {"platform/drives", "platform/fat", false},
      {"platform/drives", "platform/host", false},
      {"platform/files", "platform/fat", false},
      {"platform/fat", "platform/backend", true},
      {"platform/host", "platform/backend", true},
      {"platform/fat", "platform", false},
      {"platform/fault", "platform", false},
      {"platform/files", "platform/drives", true},
      {"platform/drives", "platform/files", false},
      {"platform/console", "platform/notes", false},
      {"platform/notes", "platform/console", true},
      {"split", "platform/notes", true},
      {"split", "platform/drives", false},
      {"platform/fault", "platform/kernel", true},
      {"platform/kernel", "platform/fault", false},
      {"nowhere", "base", false},
      {"base", "nowhere", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(include_verdict(c.from, c.to).empty(), c.allowed)
        << "\"" << c.from << "\" -> \"" << c.to << "\"";
  }
}

TEST(IncludeDirection, LowFilesIncludeOnlyWhatStandsBelowThemInTheirFolder) {
  struct Case {
    std::string_view from;
    std::string_view to;
    bool allowed;
  };
  const Case cases[] = {
      {"platform/platform", "platform/platform", true},
      {"platform/platform", "platform/process", false},
      {"platform/process", "platform/platform", true},
      {"platform/files/files", "platform/platform", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(low_file_verdict(c.from, c.to).empty(), c.allowed)
        << "\"" << c.from << "\" -> \"" << c.to << "\"";
  }
}

TEST(IncludeDirection, OnlyThePickingPlaceIncludesTheBackends) {
  struct Case {
    std::string_view from;
    std::string_view to;
    bool allowed;
  };
  const Case cases[] = {
      {"platform/drives/backend_place", "platform/fat", true},
      {"platform/drives/backend_place", "platform/host", true},
      {"platform/drives/backend_place", "platform/files", false},
      {"platform/drives/drive_table", "platform/fat", false},
      {"platform/drives/series", "platform/host", false},
      {"platform/files/open_files", "platform/fat", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picks_backends(c.from, c.to), c.allowed)
        << "\"" << c.from << "\" -> \"" << c.to << "\"";
  }
}

TEST(IncludeDirection, EveryIncludeOfTheSourcesPointsDown) {
  const fs::path src = fs::path(MORVAXEL_SOURCE_DIR) / "src";
  std::vector<std::string> faults;
  int includes_read = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file()) continue;
    if (path.extension() != ".h" && path.extension() != ".cpp") continue;
    const fs::path relative = path.lexically_relative(src);
    const std::string from = folder_of(relative);
    std::ifstream in(path);
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
      ++line_number;
      const std::string name = quoted_include(line);
      if (name.empty()) continue;
      ++includes_read;
      const std::string where = relative.generic_string() + ":" +
                                std::to_string(line_number) + ": " + name;
      fs::path target;
      if (fs::exists(src / name)) {
        target = fs::path(name);
      } else if (fs::exists(path.parent_path() / name)) {
        target = (relative.parent_path() / name).lexically_normal();
      } else {
        faults.push_back(where + ": names no file of src/");
        continue;
      }
      std::string verdict = include_verdict(from, folder_of(target));
      if (!verdict.empty() &&
          picks_backends(stem_of(relative), folder_of(target))) {
        verdict.clear();
      }
      if (verdict.empty()) {
        verdict = low_file_verdict(stem_of(relative), stem_of(target));
      }
      if (!verdict.empty()) faults.push_back(where + ": " + verdict);
    }
  }
  EXPECT_GT(includes_read, 0) << "no include line found under " << src;
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

// The rooms of the platform may include its top folder because the one
// header there is platform.h, the face they implement; another header at the
// top would be reachable from every room.
TEST(IncludeDirection, PlatformTopHoldsNoHeaderButPlatformH) {
  const fs::path top = fs::path(MORVAXEL_SOURCE_DIR) / "src" / "platform";
  std::vector<std::string> headers;
  for (const auto& entry : fs::directory_iterator(top)) {
    if (entry.is_regular_file() && entry.path().extension() == ".h") {
      headers.push_back(entry.path().filename().string());
    }
  }
  EXPECT_EQ(headers, std::vector<std::string>{"platform.h"});
}

}  // namespace
