// End-to-end: the same diskette twice.  A diskette that holds a piece this
// run has written (one image file left in the drive, a diskette swapped out
// and back in, a device whose medium was not changed) is never erased or
// written: the prompt comes again and standard error names the piece.
// Without a terminal the same refusal twice in a row ends the run as Esc
// does.  A copy of such a diskette, or another medium in the same device, is
// a diskette like any other.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/floppy.h"
#include "support/interactive.h"

namespace morvaxel::test_support::floppy {
namespace {

const char kStrike[] = "- strike any key";
const std::string kStillHolds =
    "morvaxel: A: still holds T.001 of this run; insert the next diskette";
const std::string kSeriesHint =
    " (MORVAXEL_DRIVE_A names one image file; a series such as "
    "MORVAXEL_DRIVE_A=disks/d###.img gives a new image per diskette)";
const std::string kStopNoTerminal =
    "morvaxel: A: still holds T.001 of this run, and without a terminal no "
    "other diskette comes; the run stops as after Esc\n";

std::string prompt(int disk, std::uint64_t done, std::uint64_t size) {
  return ex::progress_prompt(disk, percent(done, size), "T.DAT", "", "A:");
}

struct OneImageCase {
  const char* title;
  std::vector<std::string> switches;
  std::size_t size;  // of the source
  // The keys at the prompt for the second diskette and again after the
  // refusal: before the fix the first of them led to the erase (with /x or
  // a y to the question) and piece 1 was lost.
  std::string keys;
};

void PrintTo(const OneImageCase& c, std::ostream* os) { *os << c.title; }

class OneImageFile : public ::testing::TestWithParam<OneImageCase> {};

TEST_P(OneImageFile, DisketteWithPieceOneIsNeverWrittenAgain) {
  const OneImageCase& c = GetParam();
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("T.DAT"), c.size, 77);
  std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_image(image));
  std::vector<std::string> args = {"T.DAT"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  RunResult r = run_floppy(args, scratch.path, "x" + c.keys, image);

  ex::Summary summary = floppy_summary("T");
  for (const std::string& s : c.switches) {
    if (s == "/c") summary.clear = "YES";
    if (s == "/x") summary.skip_verify = "YES";
    if (s == "/m") summary.lists = "YES";
  }
  const std::uint64_t first = kBlankFree;
  std::string expected =
      ex::summary(summary) + ex::total_bytes(c.size) + prompt(1, 0, c.size) +
      "x" + capacity(kBlankFree) + prompt(2, first, c.size) + c.keys[0] +
      prompt(2, first, c.size) + c.keys[1] + ex::stopped(ex::kErrUserAbort);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_TRUE(
      same_bytes(kStillHolds + kSeriesHint + "\n" + kStopNoTerminal, r.err));
  // Piece 1 stands on the diskette as it was written, and nothing else.
  EXPECT_EQ(image_pieces(image), std::vector<std::string>{"T.001"});
  expect_pieces_give_back({image}, data, false);
  EXPECT_EQ(image_file(image, "T.001"), data.substr(0, first));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OneImageFile,
    ::testing::Values(
        OneImageCase{"EraseWithoutQuestion", {"/c", "/x"}, 2000000, "xx"},
        OneImageCase{"EraseAfterYes", {"/c"}, 2000000, "yy"},
        OneImageCase{"FullDisketteErasedAfterYes", {}, 2000000, "yy"},
        // The source fills the first diskette exactly: the diskette after
        // it takes the empty last piece and the list.
        OneImageCase{
            "ListsDisketteAfterAFullOne", {"/m", "/c", "/x"}, 1457664, "xx"}),
    [](const ::testing::TestParamInfo<OneImageCase>& info) {
      return std::string(info.param.title);
    });

// The user takes the first diskette out, then puts it back in for the third
// piece: it is refused once, and a copy of it made with cp is taken (it is
// not the diskette that holds piece 1).
TEST(SameDiskette, SwappedOutAndBackInIsRefusedItsCopyIsNot) {
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("T.DAT"), 3000000, 78);
  std::string image = scratch.file("a.img");
  std::string one = scratch.file("one.img");
  std::string two = scratch.file("two.img");
  ASSERT_TRUE(make_image(image));
  Interactive run({"T.DAT", "/c", "/x"}, scratch.path,
                  {{"MORVAXEL_DRIVE_A", image}}, scratch.file("err.txt"));
  ASSERT_TRUE(run.wait_for(kStrike));
  run.press("x");
  ASSERT_TRUE(run.wait_for(kStrike, 2));
  ASSERT_EQ(rename(image.c_str(), one.c_str()), 0);
  ASSERT_TRUE(make_image(image));
  run.press("x");
  ASSERT_TRUE(run.wait_for(kStrike, 3));
  // Diskette 1 back in the drive.
  ASSERT_EQ(rename(image.c_str(), two.c_str()), 0);
  ASSERT_EQ(rename(one.c_str(), image.c_str()), 0);
  run.press("x");
  ASSERT_TRUE(run.wait_for(kStrike, 4));
  // Out again; a byte-for-byte copy of it goes in.
  ASSERT_EQ(rename(image.c_str(), one.c_str()), 0);
  ASSERT_TRUE(shell_ok("cp one.img a.img", scratch.path));
  run.press("x");
  EXPECT_EQ(run.finish(), 0) << run.shown;

