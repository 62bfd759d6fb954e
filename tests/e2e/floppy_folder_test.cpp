// End-to-end: a folder standing for a mounted diskette in drive A:.  The
// pieces land in it; /c empties it without following symbolic links out of
// it and stops at a file nobody may write to; labels cannot be set there.
// The free space of the host's file system is not known beforehand, so the
// figure of the capacity line is read from the output itself.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

const std::string kCapacityLead =
    "\r\n\nTarget diskette available capacity is: ";

// `out` with the figure of every capacity line replaced by "N"; false in
// `ok` when a figure is not a plain decimal number.
std::string without_figures(const std::string& out, bool* ok) {
  *ok = true;
  std::string text = out;
  std::size_t at = 0;
  while ((at = text.find(kCapacityLead, at)) != std::string::npos) {
    std::size_t start = at + kCapacityLead.size();
    std::size_t end = text.find(" bytes", start);
    if (end == std::string::npos || end == start ||
        text.find_first_not_of("0123456789", start) != end) {
      *ok = false;
      return text;
    }
    text.replace(start, end - start, "N");
    at = start;
  }
  return text;
}

std::string capacity_any() { return kCapacityLead + "N bytes"; }

ex::Summary folder_summary(const std::vector<std::string>& switches) {
  ex::Summary s = floppy_summary("BIG");
  for (const std::string& sw : switches) {
    if (sw == "/c") s.clear = "YES";
    if (sw == "/x") s.skip_verify = "YES";
    if (sw == "/v:X") s.label = "X";
    if (sw == "/v:-") s.label = "<DELETE>-";
    if (sw == "/v:+") s.label = "<COPY-FILENAME>";
  }
  return s;
}

// The medium, a folder outside it, and a source beside both.
struct Medium {
  explicit Medium(const ScratchDir& scratch)
      : media(scratch.make_dir("media")),
        outside(scratch.make_dir("outside")),
        data(write_random_file(scratch.file("BIG.DAT"), 70000, 21)) {}
  std::string media;
  std::string outside;
  std::string data;
};

RunResult run_on(const ScratchDir& scratch, const Medium& m,
                 const std::vector<std::string>& switches,
                 const std::string& input) {
  std::vector<std::string> args = {"BIG.DAT"};
  args.insert(args.end(), switches.begin(), switches.end());
  return run_floppy(args, scratch.path, input, m.media);
}

void expect_output(const std::string& expected, const RunResult& r) {
  bool ok = false;
  std::string out = without_figures(r.out, &ok);
  EXPECT_TRUE(ok) << escaped(r.out);
  EXPECT_TRUE(same_bytes(expected, out));
}

// A folder that holds files, nested and dot-named folders and links to
// things outside it: without /c the piece joins them; /c empties it.
struct FolderEraseCase {
  const char* title;
  std::vector<std::string> switches;
  std::string input;
  bool locked_file;  // a file of mode 0444 in the medium
  std::string between;
  bool erased = true;
};

void PrintTo(const FolderEraseCase& c, std::ostream* os) { *os << c.title; }

class FloppyFolderErase : public ::testing::TestWithParam<FolderEraseCase> {};

