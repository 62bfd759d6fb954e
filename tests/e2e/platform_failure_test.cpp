// End-to-end: a stop that a platform failure caused writes one line to
// standard error naming what failed in Linux terms, while standard output
// stays exactly the program's own messages.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/drive_notes.h"
#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

const std::string kHintA =
    "set MORVAXEL_DRIVE_A to a diskette image, an image series like "
    "disks/disk###.img, a device or a folder";

// What A: stands for, relative to the scratch folder; the expected line
// with "@" for the scratch folder.
struct FloppyFailureCase {
  const char* title;
  std::string drive_a;
  std::string line;
};

void PrintTo(const FloppyFailureCase& c, std::ostream* os) { *os << c.title; }

class FloppyPlatformFailure
    : public ::testing::TestWithParam<FloppyFailureCase> {};

// Standard output of a run of a 5000-byte BIG.DAT onto A: that cannot
// measure its first diskette.
std::string stopped_at_first_diskette() {
  return ex::summary(floppy_summary("BIG")) + ex::total_bytes(5000) +
         ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") + "x" +
         ex::stopped(kErrClear);
}

std::string with_scratch(std::string text, const std::string& scratch) {
  for (std::size_t at = text.find('@'); at != std::string::npos;
       at = text.find('@', at + scratch.size())) {
    text.replace(at, 1, scratch);
  }
  return text;
}

TEST_P(FloppyPlatformFailure, OneLineOnStandardErrorAndTheClearError) {
  const FloppyFailureCase& c = GetParam();
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 5000, 31);
  ASSERT_TRUE(write_file(scratch.file("notes.txt"), "no file system\n"));
  ASSERT_TRUE(write_file(scratch.file("plain"), "a file, not a folder\n"));
  RunResult r = run_floppy({"BIG.DAT"}, scratch.path, "x",
                           with_scratch(c.drive_a, scratch.path));
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(stopped_at_first_diskette(), r.out));
  EXPECT_EQ(r.err, "morvaxel: " + with_scratch(c.line, scratch.path) + "\n");
  EXPECT_EQ(list_folder(scratch.path),
            (std::vector<std::string>{"BIG.DAT", "notes.txt", "plain"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FloppyPlatformFailure,
    ::testing::Values(
        FloppyFailureCase{"CharacterDevice", "/dev/null",
                          "MORVAXEL_DRIVE_A=/dev/null: open: not a diskette "
                          "image, a device or a folder; " +
                              kHintA},
        FloppyFailureCase{"NoFileSystem", "@/notes.txt",
                          "MORVAXEL_DRIVE_A=@/notes.txt: mount: no sound "
                          "FAT12/FAT16 file system on it; " +
                              kHintA},
        FloppyFailureCase{"SeriesBehindAFile", "@/plain/disk###.img",
                          "@/plain/disk001.img: create diskette image: Not a "
                          "directory"}),
    [](const ::testing::TestParamInfo<FloppyFailureCase>& info) {
      return std::string(info.param.title);
    });

TEST(FloppyPlatformFailure, AMissingDefaultDeviceNamesWhatToSet) {
  struct stat st;
  if (stat("/dev/fd0", &st) == 0) GTEST_SKIP() << "this machine has /dev/fd0";
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 5000, 32);
  RunResult r = run_floppy({"BIG.DAT"}, scratch.path, "x", "");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(stopped_at_first_diskette(), r.out));
  // The devices this machine offers, if any, are named, never chosen.
  std::string candidates;
  for (const std::string& device :
       platform::diskette_candidates("/sys/block")) {
    candidates +=
        candidates.empty() ? " (removable diskette-sized devices here: " : ", ";
    candidates += device;
  }
  if (!candidates.empty()) candidates += ")";
  EXPECT_EQ(r.err,
            "morvaxel: /dev/fd0 (drive A:, MORVAXEL_DRIVE_A not set): open: "
            "No such file or directory; " +
                kHintA + candidates + "\n");
}

// Hard-disk targets that cannot take the first piece.
TEST(HdPlatformFailure, ADriveThatCannotBeUsedIsNamed) {
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 100, 33);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string drive;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"BIG.DAT", "/d:1:"},
       {},
       "1:",
       "drive 1: find the drive: not a drive letter; drives are A: to Z:"},
      {{"BIG.DAT", "/d:d:"},
       {{"MORVAXEL_DRIVE_D", scratch.file("nowhere")}},
       "D:",
       "MORVAXEL_DRIVE_D=" + scratch.file("nowhere") +
           ": open: No such file or directory; set MORVAXEL_DRIVE_D to a "
           "folder, a diskette image or a device"},
  };
  for (const Case& c : cases) {
    RunResult r = run_morvaxel(c.args, scratch.path, c.env);
    EXPECT_EQ(r.exit_status, 255) << c.drive;
    EXPECT_TRUE(same_bytes(ex::summary(ex::hard_disk(c.drive + "\\", "BIG")) +
                               ex::total_bytes(100) +
                               ex::creating_file(c.drive + "\\BIG.001") +
                               ex::stopped(ex::kErrWrite),
                           r.out))
        << c.drive;
    EXPECT_EQ(r.err, "morvaxel: " + c.line + "\n");
    EXPECT_EQ(list_folder(scratch.path), std::vector<std::string>{"BIG.DAT"});
  }
}

}  // namespace
}  // namespace morvaxel::test_support::floppy