  const std::uint64_t size = data.size();
  const std::uint64_t full = kBlankFree;
  std::string tail = prompt(3, 2 * full, size) + "x" +
                     prompt(3, 2 * full, size) + "x" + kErasing +
                     capacity(kBlankFree) + ex::kCompleted;
  EXPECT_TRUE(same_bytes(
      tail, run.shown.substr(run.shown.size() -
                             std::min(run.shown.size(), tail.size()))));
  EXPECT_EQ(read_file(scratch.file("err.txt")),
            kStillHolds + kSeriesHint + "\n");
  EXPECT_EQ(image_pieces(one), std::vector<std::string>{"T.001"});
  EXPECT_EQ(image_pieces(two), std::vector<std::string>{"T.002"});
  EXPECT_EQ(image_pieces(image), std::vector<std::string>{"T.003"});
  expect_pieces_give_back({one, two, image}, data, true);
}

// A device stands for every diskette put into it: the one that was not
// changed is known by its volume serial and piece 1's entry, and one whose
// medium was changed (a blank image written over the loop device's file)
// is taken.
TEST(SameDiskette, DeviceWhoseMediumWasNotChanged) {
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("T.DAT"), 2000000, 79);
  std::string image = scratch.file("dev.img");
  std::string blank = scratch.file("blank.img");
  ASSERT_TRUE(make_image(image));
  ASSERT_TRUE(make_image(blank));
  LoopDevice loop(image);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device here (needs root)";
  Interactive run({"T.DAT", "/c", "/x"}, scratch.path,
                  {{"MORVAXEL_DRIVE_A", loop.path}}, scratch.file("err.txt"));
  ASSERT_TRUE(run.wait_for(kStrike));
  run.press("x");
  ASSERT_TRUE(run.wait_for(kStrike, 2));
  run.press("x");
  ASSERT_TRUE(run.wait_for(kStrike, 3));
  ASSERT_TRUE(shell_ok("cp dev.img first.img && dd if=blank.img of=" +
                           loop.path + " bs=64k conv=fsync status=none",
                       scratch.path));
  run.press("x");
  EXPECT_EQ(run.finish(), 0) << run.shown;
  EXPECT_EQ(read_file(scratch.file("err.txt")), kStillHolds + "\n");
  EXPECT_EQ(image_pieces(scratch.file("first.img")),
            std::vector<std::string>{"T.001"});
  EXPECT_EQ(image_pieces(image), std::vector<std::string>{"T.002"});
  expect_pieces_give_back({scratch.file("first.img"), image}, data, true);
}

}  // namespace
}  // namespace morvaxel::test_support::floppy
