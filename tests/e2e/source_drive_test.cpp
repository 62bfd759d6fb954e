// End-to-end: a drive that only holds sources (an image, a loop device, a
// folder, none of them the target) is only read.  It is never opened for
// writing, and nothing on it changes: not its bytes, not its times (its
// access time was old, so any read that touched it would move it).  A
// source image that cannot be written (no write permission, immutable) is
// read as any other.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support {
namespace {

using namespace floppy;

enum class Holder { kImage, kReadOnlyImage, kImmutableImage, kLoop, kFolder };

struct SourceDriveCase {
  const char* name;
  Holder holder;
  bool floppy_target;  // the pieces go to a series on A:, else to C:
};

// What stat shows of a file's times and bytes.
struct Stamp {
  struct timespec atime {};
  struct timespec mtime {};
  struct timespec ctime {};
  std::string bytes;
};

// The times are taken first, and the bytes read without moving the access
// time (O_NOATIME: the test owns the file).
Stamp stamp(const std::string& path) {
  Stamp s;
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  s.atime = st.st_atim;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  if (S_ISREG(st.st_mode)) {
    int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    char buffer[65536];
    ssize_t n = 0;
    while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) {
      s.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (fd >= 0) close(fd);
  }
  return s;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void expect_unchanged(const std::string& path, const Stamp& before,
                      bool check_atime) {
  Stamp now = stamp(path);
  if (check_atime) {
    EXPECT_TRUE(same_time(before.atime, now.atime)) << path << ": access time";
  }
  EXPECT_TRUE(same_time(before.mtime, now.mtime)) << path << ": change time";
  EXPECT_TRUE(same_time(before.ctime, now.ctime)) << path << ": status time";
  EXPECT_TRUE(before.bytes == now.bytes) << path << ": bytes";
}

// Lines of the trace that open `path`, or anything beneath it, for writing.
std::vector<std::string> opened_for_writing(const std::string& trace,
                                            const std::string& path) {
  std::vector<std::string> found;
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(at, end - at);
    at = end + 1;
    if (line.find("open") == std::string::npos ||
        line.find(path) == std::string::npos) {
      continue;
    }
    if (line.find("O_RDWR") != std::string::npos ||
        line.find("O_WRONLY") != std::string::npos ||
        line.find("O_CREAT") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

class SourceDrive : public ::testing::TestWithParam<SourceDriveCase> {};

TEST_P(SourceDrive, IsOnlyRead) {
  const SourceDriveCase& c = GetParam();
  ScratchDir scratch;
  std::string source = write_random_file(scratch.file("a.bin"), 300000, 74);
  std::string image = scratch.file("b.img");
  std::string medium = image;  // what MORVAXEL_DRIVE_B names
  std::vector<std::string> watched;
  if (c.holder == Holder::kFolder) {
    medium = scratch.make_dir("sources");
    write_file(medium + "/a.bin", source);
    watched = {medium, medium + "/a.bin"};
  } else {
    ASSERT_TRUE(make_image(image));
    ASSERT_TRUE(shell_ok("mcopy" + mtools_image(image) +
                         shell_quote(scratch.file("a.bin")) + " ::A.BIN"));
    watched = {image};
  }
  for (const std::string& path : watched) {
    ASSERT_TRUE(shell_ok("touch -d 2001-02-03 " + shell_quote(path)));
  }
  if (c.holder == Holder::kReadOnlyImage) {
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  }
  std::optional<Immutable> immutable;
  if (c.holder == Holder::kImmutableImage) {
    immutable.emplace(image);
    if (!immutable->set) GTEST_SKIP() << "chattr +i is not possible here";
  }
  std::optional<LoopDevice> loop;
  if (c.holder == Holder::kLoop) {
    loop.emplace(image);
    if (loop->path.empty()) GTEST_SKIP() << "no loop device (needs root)";
    medium = loop->path;
  }
  std::vector<Stamp> before;
  for (const std::string& path : watched) before.push_back(stamp(path));

  std::vector<std::string> args = {"B:\\A.BIN"};
  std::vector<std::pair<std::string, std::string>> env = {
      {"MORVAXEL_DRIVE_B", medium}};
  if (c.floppy_target) {
    env.emplace_back("MORVAXEL_DRIVE_A", scratch.file("disks/d###.img"));
  } else {
    args.insert(args.end(), {"/d:c:", "/s:400000"});
  }
  bool traced = tool_available("strace");
  RunRequest request;
  if (traced) {
    request.program = "strace";
    request.args = {"-f",           "-qq",
                    "-e",           "trace=open,openat,creat",
                    "-o",           scratch.file("trace.txt"),
                    MORVAXEL_BINARY};
    // The leak check does not work under ptrace.
    env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  } else {
    request.program = MORVAXEL_BINARY;
  }
  request.args.insert(request.args.end(), args.begin(), args.end());
  request.working_dir = scratch.path;
  request.env = env;
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = "x";
  RunResult r = run_program(request);

  EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_TRUE(r.out.ends_with(ex::kCompleted)) << escaped(r.out);
  if (c.floppy_target) {
    EXPECT_TRUE(pieces_of({scratch.file("disks/d001.img")}) == source);
  } else {
    EXPECT_TRUE(read_file(scratch.file("A.001")) == source);
  }
  for (std::size_t i = 0; i < watched.size(); ++i) {
    // Behind a loop device the kernel reads the image itself, and its
    // access time is the kernel's to keep.
    expect_unchanged(watched[i], before[i], c.holder != Holder::kLoop);
  }
  if (traced) {
    std::string trace = read_file(scratch.file("trace.txt")).value_or("");
    EXPECT_EQ(opened_for_writing(trace, medium), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceDrive,
    ::testing::Values(
        SourceDriveCase{"Image", Holder::kImage, false},
        SourceDriveCase{"ImageToADiskette", Holder::kImage, true},
        SourceDriveCase{"ReadOnlyImage", Holder::kReadOnlyImage, false},
        SourceDriveCase{"ImmutableImage", Holder::kImmutableImage, false},
        SourceDriveCase{"LoopDevice", Holder::kLoop, false},
        SourceDriveCase{"Folder", Holder::kFolder, false},
        SourceDriveCase{"FolderToADiskette", Holder::kFolder, true}),
    [](const ::testing::TestParamInfo<SourceDriveCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace morvaxel::test_support