TEST_P(FloppyFolderErase, PiecesLandThereAndClearEmptiesOnlyTheMedium) {
  const FolderEraseCase& c = GetParam();
  ScratchDir scratch;
  Medium m(scratch);
  ASSERT_TRUE(write_file(m.outside + "/keep.txt", "keep"));
  scratch.make_dir("media/sub/deeper");
  scratch.make_dir("media/.dotted");
  scratch.make_dir("media/empty");
  ASSERT_TRUE(write_file(m.media + "/a.txt", "a"));
  ASSERT_TRUE(write_file(m.media + "/sub/deeper/b.txt", "b"));
  ASSERT_TRUE(write_file(m.media + "/.dotted/c.txt", "c"));
  ASSERT_EQ(symlink("../outside", (m.media + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("../outside/keep.txt", (m.media + "/filelink").c_str()), 0);
  if (c.locked_file) {
    ASSERT_TRUE(write_file(m.media + "/locked.txt", "locked"));
    ASSERT_EQ(chmod((m.media + "/locked.txt").c_str(), 0444), 0);
  }

  RunResult r = run_on(scratch, m, c.switches, c.input);

  std::string expected =
      ex::summary(folder_summary(c.switches)) + ex::total_bytes(70000) +
      ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") + "x" + c.between;
  if (c.locked_file) {
    expected += ex::stopped(kErrClear);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.err, "morvaxel: " + m.media +
                         "/locked.txt: delete: the file is read-only\n");
    std::vector<std::string> left = list_folder(m.media);
    EXPECT_NE(std::find(left.begin(), left.end(), "locked.txt"), left.end());
    EXPECT_EQ(std::find(left.begin(), left.end(), "BIG.001"), left.end());
    EXPECT_TRUE(read_file(m.media + "/locked.txt") == std::string("locked"));
  } else {
    expected += capacity_any() + ex::kCompleted;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // A folder whose name begins with a point is left by the erase, with
    // what it holds.
    std::vector<std::string> left = {".dotted", "BIG.001"};
    if (!c.erased) {
      left = {".dotted", "BIG.001",  "a.txt", "dirlink",
              "empty",   "filelink", "sub"};
    }
    EXPECT_EQ(list_folder(m.media), left);
    EXPECT_TRUE(read_file(m.media + "/BIG.001") == m.data);
    EXPECT_TRUE(read_file(m.media + "/.dotted/c.txt") == std::string("c"));
  }
  expect_output(expected, r);
  // Nothing outside the medium is touched: the erase removes links as
  // links.
  EXPECT_EQ(list_folder(m.outside), std::vector<std::string>{"keep.txt"});
  EXPECT_TRUE(read_file(m.outside + "/keep.txt") == std::string("keep"));
}

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppyFolderErase,
    ::testing::Values(
        FolderEraseCase{.title = "WithoutClearThePieceJoinsTheContents",
                        .switches = {},
                        .input = "x",
                        .locked_file = false,
                        .between = "",
                        .erased = false},
        FolderEraseCase{.title = "ClearYes",
                        .switches = {"/c"},
                        .input = "xY",
                        .locked_file = false,
                        .between = std::string(kConfirmErase) + "Y" + kErasing},
        FolderEraseCase{.title = "ClearWithX",
                        .switches = {"/c", "/x"},
                        .input = "x",
                        .locked_file = false,
                        .between = kErasing},
        FolderEraseCase{.title = "ReadOnlyFileStopsTheErase",
                        .switches = {"/c", "/x"},
                        .input = "x",
                        .locked_file = true,
                        .between = kErasing}));

// No label can be written onto a folder.
class FloppyFolderLabel : public ::testing::TestWithParam<const char*> {};

TEST_P(FloppyFolderLabel, LabelSwitchStopsWithWriteError) {
  ScratchDir scratch;
  Medium m(scratch);
  std::vector<std::string> switches = {GetParam()};
  RunResult r = run_on(scratch, m, switches, "x");
  EXPECT_EQ(r.exit_status, 255);
  expect_output(ex::summary(folder_summary(switches)) + ex::total_bytes(70000) +
                    ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") + "x" +
                    capacity_any() + ex::stopped(ex::kErrWrite),
                r);
  EXPECT_EQ(r.err, "morvaxel: MORVAXEL_DRIVE_A=" + m.media +
                       ": set the volume label: a folder has no volume label; "
                       "leave out /v:, or set MORVAXEL_DRIVE_A to a diskette "
                       "image or a device\n");
  // The label comes before the piece: nothing was written.
  EXPECT_TRUE(list_folder(m.media).empty());
}

INSTANTIATE_TEST_SUITE_P(floppy, FloppyFolderLabel,
                         ::testing::Values("/v:X", "/v:-", "/v:+"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string mode = info.param;
                           return mode == "/v:X"   ? "Text"
                                  : mode == "/v:-" ? "Minus"
                                                   : "Plus";
                         });

}  // namespace
}  // namespace morvaxel::test_support::floppy
