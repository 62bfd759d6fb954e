// End-to-end: a stop that a platform failure caused writes one line to
// standard error naming what failed in Linux terms, while standard output
// stays exactly the program's own messages.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/drives/drive_notes.h"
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
                          "FAT12/FAT16 file system: the medium holds only 15 "
                          "bytes; " +
                              kHintA},
        FloppyFailureCase{"SeriesBehindAFile", "@/plain/disk###.img",
                          "@/plain/disk001.img: create diskette image: Not a "
                          "directory"}),
    [](const ::testing::TestParamInfo<FloppyFailureCase>& info) {
      return std::string(info.param.title);
    });

// What the FAT engine finds wrong with a diskette reaches standard error as
// its own cause, and the image stays as it was.  Each case damages a blank
// 1.44 MB diskette made by mkfs.fat.
struct EngineCauseCase {
  const char* title;
  bool (*damage)(const std::string& image);
  std::string after_key;  // standard output after the key at the prompt
  std::string line;       // on standard error, "@" for the image
};

void PrintTo(const EngineCauseCase& c, std::ostream* os) { *os << c.title; }

// The 224 entries of the root folder taken by empty files (no cluster).
bool fill_root_folder(const std::string& image) {
  return shell_ok(
      "d=$(mktemp -d) && cd \"$d\" && for i in $(seq 224); do "
      ": > F$i.TXT; done && mcopy" +
      mtools_image(image) + "F*.TXT :: && rm -r \"$d\"");
}

// BIG.001 of four clusters, 2 to 5, whose last cluster leads back to 3:
// FAT12 entry 5 (odd) is the high 12 bits of bytes 7 and 8 of the FAT, and
// the low 4 bits of byte 7 are the high ones of entry 4 (5).
bool loop_the_chain(const std::string& image) {
  return write_file(image + ".old", random_bytes(2000, 5)) &&
         shell_ok("mcopy" + mtools_image(image) + shell_quote(image + ".old") +
                  " ::BIG.001 && rm " + shell_quote(image + ".old")) &&
         patch_file(image, 512 + 7, std::string("\x30\x00", 2));
}

bool zero_bytes_per_sector(const std::string& image) {
  return patch_file(image, 0x0B, std::string(2, '\0'));
}

class FatEngineCause : public ::testing::TestWithParam<EngineCauseCase> {};

TEST_P(FatEngineCause, TheEnginesCauseOnStandardError) {
  const EngineCauseCase& c = GetParam();
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 5000, 34);
  const std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_image(image));
  ASSERT_TRUE(c.damage(image));
  std::optional<std::string> before = read_file(image);
  RunResult r = run_floppy({"BIG.DAT"}, scratch.path, "x", image);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(
      same_bytes(ex::summary(floppy_summary("BIG")) + ex::total_bytes(5000) +
                     ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") + "x" +
                     c.after_key,
                 r.out));
  EXPECT_EQ(r.err, "morvaxel: " + with_scratch(c.line, image) + "\n");
  EXPECT_EQ(read_file(image), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FatEngineCause,
    ::testing::Values(
        EngineCauseCase{"FullRootFolder", fill_root_folder,
                        capacity(1457664) + ex::stopped(ex::kErrWrite),
                        "A:\\BIG.001 on MORVAXEL_DRIVE_A=@: create: the root "
                        "folder is full"},
        EngineCauseCase{"LoopingChain", loop_the_chain,
                        capacity(1457664 - 2048) + ex::stopped(ex::kErrWrite),
                        "A:\\BIG.001 on MORVAXEL_DRIVE_A=@: create: cluster "
                        "chain loops at cluster 3"},
        EngineCauseCase{"BytesPerSectorZero", zero_bytes_per_sector,
                        ex::stopped(kErrClear),
                        "MORVAXEL_DRIVE_A=@: mount: no sound FAT12/FAT16 file "
                        "system: bytes per sector 0; " +
                            kHintA}),
    [](const ::testing::TestParamInfo<EngineCauseCase>& info) {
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
