// End-to-end: media and sources that change under the program, as they do
// for a user: a diskette image swapped behind its path between pieces, a
// real block device (a loop device over an image), one the kernel has
// mounted, a medium that fills up between the capacity query and the write,
// a hard-disk target that runs full, and sources that change between the
// inventory and the split.  Device and mount cases need root and are skipped
// without it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/floppy_support.h"
#include "e2e/interactive.h"

namespace morvaxel::test_support {
namespace {

using namespace floppy;
namespace ex = expected;

const char kStrike[] = "- strike any key";

TEST(RealMedia, ImageSwappedBehindItsPathBetweenPieces) {
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("BIG.DAT"), 2000000, 41);
  std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_image(image));
  Interactive run({"BIG.DAT"}, scratch.path, {{"MORVAXEL_DRIVE_A", image}});
  ASSERT_TRUE(run.wait_for(kStrike));
  run.press("x");
  ASSERT_TRUE(run.wait_for(kStrike, 2));
  // The user takes the full diskette out and puts in a blank one.
  ASSERT_EQ(rename(image.c_str(), scratch.file("first.img").c_str()), 0);
  ASSERT_TRUE(make_image(image));
  run.press("x");
  EXPECT_EQ(run.finish(), 0) << run.shown;
  EXPECT_EQ(image_pieces(scratch.file("first.img")),
            std::vector<std::string>{"BIG.001"});
  EXPECT_EQ(image_pieces(image), std::vector<std::string>{"BIG.002"});
  expect_pieces_give_back({scratch.file("first.img"), image}, data, true);
}

TEST(RealMedia, BlockDeviceTakesAPiece) {
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("BIG.DAT"), 1000000, 42);
  std::string image = scratch.file("dev.img");
  ASSERT_TRUE(make_image(image));
  std::string device;
  {
    LoopDevice loop(image);
    if (loop.path.empty()) GTEST_SKIP() << "no loop device here (needs root)";
    RunResult r =
        run_floppy({"BIG.DAT", "/v:ONDEVICE"}, scratch.path, "x", loop.path);
    EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
  }
  EXPECT_EQ(label_of(image), "ONDEVICE");
  expect_pieces_give_back({image}, data, true);
}

// The device of the target drive named as a source, through a link of
// another name: the same device, so it is refused before anything is
// written to it.
TEST(RealMedia, TheTargetDeviceIsNoSource) {
  ScratchDir scratch;
  std::string image = scratch.file("dev.img");
  ASSERT_TRUE(make_image(image, "DEVICE"));
  std::string before = read_file(image).value_or("");
  LoopDevice loop(image);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device here (needs root)";
  ASSERT_EQ(symlink(loop.path.c_str(), scratch.file("DISK").c_str()), 0);
  RunResult r = run_floppy({"DISK", "/c", "/x"}, scratch.path, "xx", loop.path);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrSameFloppy)))
      << escaped(r.out);
  EXPECT_TRUE(read_file(image) == before);
}

TEST(RealMedia, DeviceInUseIsRefused) {
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 1000, 43);
  std::string image = scratch.file("dev.img");
  ASSERT_TRUE(make_image(image));
  LoopDevice loop(image);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device here (needs root)";
  // The device is held exclusively, as the kernel holds a mounted one.
  int holder = open(loop.path.c_str(), O_RDONLY | O_EXCL);
  ASSERT_GE(holder, 0);
  RunResult r = run_floppy({"BIG.DAT"}, scratch.path, "x", loop.path);
  close(holder);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped("\r\nCan't clear target media")))
      << escaped(r.out);
  EXPECT_TRUE(fsck_clean(image));
}

// A small tmpfs of our own, standing for a mounted medium.
struct SmallMount {
  std::string path;
  explicit SmallMount(const std::string& folder) {
    if (geteuid() != 0) return;
    if (run_shell("mount -t tmpfs -o size=1m tmpfs " + shell_quote(folder))
            .status == 0) {
      path = folder;
    }
  }
  ~SmallMount() {
    if (!path.empty()) run_shell("umount " + shell_quote(path));
  }
};

