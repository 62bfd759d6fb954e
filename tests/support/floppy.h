// Helpers for the floppy end-to-end tests: the diskette texts of the
// console, a run with the drive settings, and the checks that every run's
// pieces on the diskette images (support/images.h) give back the sources.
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

#include "support/images.h"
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

// ---- the pieces on the diskettes --------------------------------------------

// Names in the image's root that look like pieces (NAME.NNN), sorted.
inline std::vector<std::string> image_pieces(const std::string& image) {
  std::vector<std::string> pieces;
  for (const std::string& path : image_tree(image)) {
    std::string name = path.substr(3);  // after "::/"
    if (name.find('/') == std::string::npos && is_piece_name(name)) {
      pieces.push_back(name);
    }
  }
  return pieces;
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
