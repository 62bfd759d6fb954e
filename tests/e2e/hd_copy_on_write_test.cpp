// End-to-end: how the bytes of a piece are copied, by the file system it
// goes to.  On a file system whose files can share blocks (btrfs), the
// pieces of a hard-disk run are made of the source's own blocks when the
// piece size is a multiple of the block size: the kernel copy clones them,
// and the pieces take no space of their own.  On ext4 and tmpfs, where the
// kernel would only copy page by page, the bytes go through a buffer, read
// and written, and the kernel's copy is never called.  Each file system is
// mounted for the test (an image on a loop device, or a tmpfs); a test is
// skipped where the kernel, the tools or the rights for that are missing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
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

// A file system of `type` ("btrfs", "ext4" or "tmpfs") mounted at `mount`,
// from an image on a loop device but for tmpfs, unmounted at the end.
struct MountedFileSystem {
  ScratchDir scratch;
  std::string mount;
  std::string why_not;

  explicit MountedFileSystem(const std::string& type) {
    const std::string maker = "mkfs." + type;
    std::string folder = scratch.make_dir("mnt");
    std::string image = scratch.file("fs.img");
    std::string command =
        type == "tmpfs"
            ? "mount -t tmpfs -o size=64m tmpfs " + shell_quote(folder)
            : "truncate -s 256M " + shell_quote(image) + " && " + maker +
                  " -q " + shell_quote(image) + " && mount -o loop " +
                  shell_quote(image) + " " + shell_quote(folder);
    if (geteuid() != 0) {
      why_not = "mounting a file system needs root";
    } else if (!kernel_knows(type) ||
               (type != "tmpfs" && !tool_available(maker))) {
      why_not = "no " + type + " in the kernel, or no " + maker;
    } else {
      ShellResult r = run_shell(command);
      if (r.status == 0) {
        mount = folder;
      } else {
        why_not = "the file system could not be made or mounted: " + r.err;
      }
    }
  }
  ~MountedFileSystem() {
    if (!mount.empty()) run_shell("umount " + shell_quote(mount));
  }
};

TEST(CopyOnWrite, PiecesOfTwoMebibytesShareEveryBlockWithTheSource) {
  MountedFileSystem fs("btrfs");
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

// How often each system call was made in a trace that strace wrote with -f.
std::map<std::string, int> calls_in(const std::string& trace) {
  std::map<std::string, int> count;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    // "PID  call(...": the process number, then spaces, then the call.
    std::size_t name = line.find_first_not_of(' ', line.find(' '));
    std::size_t open = line.find('(', name);
    if (name != std::string::npos && open != std::string::npos) {
      ++count[line.substr(name, open - name)];
    }
  }
  return count;
}

// Pieces on C:, on new diskette images, a join, or pieces on C: of a
// source on another file system (which the kernel will not copy from).
enum class Job { kHardDisk, kDiskettes, kJoin, kFromElsewhere };

// How many reads in a trace asked for `size` bytes and got them all.
int reads_of(const std::string& trace, std::size_t size) {
  const std::string asked =
      ", " + std::to_string(size) + ") = " + std::to_string(size);
  int count = 0;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(" read(") != std::string::npos && line.ends_with(asked)) {
      ++count;
    }
  }
  return count;
}

struct CopyWayCase {
  const char* type;  // the file system of the files (and the source)
  Job job;
  bool kernel_copies;  // copy_file_range moves the bytes, else read/write
};

const char* job_name(Job job) {
  switch (job) {
    case Job::kHardDisk:
      return "HardDisk";
    case Job::kDiskettes:
      return "Diskettes";
    case Job::kJoin:
      return "Join";
    case Job::kFromElsewhere:
      return "FromAnotherFileSystem";
  }
  return "";
}

class CopyWay : public testing::TestWithParam<CopyWayCase> {};

