// The note a platform failure leaves for the fatal stop's line on standard
// error, and the diskette-sized devices the hint names.

#include "platform/notes/diagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/drives/drive_notes.h"
#include "support/scratch_dir.h"

namespace morvaxel::platform {
namespace {

TEST(Diagnostics, TheFirstFailureIsKeptUntilForgotten) {
  forget_failure();
  EXPECT_EQ(noted_failure(), "");
  note_failure("/mnt/x/BIG.001", "create", ENOENT);
  note_failure_reason("/mnt/x", "remove folder", "not empty");
  EXPECT_EQ(noted_failure(),
            "/mnt/x/BIG.001: create: No such file or directory");
  forget_failure();
  EXPECT_EQ(noted_failure(), "");
  note_failure_reason("drive Q", "find the drive", "MORVAXEL_DRIVE_Q not set",
                      "set MORVAXEL_DRIVE_Q to a folder");
  EXPECT_EQ(noted_failure(),
            "drive Q: find the drive: MORVAXEL_DRIVE_Q not set; set "
            "MORVAXEL_DRIVE_Q to a folder");
  forget_failure();
}

TEST(Diagnostics, ControlBytesCannotBreakTheLine) {
  forget_failure();
  note_failure(std::string("a\nb\rc\x7f"
                           "d\0e",
                           9),
               "open\t", EACCES, "hint\n");
  EXPECT_EQ(noted_failure(),
            "a\\x0ab\\x0dc\\x7fd\\x00e: open\\x09: Permission denied; "
            "hint\\x0a");
  forget_failure();
}

// A fake /sys/block: name, removable flag, size in 512-byte sectors.
struct FakeDevice {
  const char* name;
  const char* removable;  // nullptr: no such file
  const char* size;
};

TEST(Diagnostics, DisketteCandidatesAreRemovableAndDisketteSized) {
  test_support::ScratchDir scratch;
  const std::vector<FakeDevice> devices = {
      {"sdc", "1", "2880\n"},      // 1.44 MB
      {"sdb", "1", "720\n"},       // 360 KiB, the smallest
      {"sdd", "1", "5760\n"},      // 2.88 MiB, the largest
      {"sde", "1", "5761\n"},      // one sector more
      {"sdf", "1", "719\n"},       // one sector less
      {"sdg", "1", "0\n"},         // a drive without a medium
      {"vda", "0", "2880\n"},      // fixed
      {"loop0", nullptr, "2880"},  // no removable flag
      {"sr0", "1", "junk"},        // unreadable size
  };
  for (const FakeDevice& d : devices) {
    std::string folder = scratch.make_dir(std::string("block/") + d.name);
    if (d.removable != nullptr)
      std::ofstream(folder + "/removable") << d.removable;
    std::ofstream(folder + "/size") << d.size;
  }
  EXPECT_EQ(diskette_candidates(scratch.file("block")),
            (std::vector<std::string>{"/dev/sdb", "/dev/sdc", "/dev/sdd"}));
  EXPECT_TRUE(diskette_candidates(scratch.file("none")).empty());
}

}  // namespace
}  // namespace morvaxel::platform
