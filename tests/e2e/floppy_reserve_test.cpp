// End-to-end: the reserve of /r: is kept in whole clusters.  A piece takes
// the free clusters less those the reserve needs, so that a file of the
// reserve's size still fits beside it; "(After reserve is N bytes)" shows
// that figure.  mdir's free figure of each full diskette judges the run, on
// formats with clusters of 512 and of 1024 bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

struct ReserveCase {
  unsigned kib;        // the format, made by mkfs.fat
  unsigned cluster;    // its cluster size, as minfo tells it
  unsigned reserve;    // /r:
  std::uint64_t kept;  // what mdir shows free on a full diskette
};

void PrintTo(const ReserveCase& c, std::ostream* os) {
  *os << c.kib << "K /r:" << c.reserve;
}

class FloppyReserve : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(FloppyReserve, FreeFigureIsTheReserveInWholeClusters) {
  const ReserveCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> images = series(scratch.file("disks"), 3);
  for (const std::string& image : images) {
    ASSERT_TRUE(make_image(image, "", c.kib));
  }
  ShellResult info = run_shell("minfo" + mtools_image(images[0]) + "::");
  ASSERT_NE(info.out.find("cluster size: " + std::to_string(c.cluster / 512) +
                          " sectors"),
            std::string::npos)
      << info.out;
  const std::uint64_t blank = free_bytes(images[0]).value_or(0);
  ASSERT_GT(blank, c.kept);
  // Two full diskettes and the rest on a third.
  const std::uint64_t room = blank - c.kept;
  const std::string data =
      write_random_file(scratch.file("BIG.DAT"), 2 * room + 777, 1830);

  RunResult r = run_floppy({"BIG.DAT", "/r:" + std::to_string(c.reserve)},
                           scratch.path, "xxx", "disks/disk###.img");
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_EQ(r.err, "");
  // Every diskette shows its capacity, then the room the reserve leaves.
  const std::string shown = capacity(blank) + after_reserve(room);
  std::size_t count = 0;
  for (std::size_t at = r.out.find(shown); at != std::string::npos;
       at = r.out.find(shown, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << escaped(r.out);

  const char* names[] = {"BIG.001", "BIG.002", "BIG.003"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(free_bytes(images[i]), c.kept) << images[i];
    EXPECT_EQ(image_file(images[i], names[i]).value_or("?").size(), room);
    // A file of the reserve's size fits beside the piece.
    ASSERT_TRUE(write_file(scratch.file("R.BIN"), std::string(c.reserve, 'r')));
    EXPECT_TRUE(shell_ok("mcopy" + mtools_image(images[i]) + "R.BIN ::R.BIN",
                         scratch.path));
    EXPECT_TRUE(shell_ok("mdel" + mtools_image(images[i]) + "::R.BIN"));
  }
  EXPECT_EQ(image_file(images[2], names[2]).value_or("?").size(), 777u);
  expect_pieces_give_back(images, data, true);
}

// A reserve of whole clusters (512 on 512, 1024 on both) leaves exactly
// itself free: the pieces of such runs are the same as before the reserve
// was rounded.
INSTANTIATE_TEST_SUITE_P(
    Formats, FloppyReserve,
    ::testing::Values(
        ReserveCase{1440, 512, 1, 512}, ReserveCase{1440, 512, 511, 512},
        ReserveCase{1440, 512, 512, 512}, ReserveCase{1440, 512, 1000, 1024},
        ReserveCase{1440, 512, 1024, 1024},
        ReserveCase{1440, 512, 40000, 40448}, ReserveCase{720, 1024, 1, 1024},
        ReserveCase{720, 1024, 511, 1024}, ReserveCase{720, 1024, 512, 1024},
        ReserveCase{720, 1024, 1000, 1024}, ReserveCase{720, 1024, 1024, 1024},
        ReserveCase{720, 1024, 40000, 40960}),
    [](const auto& info) {
      return std::to_string(info.param.kib) + "K_r" +
             std::to_string(info.param.reserve);
    });

}  // namespace
}  // namespace morvaxel::test_support::floppy