// The way is chosen for the file system the bytes go to: the kernel's copy
// where it can share blocks, the buffer elsewhere, for the pieces on a hard
// disk, the clusters of a diskette image and a file a join rebuilds alike.
// Either way the files hold the source's bytes.
TEST_P(CopyWay, IsChosenForTheFileSystemOfTheTarget) {
  const CopyWayCase& c = GetParam();
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  MountedFileSystem fs(c.type);
  if (fs.mount.empty()) GTEST_SKIP() << fs.why_not;
  const std::string source = c.job == Job::kFromElsewhere
                                 ? fs.scratch.file("BIG.DAT")
                                 : fs.mount + "/BIG.DAT";
  std::string bytes = write_random_file(source, 2000000, 47);
  const std::string program = shell_quote(MORVAXEL_BINARY);
  std::string folder = fs.mount;
  std::string run = program + " " + shell_quote(source) + " /d:c: /s:300000";
  if (c.job == Job::kDiskettes) run = "printf xx | " + program + " BIG.DAT";
  if (c.job == Job::kJoin) {
    ASSERT_EQ(run_shell(run + " >/dev/null", folder).status, 0);
    folder = fs.mount + "/out";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    run = program + " 'S:\\BIG.001' /j";
  }
  std::string trace = fs.scratch.file("trace.txt");
  std::size_t cut = run.find(program);
  run.insert(cut, "strace -f -qq -o " + shell_quote(trace) +
                      " -e trace=copy_file_range,read,write,pwrite64 ");
  ShellResult r = run_shell(run + " >/dev/null 2>&1", folder,
                            {{"MORVAXEL_DRIVE_A", fs.mount + "/d###.img"},
                             {"MORVAXEL_DRIVE_S", fs.mount},
                             {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  if (c.job == Job::kDiskettes) {
    std::string read_back;
    for (const char* image : {"d001.img", "d002.img"}) {
      ShellResult piece =
          run_shell("mtype -i " + shell_quote(fs.mount + "/" + image) +
                    " ::BIG.00" + std::string(1, image[3]));
      ASSERT_EQ(piece.status, 0) << piece.err;
      read_back += piece.out;
    }
    EXPECT_EQ(read_back, bytes);
  } else if (c.job == Job::kJoin) {
    EXPECT_TRUE(read_file(folder + "/BIG") == bytes);
  } else {
    std::vector<std::string> pieces = piece_files(fs.mount);
    EXPECT_EQ(pieces.size(), 7u);
    EXPECT_EQ(joined(fs.mount, pieces), bytes);
  }
  const std::string trace_text = read_file(trace).value_or("");
  std::map<std::string, int> calls = calls_in(trace_text);
  if (c.kernel_copies) {
    EXPECT_GT(calls["copy_file_range"], 0);
  } else {
    // From another file system the kernel is asked once, and refuses.
    EXPECT_EQ(calls["copy_file_range"], c.job == Job::kFromElsewhere ? 1 : 0);
    // A buffer of 64 KiB (1 MiB for the join) at a time.
    const int least = c.job == Job::kJoin ? 7 : 30;
    EXPECT_GE(calls["read"], least);
    EXPECT_GE(calls[c.job == Job::kDiskettes ? "pwrite64" : "write"], least);
    if (c.job == Job::kHardDisk || c.job == Job::kFromElsewhere) {
      // Through the platform's 64 KiB, not the split's own 32 KiB: four
      // full reads for each of the six pieces of 300000 bytes and three
      // for the last of 200000, and none of 32 KiB.
      EXPECT_EQ(reads_of(trace_text, 65536), 27);
      EXPECT_EQ(reads_of(trace_text, 32768), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, CopyWay,
    testing::Values(CopyWayCase{"btrfs", Job::kHardDisk, true},
                    CopyWayCase{"btrfs", Job::kDiskettes, true},
                    CopyWayCase{"btrfs", Job::kJoin, true},
                    CopyWayCase{"btrfs", Job::kFromElsewhere, false},
                    CopyWayCase{"ext4", Job::kHardDisk, false},
                    CopyWayCase{"ext4", Job::kDiskettes, false},
                    CopyWayCase{"ext4", Job::kJoin, false},
                    CopyWayCase{"tmpfs", Job::kHardDisk, false},
                    CopyWayCase{"tmpfs", Job::kDiskettes, false},
                    CopyWayCase{"tmpfs", Job::kJoin, false}),
    [](const testing::TestParamInfo<CopyWayCase>& info) {
      return std::string(info.param.type) + job_name(info.param.job);
    });

}  // namespace
}  // namespace morvaxel::test_support
