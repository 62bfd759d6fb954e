// Helpers for the floppy end-to-end tests: the diskette texts of the
// console, diskette images made and judged by the real FAT tools (mkfs.fat,
// fsck.fat, mtools), and the checks that every run's pieces give back the
// sources.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/pieces.h"
#include "support/shell.h"

namespace morvaxel::test_support::floppy {

namespace ex = expected;

// ---- console texts ----------------------------------------------------------

inline const char* const kConfirmErase =
    "\r\n\nWarning! - Target Media will be erased!\r\n     Erase Target? (Y/N)";
inline const char* const kConfirmEraseFull =
    "\r\n\nTarget disk has no space for minimum write and \r\n"
    "Target clearing option not specified. Erase Target? (Y/N)";
inline const char* const kErasing =
    "\r\n\nCompletely erasing target drive........";
inline const char* const kErrClear = "\r\nCan't clear target media";

// Free bytes of a blank 1.44 MB diskette: 2847 clusters of 512 bytes.
inline constexpr std::uint64_t kBlankFree = 1457664;

inline std::string capacity(std::uint64_t free_bytes) {
  return "\r\n\nTarget diskette available capacity is: " +
         std::to_string(free_bytes) + " bytes";
}

inline std::string after_reserve(std::uint64_t bytes) {
  return "\r\n(After reserve is " + std::to_string(bytes) + " bytes)";
}

// The summary of a floppy run onto A: whose pieces are named `base`.
inline ex::Summary floppy_summary(const std::string& base) {
  ex::Summary s;
  s.drive_type = "FLOPPY DISK";
  s.destination = "A:\\";
  s.piece_base = "A:\\" + base;
  s.reserve = "0";
  s.size = "N/A";
  return s;
}

// "%.2f" of done / size * 100, as the progress prompt shows it.
inline std::string percent(std::uint64_t done, std::uint64_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f",
                static_cast<double>(done) / static_cast<double>(size) * 100.0);
  return text;
}

// ---- running ----------------------------------------------------------------

// The splitter with `input` on standard input (empty: /dev/null) and the
// drive settings given; an empty `drive_a` leaves A: at its default.
inline RunResult run_floppy(const std::vector<std::string>& args,
                            const std::string& working_dir,
                            const std::string& input,
                            const std::string& drive_a,
                            const std::string& drive_b = "") {
  RunRequest request;
  request.args = args;
  request.working_dir = working_dir;
  request.stdin_kind = input.empty() ? StdinKind::kDevNull : StdinKind::kBytes;
  request.stdin_bytes = input;
  if (!drive_a.empty()) request.env.emplace_back("MORVAXEL_DRIVE_A", drive_a);
  if (!drive_b.empty()) request.env.emplace_back("MORVAXEL_DRIVE_B", drive_b);
  RunResult r = run_morvaxel(request);
  EXPECT_TRUE(r.started && !r.timed_out && r.term_signal == 0) << r.problem;
  return r;
}

// ---- diskette images --------------------------------------------------------

