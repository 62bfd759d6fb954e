// End-to-end: every piece's clusters run upward on its diskette, whatever
// the reserve, the boundaries between sources inside a piece, the files
// already there, /c and /v:+ do, on every standard diskette size.  A piece
// written on free space that lies in one stretch is one run of clusters.
// Judged by three readers that know FAT on their own: mtools as a user runs
// them (mdir, mcopy and mshowfat with their start-up check of the FAT),
// fsck.fat -n and 7z.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

struct AllocationCase {
  const char* title;
  unsigned kib;                      // size of every diskette of the series
  std::vector<std::size_t> sources;  // sizes of S0.DAT, S1.DAT, ...
  std::string switches;
  std::vector<std::size_t> before;  // files put on the first diskette
  // The first of them is deleted again, leaving a hole before the others:
  // the free space of the first diskette is then two stretches.
  bool hole = false;
};

void PrintTo(const AllocationCase& c, std::ostream* os) { *os << c.title; }

// The clusters of `name` on `image` as mshowfat lists them ("<14-1445>
// <2848>"), as runs of first and last; empty when it cannot be read.
std::vector<std::pair<std::uint32_t, std::uint32_t>> runs_of(
    const std::string& image, const std::string& name) {
  ShellResult r = run_shell("mshowfat" + mtools_image(image) + "::" + name);
  EXPECT_EQ(r.status, 0) << "mshowfat " << name << " on " << image << ": "
                         << r.err;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (std::size_t at = r.out.find('<'); at != std::string::npos;
       at = r.out.find('<', at + 1)) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    const int got = std::sscanf(r.out.c_str() + at, "<%u-%u>", &first, &last);
    if (got < 1) break;
    runs.emplace_back(first, got == 2 ? last : first);
  }
  return runs;
}

std::string shown(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
  std::string text;
  for (const auto& [first, last] : runs) {
    text += '<';
    text += std::to_string(first);
    text += '-';
    text += std::to_string(last);
    text += '>';
  }
  return text;
}

// The MORVAXEL_FORMAT_A value for a diskette of `kib` KiB.
std::string format_name(unsigned kib) {
  switch (kib) {
    case 1200:
      return "1.2M";
    case 1440:
      return "1.44M";
    case 2880:
      return "2.88M";
    default:
      return std::to_string(kib) + "K";
  }
}

class PieceClusters : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(PieceClusters, RunUpwardAndEveryReaderOpensTheDiskette) {
  for (const char* tool : {"mshowfat", "7z"}) {
    if (!tool_available(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const AllocationCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> args;
  std::string sources;
  for (std::size_t i = 0; i < c.sources.size(); ++i) {
    std::string name = "S";
    name += std::to_string(i);
    name += ".DAT";
    sources += write_random_file(scratch.file(name), c.sources[i], 2900 + i);
    args.push_back(name);
  }
  for (std::size_t at = 0; at < c.switches.size();) {
    std::size_t end = c.switches.find(' ', at);
    if (end == std::string::npos) end = c.switches.size();
    args.push_back(c.switches.substr(at, end - at));
    at = end + 1;
  }
  const std::string first = scratch.file("disks/d001.img");
  ASSERT_TRUE(make_image(first, "", c.kib));
  for (std::size_t i = 0; i < c.before.size(); ++i) {
    std::string name = "OLD";
    name += std::to_string(i);
    name += ".TXT";
    write_random_file(scratch.file(name), c.before[i], 2950 + i);
    ASSERT_TRUE(shell_ok("mcopy" + mtools_image(first) +
                         shell_quote(scratch.file(name)) + " ::" + name));
  }
  if (c.hole) {
    ASSERT_TRUE(shell_ok("mdel" + mtools_image(first) + "::OLD0.TXT"));
  }

  RunRequest request;
  request.args = args;
  request.working_dir = scratch.path;
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = std::string(40, 'x');
  request.env = {{"MORVAXEL_DRIVE_A", scratch.file("disks/d###.img")},
                 {"MORVAXEL_FORMAT_A", format_name(c.kib)}};
  RunResult r = run_morvaxel(request);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;

  std::vector<std::string> images;
  for (const std::string& name : list_folder(scratch.file("disks"))) {
    images.push_back(scratch.file("disks/" + name));
  }
  ASSERT_GE(images.size(), 2u);
  for (const std::string& image : images) {
    SCOPED_TRACE(image);
    // mdir and mcopy refuse a diskette whose FAT their check dislikes.
    EXPECT_TRUE(shell_ok("mdir" + mtools_image(image) + "::"));
    EXPECT_TRUE(fsck_clean(image, label_of(image)));
    ShellResult seven = run_shell("7z t " + shell_quote(image));
    EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
    EXPECT_NE(seven.out.find("Everything is Ok"), std::string::npos)
        << seven.out;
    for (const std::string& piece : image_pieces(image)) {
      const auto runs = runs_of(image, piece);
      for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_GT(runs[i].first, runs[i - 1].second)
            << piece << " goes back: " << shown(runs);
      }
      if (!c.hole) {
        EXPECT_LE(runs.size(), 1u)
            << piece << " is not one run: " << shown(runs);
      }
    }
  }
  expect_pieces_give_back(images, sources, true, label_of(images[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PieceClusters,
    ::testing::Values(
        // The first diskette holds a file; two sources meet inside the
        // first piece, which a reserve keeps short of the end.
        AllocationCase{
            "Reserve512AfterAFile", 1440, {733002, 711078}, "/r:512", {5931}},
        AllocationCase{"Reserve512ThreeSourcesLabels",
                       1440,
                       {1457663, 2342790, 977423},
                       "/r:512 /v:+",
                       {}},
        AllocationCase{"Reserve2048EraseFourSources",
                       1440,
                       {900001, 700003, 500005, 1234567},
                       "/c /x /r:2048",
                       {40000, 70001}},
        AllocationCase{
            "Reserve30000On360", 360, {300001, 123457, 77777}, "/r:30000", {}},
        AllocationCase{
            "Reserve1On720Labels", 720, {500001, 400003}, "/r:1 /v:+", {}},
        AllocationCase{"Reserve2048On1200Erase",
                       1200,
                       {1000001, 800003, 654321},
                       "/c /x /r:2048",
                       {12345}},
        AllocationCase{
            "Reserve30000On2880", 2880, {2000001, 1500003}, "/r:30000", {}},
        // A hole that a deleted file left before another one: the first
        // piece fills the hole and goes on past the file, upward.
        AllocationCase{"HoleBeforeAFile",
                       1440,
                       {900001, 600007},
                       "/r:512",
                       {50000, 30000},
                       true}));

}  // namespace
}  // namespace morvaxel::test_support::floppy
