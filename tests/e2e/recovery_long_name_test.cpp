// End-to-end: sets whose name is no 8.3 name (longer than eight letters, a
// sign or a blank no short name holds, typed in lower case) on FAT media.
// The pieces stand there under their long names with an alias (mdir
// judges); the join must find the recovery pieces by those names and
// rebuild what is lost byte for byte (sha256sum judges), and the split's
// and the join's looks for pieces of an earlier set must see them too.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

struct NameCase {
  const char* source;  // the file split, as typed
  std::vector<std::string> switches;
  std::string base;  // the pieces' name without the number
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.base; }

const NameCase kNames[] = {
    {"bigname12.dat", {}, "BIGNAME12"},
    {"big.dat", {"/t:my+file"}, "MY+FILE"},
    {"big.dat", {"/t:a b"}, "A B"},
};

std::string sha256_of(const std::string& path) {
  ShellResult r = run_shell("sha256sum < " + shell_quote(path));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// mdir's long names of the files in the image's root.
std::vector<std::string> long_names(const std::string& image) {
  std::vector<std::string> names;
  for (const std::string& path : image_tree(image)) {
    names.push_back(path.substr(3));
  }
  return names;
}

class RecoveryLongNames : public ::testing::TestWithParam<NameCase> {};

// Three data diskettes and the recovery diskette of a /p:1 set; the second
// image is lost.  The series goes on past it, and the recovery piece on the
// fourth rebuilds the lost piece.
TEST_P(RecoveryLongNames, ALostDisketteOfASeriesIsRebuilt) {
  const NameCase& c = GetParam();
  ScratchDir scratch;
  const std::string data =
      write_random_file(scratch.file(c.source), 2900000, 81);
  ASSERT_TRUE(shell_ok(std::string("cp ") + shell_quote(c.source) + " kept",
                       scratch.path));
  std::vector<std::string> args = {c.source, "/p:1"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  RunResult r = floppy::run_floppy(args, scratch.path, std::string(6, 'y'),
                                   "disks/disk###.img");
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  const std::vector<std::string> images =
      floppy::series(scratch.file("disks"), 4);
  EXPECT_EQ(long_names(images[2]),
            (std::vector<std::string>{c.base + ".003", c.base + ".SUM"}));
  EXPECT_EQ(long_names(images[3]), std::vector<std::string>{c.base + ".R01"});
  EXPECT_FALSE(file_exists(scratch.file("disks/disk005.img")));
  ASSERT_TRUE(shell_ok("rm " + shell_quote(c.source) + " disks/disk002.img",
                       scratch.path));

  const std::string piece = "A:" + c.base + ".";
  r = floppy::run_floppy({piece + "001", "/j"}, scratch.make_dir("out"),
                         std::string(40, 'k'), "../disks/disk###.img");
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  const std::string asked = "\r\n\nInsert diskette with " + piece +
                            "002 in drive A:\r\n- strike any keyk";
  const std::string expected =
      ex::banner() +
      "\r\n Joining set:\r\n   Set pieces:                    " + "  " + piece +
      "???\r\n   Checksum list:                   <LOOKED FOR "
      "ON THE LAST DISKETTE>\r\n   Rebuilt files go to:             C:\\\r\n" +
      "\r\nJoining Set Piece: " + piece + "001" + asked +
      "\r\nThe diskette in drive A: does not hold " + piece + "002" + asked +
      "\r\nChecksum list found: " + piece +
      "SUM\r\nJoining Set Piece: " + piece + "003" + asked +
      "\r\nRebuilt Set Piece: " + piece + "002\r\nJoining Set Piece: " + piece +
      "002\r\nRebuilt File: C:\\" + c.source +
      "\r\n\nSet Joining Completed\r\n";
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err, "morvaxel: " + piece + "002: join: rebuilt from " + c.base +
                       ".001, " + c.base + ".003 and " + c.base +
                       ".R01 (its diskette did not come)\n");
  EXPECT_EQ(sha256_of(scratch.file("out/") + c.source),
            sha256_of(scratch.file("kept")));
  EXPECT_TRUE(read_file(scratch.file("out/") + c.source) == data);
}

// A hard-disk drive mapped to a FAT16 image: one piece lost, another
// spoiled, both rebuilt from the two recovery pieces; the join only reads
// the image.
TEST_P(RecoveryLongNames, PiecesOnAFat16DriveAreRebuilt) {
  const NameCase& c = GetParam();
  ScratchDir scratch;
  const std::string image = scratch.file("d.img");
  ASSERT_TRUE(make_image(image, "", 20480, "-F 16"));
  write_random_file(scratch.file(c.source), 290000, 82);
  ASSERT_TRUE(shell_ok(std::string("cp ") + shell_quote(c.source) + " kept",
                       scratch.path));
  RunRequest request;
  request.args = {c.source, "/d:d:", "/s:50000", "/p:2"};
  request.args.insert(request.args.end(), c.switches.begin(), c.switches.end());
  request.working_dir = scratch.path;
  request.env = {{"MORVAXEL_DRIVE_D", image}};
  RunResult r = run_morvaxel(request);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  std::vector<std::string> names;
  for (const char* ext :
       {"001", "002", "003", "004", "005", "006", "R01", "R02", "SUM"}) {
    names.push_back(c.base + "." + ext);
  }
  EXPECT_EQ(long_names(image), names);
  const std::string tool = mtools_image(image);
  const std::string second = shell_quote("::" + c.base + ".002");
  const std::string fourth = shell_quote("::" + c.base + ".004");
  ASSERT_TRUE(shell_ok("mdel" + tool + second + " && mcopy" + tool + fourth +
                           " p && printf '\\377' | dd of=p bs=1 seek=777 "
                           "conv=notrunc status=none && mcopy -o" +
                           tool + "p " + fourth + " && rm p " +
                           shell_quote(c.source),
                       scratch.path));
  const std::string image_before = sha256_of(image);

  request.args = {"D:" + c.base + ".001", "/j"};
  request.working_dir = scratch.make_dir("out");
  r = run_morvaxel(request);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  const std::string piece = "D:" + c.base + ".";
  EXPECT_NE(r.out.find("\r\nRebuilt Set Piece: " + piece + "002"),
            std::string::npos)
      << escaped(r.out);
  EXPECT_NE(r.out.find("\r\nRebuilt Set Piece: " + piece + "004"),
            std::string::npos)
      << escaped(r.out);
  EXPECT_TRUE(r.out.ends_with("\r\n\nSet Joining Completed\r\n"));
  std::string from;
  for (const char* n : {"001", "003", "005", "006"}) from += piece + n + ", ";
  from += piece + "R01 and " + piece + "R02";
  EXPECT_EQ(r.err, "morvaxel: " + piece + "002: join: rebuilt from " + from +
                       " (not there)\nmorvaxel: " + piece +
                       "004: join: rebuilt from " + from +
                       " (does not match its checksum)\n");
  EXPECT_EQ(sha256_of(scratch.file("out/") + c.source),
            sha256_of(scratch.file("kept")));
  EXPECT_EQ(sha256_of(image), image_before);
}

INSTANTIATE_TEST_SUITE_P(e2e, RecoveryLongNames, ::testing::ValuesIn(kNames));

// On a FAT16 drive, pieces of an earlier set of a long name past the new
// set's last piece, and its list, are named by the split; the join of a
// set with its list names the pieces past it and leaves them out.
TEST(RecoveryLongNameLeftovers, EarlierPiecesAndListsOfALongNameAreSeen) {
  ScratchDir scratch;
  const std::string image = scratch.file("d.img");
  ASSERT_TRUE(make_image(image, "", 20480, "-F 16"));
  RunRequest request;
  request.working_dir = scratch.path;
  request.env = {{"MORVAXEL_DRIVE_D", image}};
  auto split = [&](std::uint64_t size, const char* list) {
    write_random_file(scratch.file("longername12.dat"), size, size);
    request.args = {"longername12.dat", "/d:d:", "/s:50000"};
    if (list[0] != '\0') request.args.push_back(list);
    return run_morvaxel(request);
  };
  RunResult r = split(340000, "/m");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = split(120000, "");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err,
            "morvaxel: D:\\LONGERNAME12.004 to LONGERNAME12.007: split: "
            "pieces of an earlier set of this name stand past this set's last "
            "piece LONGERNAME12.003; a join without a checksum list, or cat, "
            "would take them in: remove them\n"
            "morvaxel: D:\\LONGERNAME12.SUM: split: the checksum list of an "
            "earlier set of this name stands beside this set's pieces; a join "
            "would check this set's pieces by it and stop at the first that is "
            "not that set's: remove it, or split with /m\n");
  r = split(120000, "/m");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string data = read_file(scratch.file("longername12.dat")).value();

  request.args = {"D:LONGERNAME12.001", "/j"};
  request.working_dir = scratch.make_dir("out");
  r = run_morvaxel(request);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_EQ(r.err,
            "morvaxel: D:LONGERNAME12.004 to LONGERNAME12.007: join: ignored: "
            "the checksum list names 3 pieces; a piece past them is of an "
            "earlier set\n");
  EXPECT_TRUE(read_file(scratch.file("out/longername12.dat")) == data);
}

// A split without lists onto a diskette that holds the list of an earlier
// set of a long name says so, as it does for a short one.
TEST(RecoveryLongNameLeftovers, AnEarlierListOnADisketteIsNamed) {
  ScratchDir scratch;
  const std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_image(image));
  for (const char* list : {"/m", ""}) {
    write_random_file(scratch.file("my+file.dat"), 100000, 83);
    std::vector<std::string> args = {"my+file.dat"};
    if (list[0] != '\0') args.push_back(list);
    RunResult r = floppy::run_floppy(args, scratch.path, "x", image);
    ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
    EXPECT_EQ(r.err,
              list[0] != '\0'
                  ? ""
                  : "morvaxel: A:\\MY+FILE.SUM: split: the checksum list of "
                    "an earlier set of this name stands on the diskette that "
                    "takes this set's piece MY+FILE.001; a join would check "
                    "the pieces by it and stop: remove it, or split with /m\n");
  }
  EXPECT_EQ(long_names(image),
            (std::vector<std::string>{"MY+FILE.001", "MY+FILE.SUM"}));
}

}  // namespace
}  // namespace morvaxel::test_support
