// End-to-end: a join from diskettes whose keys come from a pipe (`yes k`)
// and not from a terminal.  Nobody changes the diskette between two
// prompts: the second refusal that finds the drive as the one before ends
// the wait as Esc does, and standard error says which piece is still
// needed.  At a terminal the prompt stays.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

std::string summary(const std::string& list) {
  return ex::banner() +
         "\r\n Joining set:\r\n   Set pieces:                      A:BIG.???"
         "\r\n   Checksum list:                   " +
         list + "\r\n   Rebuilt files go to:             C:\\\r\n";
}

std::string asked(const std::string& piece) {
  return "\r\n\nInsert diskette with " + piece +
         " in drive A:\r\n- strike any keyk";
}

std::string refused(const std::string& piece) {
  return "\r\nThe diskette in drive A: does not hold " + piece;
}

const char* const kStillNeeded =
    "morvaxel: A:BIG.002: join: still needed: the diskette in A: did not "
    "hold it at two prompts in a row, with nothing changed, and the keys do "
    "not come from a terminal; the join stops as after Esc";

// `morvaxel ...` in `folder` fed a thousand keys (k) by `yes`, with A: set
// to `drive_a`: far more than any of these joins takes, and few enough that
// a run that asks on does not fill memory.
ShellResult fed_by_yes(const std::string& args, const std::string& folder,
                       const std::string& drive_a) {
  return run_shell("yes k | head -n 1000 | tr -d '\\n' | timeout 20 " +
                       shell_quote(MORVAXEL_BINARY) + " " + args,
                   folder, {{"MORVAXEL_DRIVE_A", drive_a}});
}

TEST(UnattendedJoin, TheSameRefusalTwiceEndsTheWaitAsEscDoes) {
  ScratchDir scratch;
  // A series split with its list, the image of the second piece gone: the
  // third image holds the list and the third piece, taken as it comes;
  // those after it are not there.
  write_file(scratch.file("big.dat"), random_bytes(3000000, 21));
  RunResult split = floppy::run_floppy({"big.dat", "/m"}, scratch.path, "kkk",
                                       "disks/d###.img");
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out);
  ASSERT_TRUE(shell_ok("mv disks/d002.img aside.img", scratch.path));
  std::string out = scratch.make_dir("out");
  ShellResult series = fed_by_yes("A:BIG.SUM /j", out, "../disks/d###.img");
  EXPECT_EQ(series.status, 255);
  EXPECT_TRUE(
      same_bytes(summary("<LOOKED FOR ON THE LAST DISKETTE>") +
                     "\r\nJoining Set Piece: A:BIG.001" + asked("A:BIG.002") +
                     refused("A:BIG.002") + asked("A:BIG.002") +
                     "\r\nChecksum list found: A:BIG.SUM" +
                     "\r\nJoining Set Piece: A:BIG.003" + asked("A:BIG.002") +
                     refused("A:BIG.002") + asked("A:BIG.002") +
                     refused("A:BIG.002") + ex::stopped(ex::kErrUserAbort),
                 series.out));
  EXPECT_EQ(series.err, std::string(kStillNeeded) +
                            "; the image ../disks/d002.img of the series is "
                            "not there\n");
  EXPECT_EQ(list_folder(out), std::vector<std::string>{});

  // One image that holds the first piece of two and their list.
  std::string set = scratch.make_dir("set");
  write_file(set + "/small.dat", random_bytes(5000, 22));
  ASSERT_EQ(run_morvaxel({"small.dat", "/d:c:", "/s:3000", "/t:BIG", "/m"}, set)
                .exit_status,
            0);
  std::string image = scratch.file("one.img");
  ASSERT_TRUE(make_image(image));
  ASSERT_TRUE(
      shell_ok("mcopy" + mtools_image(image) + "BIG.001 BIG.SUM ::", set));
  ShellResult listed = fed_by_yes("A:BIG.SUM /j", out, image);
  EXPECT_EQ(listed.status, 255);
  EXPECT_TRUE(same_bytes(
      summary("A:BIG.SUM") + "\r\nJoining Set Piece: A:BIG.001" +
          asked("A:BIG.002") + refused("A:BIG.002") + asked("A:BIG.002") +
          refused("A:BIG.002") + ex::stopped(ex::kErrUserAbort),
      listed.out));
  EXPECT_EQ(listed.err, std::string(kStillNeeded) + "\n");
  EXPECT_EQ(list_folder(out), std::vector<std::string>{});

  // Without a list, Esc ends the set: it ends there, and says why.
  ASSERT_TRUE(shell_ok("mdel" + mtools_image(image) + "::BIG.SUM"));
  ShellResult unlisted = fed_by_yes("A:BIG.001 /j", out, image);
  EXPECT_EQ(unlisted.status, 0);
  EXPECT_TRUE(same_bytes(
      summary("<LOOKED FOR ON THE LAST DISKETTE>") +
          "\r\nJoining Set Piece: A:BIG.001" + asked("A:BIG.002") +
          refused("A:BIG.002") + asked("A:BIG.002") + refused("A:BIG.002") +
          "\r\nRebuilt File: C:\\BIG" +
          "\r\n\nSet Joining Completed - no checksum list was found\r\n",
      unlisted.out));
  EXPECT_EQ(unlisted.err,
            "morvaxel: A:BIG.001: join: no checksum list BIG.SUM was found; "
            "whether the set is complete was not checked; the set was taken "
            "to end before A:BIG.002, which the diskette did not hold at two "
            "prompts in a row, with nothing changed, and the keys do not come "
            "from a terminal\n");
  EXPECT_TRUE(read_file(out + "/BIG") == read_file(set + "/BIG.001"));
}

TEST(UnattendedJoin, AtATerminalThePromptStays) {
  if (!tool_available("script")) GTEST_SKIP() << "script is not installed";
  ScratchDir scratch;
  std::string image = scratch.file("one.img");
  ASSERT_TRUE(make_image(image));
  write_file(scratch.file("BIG.001"), random_bytes(5000, 22));
  ASSERT_TRUE(
      shell_ok("mcopy" + mtools_image(image) + "BIG.001 ::", scratch.path));
  // Five keys through a terminal (script(1) gives the run one), then none:
  // the run still waits when it is ended, six seconds on (time enough for
  // the five prompts on a busy machine).
  ShellResult r = run_shell(
      "(printf kkkkk; sleep 7) | timeout 6 script -qec " +
          shell_quote(shell_quote(MORVAXEL_BINARY) + " A:BIG.001 /j") +
          " /dev/null",
      scratch.path, {{"MORVAXEL_DRIVE_A", image}});
  EXPECT_EQ(r.status, 124) << r.out;
  int refusals = 0;
  for (std::size_t at = r.out.find("does not hold A:BIG.002");
       at != std::string::npos;
       at = r.out.find("does not hold A:BIG.002", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, 5) << escaped(r.out);
  EXPECT_EQ(list_folder(scratch.path),
            (std::vector<std::string>{"BIG.001", "one.img"}));
}

}  // namespace
}  // namespace morvaxel::test_support
