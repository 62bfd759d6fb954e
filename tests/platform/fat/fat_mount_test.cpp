// Mounting images of various geometries, the allocation figures, and
// mounts that cannot write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/fat/fat_volume.h"
#include "support/fat_engine.h"

namespace {

using namespace fat_test;
using morvaxel::FsAllocation;

// The free byte count mdir prints on its last line.
std::uint64_t mdir_free_bytes(const std::string& image) {
  // A missing figure is recorded as a failure and counted as 0. A fatal assertion cannot be used
  // here, as those need a function that returns nothing.
  const std::optional<std::uint64_t> free = free_bytes(image);
  EXPECT_TRUE(free.has_value()) << "mdir shows no free bytes for " << image;
  return free.value_or(0);
}

using FatMountBlank = BlankFloppy;

// A blank 1.44 MB floppy has 2880 sectors, of which the boot sector, two FATs of 9 and a root
// folder of 14 take 33. That leaves 2847 clusters of one sector, all of them free.
TEST_F(FatMountBlank, Figures) {
  mount();
  FsAllocation a{};
  ASSERT_EQ(fat::allocation(v_, &a), 0);
  EXPECT_EQ(a.file_system_id, 0u);
  EXPECT_EQ(a.bytes_per_sector, 512);
  EXPECT_EQ(a.sectors_per_unit, 1u);
  EXPECT_EQ(a.units, 2847u);
  EXPECT_EQ(a.units_available, 2847u);
  // One factor is widened first, so the whole product is computed in 64 bits.
  EXPECT_EQ(std::uint64_t{a.units_available} * a.sectors_per_unit *
                a.bytes_per_sector,
            1457664u);
  unmount();
}

// The options and size go to make_image; the last two fields are what the engine must then report.
// A row has to keep them in step: "-S 2048 -s 2" goes with 2048 and 2.
struct Geometry {
  const char* options;
  unsigned kib;
  unsigned bytes_per_sector;
  unsigned sectors_per_cluster;
};

class FatGeometry : public ::testing::TestWithParam<Geometry> {};

// Whatever the geometry, the figures agree with mdir and what the engine
// writes is what mtools reads, in the root and in a subdirectory.
TEST_P(FatGeometry, FiguresAndRoundTrip) {
  const Geometry g = GetParam();
  ScratchDir scratch;
  const std::string image = scratch.file("g.img");
  ASSERT_TRUE(make_image(image, "", g.kib, g.options));
  ASSERT_EQ(mtool("mmd", image, "::SUB").status, 0);
  // An odd length is no multiple of any cluster size here, so the last cluster is only partly
  // used.
  const Bytes theirs = pattern_bytes(70001, 7);
  ASSERT_TRUE(put_file(scratch, image, "THEIRS.BIN", theirs));
  // Taken after the folder and the first file are in place, so the difference at the end counts
  // only what the engine writes.
  const std::uint64_t free_before = mdir_free_bytes(image);

  fat::Volume* v = nullptr;
  ASSERT_EQ(fat::mount(image.c_str(), &v), 0);
  FsAllocation a{};
  ASSERT_EQ(fat::allocation(v, &a), 0);
  EXPECT_EQ(a.bytes_per_sector, g.bytes_per_sector);
  EXPECT_EQ(a.sectors_per_unit, g.sectors_per_cluster);
  EXPECT_EQ(std::uint64_t{a.units_available} * a.sectors_per_unit *
                a.bytes_per_sector,
            free_before);

  Bytes got;
  EXPECT_EQ(engine_read(v, "theirs.bin", &got, 3333), 0);
  EXPECT_EQ(got, theirs);
  const std::size_t cluster = a.sectors_per_unit * a.bytes_per_sector;
  // Three and a half clusters whatever the geometry, so the file needs a fourth that stays half
  // empty.
  const Bytes small = pattern_bytes(cluster * 3 + cluster / 2, 1);
  const Bytes large = pattern_bytes(300000, 2);
  EXPECT_EQ(engine_write(v, "SMALL.DAT", small, 1000), 0);
  EXPECT_EQ(engine_write(v, "SUB\\LARGE.DAT", large, 65536), 0);
  // The tools read the image file itself, so the volume is unmounted before they look.
  ASSERT_EQ(fat::unmount(v), 0);

  EXPECT_TRUE(fsck_clean(image));
  EXPECT_EQ(tool_read(scratch, image, "SMALL.DAT"), small);
  EXPECT_EQ(tool_read(scratch, image, "SUB/LARGE.DAT"), large);
  // Each file is rounded up to whole clusters by itself. With 512-byte clusters that is 4 + 586 =
  // 590. SUB adds nothing, because its third entry still fits in the one cluster it has.
  const std::uint64_t used = ((small.size() + cluster - 1) / cluster +
                              (large.size() + cluster - 1) / cluster) *
                             cluster;
  EXPECT_EQ(mdir_free_bytes(image), free_before - used);
}

// The rows vary the FAT width, sectors from 512 to 4096 bytes and clusters from one to eight
// sectors.
INSTANTIATE_TEST_SUITE_P(
    Images, FatGeometry,
    ::testing::Values(Geometry{"", 1440, 512, 1},
                      Geometry{"-F 16", 20480, 512, 4},
                      Geometry{"-F 12 -S 1024 -s 1", 4096, 1024, 1},
                      Geometry{"-F 16 -S 2048 -s 2", 40960, 2048, 2},
                      Geometry{"-F 16 -S 4096 -s 1", 32768, 4096, 1},
                      Geometry{"-F 12 -s 8 -f 1", 8192, 512, 8},
                      Geometry{"-F 16 -s 1 -r 512", 16384, 512, 1}));

// A path that does not exist and one that is a folder give the same code, and neither may set v.
TEST(FatMount, HostPathsThatAreNoVolume) {
  ScratchDir scratch;
  fat::Volume* v = nullptr;
  EXPECT_EQ(fat::mount(scratch.file("missing.img").c_str(), &v),
            morvaxel::kNotReady);
  EXPECT_EQ(fat::mount(scratch.path.c_str(), &v), morvaxel::kNotReady);
  EXPECT_EQ(v, nullptr);
}

// Files left open are closed by unmount, so nothing written is lost.
TEST_F(FatMountBlank, UnmountClosesOpenFiles) {
  mount();
  fat::File* f = nullptr;
  ASSERT_EQ(fat::create_file(v_, "OPEN.BIN", &f), 0);
  const Bytes data = pattern_bytes(10000, 3);
  std::uint32_t done = 0;
  ASSERT_EQ(fat::write(f, data.data(), 10000, &done), 0);
  ASSERT_EQ(done, 10000u);
  // The file is deliberately still open here. f must not be used after this call.
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(tool_read(scratch_, image_, "OPEN.BIN"), data);
}

// An image that can only be read mounts read-only: reading works, every
// change gives kWriteProtect and the image stays as it was.  Run as an
// unprivileged user in a child process, since root may write any file.
TEST_F(FatMountBlank, ReadOnlyImage) {
  const std::string& image = image_;
  const Bytes data = pattern_bytes(5000, 9);
  ASSERT_TRUE(put_file(scratch_, image, "KEEP.BIN", data));
  // The child may run under another user id, which must be able to pass through the scratch folder
  // to reach the image.
  ASSERT_EQ(chmod(scratch_.path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  const Bytes before = read_host_file(image);

  int pipe_fds[2];
  // Assertions that fail in the child would be recorded only in its own copy of the test's memory,
  // so it sends its result codes through a pipe and the parent checks them.
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    // The group is changed first, because after setuid the process no longer has the right to do
    // it. Exit code 2 tells that the change failed.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    // -1 marks a step that was not reached, as when the mount itself fails.
    int codes[6] = {-1, -1, -1, -1, -1, -1};
    fat::Volume* v = nullptr;
    codes[0] = fat::mount(image.c_str(), &v);
    if (codes[0] == 0) {
      Bytes got;
      codes[1] = engine_read(v, "KEEP.BIN", &got) == 0 && got == data ? 0 : 1;
      fat::File* f = nullptr;
      codes[2] = fat::create_file(v, "NEW.BIN", &f);
      codes[3] = fat::delete_file(v, "KEEP.BIN");
      codes[4] = fat::set_label(v, "X", 1);
      codes[5] = fat::unmount(v);
    }
    const ssize_t n = write(pipe_fds[1], codes, sizeof codes);
    // _exit ends the child without returning into the test runner or flushing output buffers
    // copied from the parent.
    _exit(n == sizeof codes ? 0 : 3);
  }
  // The parent's own write end must be closed before the read. Otherwise a child that exits
  // without writing would leave the read waiting forever instead of giving end of file.
  close(pipe_fds[1]);
  int codes[6] = {};
  const ssize_t n = read(pipe_fds[0], codes, sizeof codes);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Checked before the codes, which mean nothing if the child stopped early.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof codes));
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 0);
  EXPECT_EQ(codes[2], morvaxel::kWriteProtect);
  EXPECT_EQ(codes[3], morvaxel::kWriteProtect);
  EXPECT_EQ(codes[4], morvaxel::kWriteProtect);
  EXPECT_EQ(codes[5], 0);
  EXPECT_EQ(read_host_file(image), before);
}

}  // namespace