TEST(RealMedia, MediumFillsUpBetweenQueryAndWrite) {
  ScratchDir scratch;
  SmallMount medium(scratch.make_dir("medium"));
  if (medium.path.empty()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  // The source is a pipe, so that the program waits for its bytes after it
  // has measured the medium and created the piece.
  std::string source = scratch.file("SRC.DAT");
  ASSERT_EQ(mkfifo(source.c_str(), 0644), 0);
  int feed = open(source.c_str(), O_RDWR);
  ASSERT_GE(feed, 0);
  Interactive run({"SRC.DAT"}, scratch.path,
                  {{"MORVAXEL_DRIVE_A", medium.path}});
  ASSERT_TRUE(run.wait_for(kStrike));
  run.press("x");
  // Once the piece exists the medium has been measured, and the program
  // waits for the source's bytes.
  for (int i = 0; i < 300 && !file_exists(medium.path + "/SRC.001"); ++i) {
    usleep(10000);
  }
  ASSERT_TRUE(file_exists(medium.path + "/SRC.001"));
  // Something else fills the medium meanwhile.
  {
    std::string filler = random_bytes(64 * 1024, 44);
    int fd =
        open((medium.path + "/OTHER.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    while (write(fd, filler.data(), filler.size()) > 0) {
    }
    close(fd);
  }
  std::string data = random_bytes(300000, 45);
  ASSERT_EQ(write(feed, data.data(), 60000), 60000);
  close(feed);
  EXPECT_EQ(run.finish(), 255);
  EXPECT_TRUE(
      run.shown.ends_with(ex::stopped("\r\nUnknown error writing target file")))
      << escaped(run.shown);
  std::optional<std::string> piece = read_file(medium.path + "/SRC.001");
  ASSERT_TRUE(piece.has_value());
  EXPECT_EQ(*piece, data.substr(0, piece->size()));
}

TEST(RealMedia, HardDiskTargetOnASmallImageRunsFull) {
  ScratchDir scratch;
  std::string image = scratch.file("d.img");
  ASSERT_TRUE(shell_ok("mkfs.fat -F 16 -C " + shell_quote(image) +
                       " 16384 >/dev/null"));
  std::optional<std::uint64_t> room = free_bytes(image);
  ASSERT_TRUE(room.has_value());
  std::string data =
      write_random_file(scratch.file("BIG.DAT"), *room + 3000000, 46);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:d:", "/s:2000000"}, scratch.path,
                             {{"MORVAXEL_DRIVE_D", image}});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(
      r.out.ends_with(ex::stopped("\r\nUnknown error writing target file")))
      << escaped(r.out);
  EXPECT_TRUE(fsck_clean(image));
  std::vector<std::string> pieces = image_pieces(image);
  ASSERT_GE(pieces.size(), 2u);
  // Every piece but the last, which the full medium cut short, is whole.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_EQ(image_file(image, pieces[i]), data.substr(i * 2000000, 2000000))
        << pieces[i];
  }
  expect_pieces_give_back({image}, data, false);
}

// Two sources, the second missing: while the program asks about it the
// first one is changed.  The inventory opened the file and keeps it open for
// the split, so a file changed in place is split as it then is, while a name
// that is deleted or given to another file keeps the bytes that were sized.
enum class Change { kInPlace, kDeleted, kReplaced };

struct ChangeCase {
  const char* name;
  Change change;
  std::size_t new_size;
};

class SourceChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SourceChanges, BetweenInventoryAndSplit) {
  const ChangeCase& c = GetParam();
  ScratchDir scratch;
  std::string original = write_random_file(scratch.file("A.DAT"), 100000, 47);
  Interactive run({"A.DAT", "GONE.DAT", "/d:c:"}, scratch.path, {});
  ASSERT_TRUE(run.wait_for("Continue with rest of files? (Y/N)"));
  std::string expected = original;
  if (c.change == Change::kInPlace) {
    // Rewritten through the same file: truncated, then written anew.
    expected = write_random_file(scratch.file("A.DAT"), c.new_size, 48);
  } else {
    ASSERT_EQ(unlink(scratch.file("A.DAT").c_str()), 0);
    if (c.change == Change::kReplaced) {
      write_random_file(scratch.file("A.DAT"), c.new_size, 48);
    }
  }
  run.press("y");
  int status = run.finish();
  EXPECT_NE(run.shown.find("Total bytes in file(s) to split: 100000"),
            std::string::npos);
  EXPECT_EQ(status, 0) << escaped(run.shown);
  std::string joined;
  for (int i = 1; i <= 9; ++i) {
    std::string piece = scratch.file("A.00" + std::to_string(i));
    if (!file_exists(piece)) break;
    std::optional<std::string> bytes = read_file(piece);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_LE(bytes->size(), 50000u);
    joined += *bytes;
  }
  EXPECT_TRUE(joined == expected) << joined.size() << " bytes joined";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceChanges,
    ::testing::Values(ChangeCase{"Shrinks", Change::kInPlace, 30000},
                      ChangeCase{"Grows", Change::kInPlace, 180000},
                      ChangeCase{"Deleted", Change::kDeleted, 0},
                      ChangeCase{"Replaced", Change::kReplaced, 180000}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
      return std::string(info.param.name);
    });

TEST(RealMedia, UnreadableSourceCountsAsMissing) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 1000, 49);
  ASSERT_EQ(chmod(scratch.file("BIG.DAT").c_str(), 0), 0);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:c:"}, scratch.path);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(
      r.out.ends_with(ex::stopped("\r\nNo valid source files specified")));
}

}  // namespace
}  // namespace morvaxel::test_support