// A loop device over an image, detached again when it goes; empty when the
// machine gives none (it needs root).
struct LoopDevice {
  std::string path;
  explicit LoopDevice(const std::string& image) {
    if (geteuid() != 0) return;
    ShellResult r = run_shell("losetup --find --show " + shell_quote(image));
    if (r.status == 0 && !r.out.empty()) {
      path = r.out.substr(0, r.out.find('\n'));
    }
  }
  ~LoopDevice() {
    if (!path.empty()) run_shell("losetup -d " + shell_quote(path));
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
};

// `command` through the shell, failing the test when it does not succeed.
inline bool shell_ok(const std::string& command,
                     const std::string& working_dir = "") {
  ShellResult r = run_shell(command, working_dir);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
  return r.status == 0;
}

inline std::string mtools_image(const std::string& image) {
  return " -i " + shell_quote(image) + " ";
}

// A blank 1.44 MB diskette made by mkfs.fat, with `label` unless empty.
inline bool make_image(const std::string& image,
                       const std::string& label = "") {
  std::string cmd =
      "mkdir -p \"$(dirname " + shell_quote(image) + ")\" && mkfs.fat -C ";
  if (!label.empty()) cmd += "-n " + shell_quote(label) + " ";
  return shell_ok(cmd + shell_quote(image) + " 1440 >/dev/null");
}

// Free bytes of the image as mdir counts them.
inline std::optional<std::uint64_t> free_bytes(const std::string& image) {
  ShellResult r = run_shell("mdir" + mtools_image(image) + "::");
  if (r.status != 0) return std::nullopt;
  std::size_t at = r.out.find(" bytes free");
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = r.out.rfind('\n', at);
  std::string digits;
  for (std::size_t i = start + 1; i < at; ++i) {
    if (std::isdigit(static_cast<unsigned char>(r.out[i]))) digits += r.out[i];
  }
  if (digits.empty()) return std::nullopt;
  return std::stoull(digits);
}

// Copies a file named FILLER.BIN onto the image, big enough to leave
// exactly `leave` bytes free (a multiple of the 512-byte cluster).
inline bool fill_image(const std::string& image, std::uint64_t leave) {
  std::optional<std::uint64_t> free = free_bytes(image);
  EXPECT_TRUE(free.has_value());
  if (!free || *free < leave) return false;
  std::string filler = image + ".filler";
  if (!write_file(filler, random_bytes(*free - leave, 77))) return false;
  bool ok = shell_ok("mcopy" + mtools_image(image) + shell_quote(filler) +
                     " ::FILLER.BIN && rm -f " + shell_quote(filler));
  std::optional<std::uint64_t> after = free_bytes(image);
  EXPECT_EQ(after, leave) << "could not fill " << image;
  return ok && after == leave;
}

// fsck.fat -n finds nothing to repair.  fsck.fat calls some labels invalid
// that the label check accepts and the diskette takes ("[OLD]", " LEAD"):
// with `label` given, a complaint about exactly that root-directory label is
// allowed, and nothing else.
inline ::testing::AssertionResult fsck_clean(const std::string& image,
                                             const std::string& label = "") {
  ShellResult r = run_shell("fsck.fat -n " + shell_quote(image));
  if (r.status == 0) return ::testing::AssertionSuccess();
  const std::string complaint =
      "Volume label '" + label +
      "' stored in root directory is not valid.\n  Auto-removing label.\n\n"
      "Leaving filesystem unchanged.\n";
  std::size_t at = r.out.find(complaint);
  if (!label.empty() && r.status == 1 && at != std::string::npos) {
    std::string rest = r.out;
    rest.erase(at, complaint.size());
    // What stays is what a clean check prints: the version and the totals.
    if (std::count(rest.begin(), rest.end(), '\n') == 2 &&
        rest.find(" files, ") != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << "fsck.fat -n " << image << " exit " << r.status << "\n"
         << r.out << r.err;
}

// What fsck.fat -n may find on a diskette whose run was killed at some
// write: clusters that no file claims, and FAT copies that differ because
// the kill fell between the two.  Anything else (a file whose size or chain
// is wrong, clusters shared by two files, a bad long name or label, no file
// system at all) fails.
inline ::testing::AssertionResult fsck_sound_after_kill(
    const std::string& image) {
  ShellResult r = run_shell("fsck.fat -n " + shell_quote(image));
  auto allowed = [](const std::string& line) {
    static const char* const kFindings[] = {
        "fsck.fat ",
        "FATs differ but appear to be intact.",
        "  Using first FAT.",
        "Reclaimed ",
        "Leaving filesystem unchanged.",
    };
    if (line.empty() || line.find(" files, ") != std::string::npos) {
      return true;
    }
    for (const char* f : kFindings) {
      if (line.starts_with(f)) return true;
    }
    return false;
  };
  bool sound = r.status == 0 || r.status == 1;
  const std::string said = r.out + r.err;
  for (std::size_t at = 0; sound && at < said.size();) {
    std::size_t end = said.find('\n', at);
    if (end == std::string::npos) end = said.size();
    sound = allowed(said.substr(at, end - at));
    at = end + 1;
  }
  if (sound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "fsck.fat -n " << image << " exit " << r.status << "\n"
         << r.out << r.err;
}

// The volume label as mlabel shows it, trailing spaces dropped; empty when
// the diskette has none.
inline std::string label_of(const std::string& image) {
  ShellResult r = run_shell("mlabel -s" + mtools_image(image) + "::");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string lead = " Volume label is ";
  std::size_t at = r.out.find(lead);
  if (at == std::string::npos) return "";
  std::string label = r.out.substr(at + lead.size());
  while (!label.empty() && (label.back() == ' ' || label.back() == '\n')) {
    label.pop_back();
  }
  return label;
}

// Every file and folder on the image (hidden ones too), as mdir names them
// with their long names: "::/SUB/", "::/SUB/X.BIN".  Sorted; empty for an
// empty diskette.
inline std::vector<std::string> image_tree(const std::string& image) {
  ShellResult r = run_shell("mdir -a -b -/" + mtools_image(image) + "::");
  // An empty root makes mdir report that "::" holds nothing.
  bool empty = r.out.empty() && r.err.find("not found") != std::string::npos;
  EXPECT_TRUE(r.status == 0 || empty) << r.err;
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < r.out.size()) {
    std::size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(start, end - start);
    if (!line.empty()) names.push_back(line);
    start = end + 1;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes of `name` in the image's root, read back by mcopy.
inline std::optional<std::string> image_file(const std::string& image,
                                             const std::string& name) {
  std::string out = image + ".read";
  ShellResult r = run_shell("mcopy -n" + mtools_image(image) +
                            shell_quote("::" + name) + " " + shell_quote(out));
  if (r.status != 0) return std::nullopt;
  std::optional<std::string> bytes = read_file(out);
  run_shell("rm -f " + shell_quote(out));
  return bytes;
}

// Names in the image's root that look like pieces (NAME.NNN), sorted.
inline std::vector<std::string> image_pieces(const std::string& image) {
  std::vector<std::string> pieces;
  for (const std::string& path : image_tree(image)) {
    std::string name = path.substr(3);  // after "::/"
    if (name.find('/') != std::string::npos) continue;
    std::size_t n = name.size();
    if (n >= 4 && name[n - 4] == '.' && std::isdigit(name[n - 3]) &&
        std::isdigit(name[n - 2]) && std::isdigit(name[n - 1])) {
      pieces.push_back(name);
    }
  }
  return pieces;
}

// Root directory entries that are live parts of a long name (attribute
// 0x0F, not deleted), read straight from the image by the boot sector's
// figures.
inline int live_long_name_entries(const std::string& image) {
  std::optional<std::string> bytes = read_file(image);
  if (!bytes || bytes->size() < 512) return -1;
  auto u8 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>((*bytes)[at]));
  };
  auto u16 = [&](std::size_t at) { return u8(at) | (u8(at + 1) << 8); };
  std::size_t sector = u16(11);
  std::size_t root = (u16(14) + u8(16) * u16(22)) * sector;
  std::size_t entries = u16(17);
  int live = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    std::size_t at = root + 32 * i;
    if (at + 32 > bytes->size() || u8(at) == 0x00) break;
    if (u8(at) != 0xE5 && u8(at + 11) == 0x0F) ++live;
  }
  return live;
}

// The pieces of each diskette in turn, joined: the bytes that the run put
// onto the diskettes, in order.
inline std::string pieces_of(const std::vector<std::string>& images) {
  std::string all;
  for (const std::string& image : images) {
    if (!file_exists(image)) continue;
    for (const std::string& name : image_pieces(image)) {
      std::optional<std::string> bytes = image_file(image, name);
      EXPECT_TRUE(bytes.has_value()) << name << " on " << image;
      if (bytes) all += *bytes;
    }
  }
  return all;
}

// After a run: every diskette that exists is clean for fsck.fat, and their
// pieces joined in order are the sources (`complete`) or a prefix of them.
// `first_label` is a label of the first diskette that fsck.fat may call
// invalid (see fsck_clean).
inline void expect_pieces_give_back(const std::vector<std::string>& images,
                                    const std::string& sources, bool complete,
                                    const std::string& first_label = "") {
  for (const std::string& image : images) {
    if (file_exists(image)) {
      EXPECT_TRUE(fsck_clean(image, image == images[0] ? first_label : ""));
    }
  }
  std::string written = pieces_of(images);
  if (complete) {
    EXPECT_TRUE(written == sources) << "pieces hold " << written.size()
                                    << " bytes, sources " << sources.size();
  } else {
    EXPECT_TRUE(written.size() <= sources.size() &&
                sources.compare(0, written.size(), written) == 0)
        << "pieces (" << written.size() << " bytes) are not a prefix of the "
        << "sources (" << sources.size() << " bytes)";
  }
}

// The images of a series "disk###.img" in `folder`: disk001.img up to
// `count`.
inline std::vector<std::string> series(const std::string& folder, int count) {
  std::vector<std::string> images;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/disk%03d.img", i);
    images.push_back(folder + name);
  }
  return images;
}

}  // namespace morvaxel::test_support::floppy
