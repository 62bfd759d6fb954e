// End-to-end: on a file system whose files can share blocks (btrfs), the
// pieces of a hard-disk run are made of the source's own blocks when the
// piece size is a multiple of the block size: the kernel copy clones them,
// and the pieces take no space of their own.  The file system is an image
// mounted from a loop device; the test is skipped where the kernel, the
// tools or the rights for that are missing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/pieces.h"
#include "support/shell.h"

namespace morvaxel::test_support {
namespace {

struct Extent {
  std::uint64_t logical, physical, length;
  bool shared;
};

// The extents of the file at `path`, written out first; empty when the
// kernel does not tell them.
std::vector<Extent> extents_of(const std::string& path) {
  std::vector<Extent> found;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return found;
  constexpr unsigned kMost = 512;
  std::vector<char> space(sizeof(fiemap) + kMost * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(space.data());
  for (std::uint64_t start = 0;;) {
    *map = fiemap{};
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kMost;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) {
      break;
    }
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      found.push_back({e.fe_logical, e.fe_physical, e.fe_length,
                       (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0});
      start = e.fe_logical + e.fe_length;
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
    }
    if (last) break;
  }
  close(fd);
  return found;
}

// Where byte `at` of a file with `extents` lies on the device; ~0 in a hole.
std::uint64_t physical_at(const std::vector<Extent>& extents,
                          std::uint64_t at) {
  for (const Extent& e : extents) {
    if (at >= e.logical && at < e.logical + e.length) {
      return e.physical + (at - e.logical);
    }
  }
  return ~std::uint64_t{0};
}

bool kernel_knows(const std::string& file_system) {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line)) {
    if (line.ends_with("\t" + file_system)) return true;
  }
  return false;
}

// A btrfs image mounted from a loop device at `mount`, unmounted at the end.
struct SharingFileSystem {
  ScratchDir scratch;
  std::string mount;
  std::string why_not;

  SharingFileSystem() {
    if (geteuid() != 0) {
      why_not = "mounting an image needs root";
    } else if (!kernel_knows("btrfs") || !tool_available("mkfs.btrfs")) {
      why_not = "no btrfs in the kernel, or no mkfs.btrfs (btrfs-progs)";
    } else {
      std::string image = scratch.file("fs.img");
      std::string folder = scratch.make_dir("mnt");
      ShellResult r = run_shell("truncate -s 256M " + shell_quote(image) +
                                " && mkfs.btrfs -q " + shell_quote(image) +
                                " && mount -o loop " + shell_quote(image) +
                                " " + shell_quote(folder));
      if (r.status == 0) {
        mount = folder;
      } else {
        why_not = "the image could not be made or mounted: " + r.err;
      }
    }
  }
  ~SharingFileSystem() {
    if (!mount.empty()) run_shell("umount " + shell_quote(mount));
  }
};

TEST(CopyOnWrite, PiecesOfTwoMebibytesShareEveryBlockWithTheSource) {
  SharingFileSystem fs;
  if (fs.mount.empty()) GTEST_SKIP() << fs.why_not;
  constexpr std::uint64_t kPiece = 2 * 1024 * 1024;
  constexpr int kFull = 4;
  // A last piece that is not full: its tail ends where the source ends.
  std::string bytes =
      write_random_file(fs.mount + "/BIG.DAT", kFull * kPiece + 5000, 45);
  RunResult run = run_morvaxel({"BIG.DAT", "/d:c:", "/s:2097152"}, fs.mount);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(joined(fs.mount, piece_files(fs.mount)), bytes);

  std::vector<Extent> source = extents_of(fs.mount + "/BIG.DAT");
  ASSERT_FALSE(source.empty()) << "the kernel does not tell the extents";
  for (int i = 0; i < kFull; ++i) {
    std::string name = "BIG.00" + std::to_string(i + 1);
    SCOPED_TRACE(name);
    std::vector<Extent> piece = extents_of(fs.mount + "/" + name);
    ASSERT_FALSE(piece.empty());
    for (const Extent& e : piece) EXPECT_TRUE(e.shared);
    int apart = 0;
    for (std::uint64_t at = 0; at < kPiece; at += 4096) {
      std::uint64_t here = physical_at(piece, at);
      if (here == ~std::uint64_t{0} ||
          here != physical_at(source, i * kPiece + at)) {
        ++apart;
      }
    }
    EXPECT_EQ(apart, 0) << "blocks of the piece not shared with the source";
  }
}

}  // namespace
}  // namespace morvaxel::test_support
