// End-to-end: a set with recovery pieces (/p) split onto a drive of a
// device (a loop device over one 360K image), the test changing the
// diskette at every prompt as a user does: the device lies in no folder,
// so where the set's parity would pass the memory a run keeps for it, each
// group's recovery pieces are written on diskettes of their own as soon as
// the group's last piece is whole.  The diskettes kept are joined as an
// image series, in order and shuffled, with diskettes of both groups lost.
//
// A set of two groups needs 224 pieces; the run keeps 24 MiB of parity in
// memory, more than such a set of 360K diskettes makes, so a build with the
// fault hooks is told a lower limit (MORVAXEL_FAULT_PARITY_LIMIT).  Loop
// devices need root.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/floppy.h"
#include "support/interactive.h"

namespace morvaxel::test_support {
namespace {

constexpr std::size_t kImageBytes = 368640;  // a 360K diskette
// 223 full pieces of a 360K diskette with /p (362496 bytes less the 16384
// kept for a recovery piece's tail) and one of 100000: groups of 223 with
// /p:32, the second of one piece.
constexpr std::size_t kSourceBytes = 223u * 346112 + 100000;
constexpr int kDiskettes = 224 + 64;

std::string image_name(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "d%03d.img", number);
  return name;
}

bool copy_bytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes(kImageBytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::fstream out(to, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) out.open(to, std::ios::binary | std::ios::out);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  return in.gcount() == static_cast<std::streamsize>(kImageBytes) && out.good();
}

// The files on image `image`, as mdir lists them.
std::string files_on(const std::string& image) {
  return run_shell("mdir -b -i " + shell_quote(image) + " ::").out;
}

struct DeviceSet {
  ScratchDir scratch;
  std::string disks = scratch.make_dir("disks");
  std::string digest;  // the source's SHA-256 as sha256sum prints it
  std::string why_not;

  DeviceSet() {
    if (!fault_hook_compiled()) {
      why_not = "built without the fault hooks";
      return;
    }
    if (!tool_available("mkfs.fat") || !tool_available("mdir")) {
      why_not = "dosfstools or mtools missing";
      return;
    }
  }

  // The split onto the device, the diskette changed at every prompt: each
  // one taken out is kept as disks/d###.img.
  void split() {
    write_random_file(scratch.file("big.dat"), kSourceBytes, 71);
    digest = run_shell("sha256sum big.dat | cut -c1-64", scratch.path).out;
    const std::string blank = scratch.file("blank.img");
    const std::string device_image = scratch.file("device.img");
    ASSERT_TRUE(make_image(blank, "", 360) &&
                make_image(device_image, "", 360));
    LoopDevice loop(device_image);
    if (loop.path.empty()) {
      why_not = "no loop device here (needs root)";
      return;
    }
    Interactive run({"big.dat", "/p:32"}, scratch.path,
                    {{"MORVAXEL_DRIVE_A", loop.path},
                     {"MORVAXEL_FORMAT_A", "360K"},
                     {"MORVAXEL_FAULT_PARITY_LIMIT", "1000000"}},
                    scratch.file("err.txt"));
    for (int d = 1; d <= kDiskettes; ++d) {
      ASSERT_TRUE(run.wait_for("- strike any key", d));
      if (d > 1) {
        // The full diskette comes out and a blank one goes in.
        ASSERT_TRUE(copy_bytes(loop.path, disks + "/" + image_name(d - 1)));
        ASSERT_TRUE(copy_bytes(blank, loop.path));
      }
      run.press("x");
    }
    ASSERT_EQ(run.finish(), 0) << run.shown.substr(run.shown.size() - 2000);
    ASSERT_TRUE(copy_bytes(loop.path, disks + "/" + image_name(kDiskettes)));
    EXPECT_EQ(read_file(scratch.file("err.txt")), "");
    unlink(scratch.file("big.dat").c_str());
  }

  // Joins the series in disks/ into a fresh out/; true when it gave the
  // source back byte for byte.
  bool joins_whole(RunResult& r) {
    run_shell("rm -rf out", scratch.path);
    r = floppy::run_floppy({"A:BIG.001", "/j"}, scratch.make_dir("out"),
                           std::string(2 * kDiskettes, 'k'),
                           "../disks/d###.img");
    return r.exit_status == 0 &&
           run_shell("sha256sum big.dat | cut -c1-64", scratch.file("out"))
                   .out == digest;
  }
};

TEST(RecoveryDevice, EachGroupsPiecesFollowItAndLostDiskettesAreRebuilt) {
  DeviceSet set;
  if (set.why_not.empty()) set.split();
  if (!set.why_not.empty()) GTEST_SKIP() << set.why_not;
  if (HasFatalFailure()) return;
  // Group 0's 223 data diskettes, its 32 recovery diskettes, the last data
  // piece with the list, then group 1's 32.
  const std::string d = set.disks + "/";
  EXPECT_EQ(files_on(d + image_name(223)), "::/BIG.223\n");
  EXPECT_EQ(files_on(d + image_name(224)), "::/BIG.R01\n");
  EXPECT_EQ(files_on(d + image_name(255)), "::/BIG.R32\n");
  EXPECT_EQ(files_on(d + image_name(256)), "::/BIG.224\n::/BIG.SUM\n");
  EXPECT_EQ(files_on(d + image_name(257)), "::/BIG.R33\n");
  EXPECT_EQ(files_on(d + image_name(288)), "::/BIG.R64\n");

  // In order: BIG.010 and one of its recovery diskettes lost in group 0;
  // BIG.224 and the list in group 1.
  ASSERT_TRUE(shell_ok("mkdir ../kept && cp *.img ../kept/ && rm " +
                           image_name(10) + " " + image_name(230) + " " +
                           image_name(256),
                       set.disks));
  RunResult r;
  EXPECT_TRUE(set.joins_whole(r)) << escaped(r.out) << r.err;
  EXPECT_NE(r.out.find("\r\nRebuilt Set Piece: A:BIG.010"), std::string::npos);
  EXPECT_NE(r.out.find("\r\nRebuilt Set Piece: A:BIG.224"), std::string::npos);

  // Shuffled: BIG.005 lost, and every recovery diskette of group 1, so that
  // the list alone gives the set what group 0's pieces do not record.
  ASSERT_TRUE(shell_ok("rm -f *.img && cp ../kept/*.img . && rm " +
                           image_name(5) +
                           " d2[6-8]?.img d257.img d258.img "
                           "d259.img",
                       set.disks));
  std::vector<std::string> names = list_folder(set.disks);
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kDiskettes - 33));
  std::vector<int> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(72));
  ASSERT_TRUE(shell_ok("mkdir ../mixed", set.disks));
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(
        rename(
            (set.disks + "/" + names[i]).c_str(),
            (set.scratch.path + "/mixed/" + image_name(order[i] + 1)).c_str()),
        0);
  }
  ASSERT_TRUE(shell_ok("mv ../mixed/*.img . && rmdir ../mixed", set.disks));
  EXPECT_TRUE(set.joins_whole(r)) << escaped(r.out) << r.err;
  EXPECT_NE(r.out.find("\r\nRebuilt Set Piece: A:BIG.005"), std::string::npos);

  // Beyond repair: 33 of group 0 lost.
  ASSERT_TRUE(
      shell_ok("rm -f *.img && cp ../kept/*.img . && rm d0[0-2]?.img "
               "d030.img d031.img d032.img d033.img",
               set.disks));
  EXPECT_FALSE(set.joins_whole(r));
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(list_folder(set.scratch.file("out")), std::vector<std::string>{});
}

}  // namespace
}  // namespace morvaxel::test_support
