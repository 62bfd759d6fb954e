// End-to-end: parity kept in files without a name (/p past what a run keeps
// in memory) fills a small host file system.  The stop names the folder
// that holds the parity, never a name no file has, and says about how much
// room the parity takes; a diskette that had room is not blamed.  Small
// file systems are tmpfs mounts, which need root.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/images.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/shell.h"

namespace morvaxel::test_support {
namespace {

// A tmpfs of `size` at a folder of its own in the scratch folder, taken
// away at the end.
struct SmallFileSystem {
  ScratchDir scratch;
  std::string path = scratch.make_dir("fs");
  bool mounted = false;
  explicit SmallFileSystem(const std::string& size) {
    mounted =
        mount("none", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted) umount(path.c_str());
  }
};

RunResult run_in(const std::string& folder,
                 const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env) {
  RunRequest request;
  request.args = args;
  request.working_dir = folder;
  request.env = env;
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = std::string(40, 'y');
  return run_morvaxel(request);
}

const char* const kStop = "\r\nUnknown error writing target file\r\n\n";

// The parity of a hard-disk drive mapped to a FAT image goes beside the
// image: when that folder is full, the stop names it.
TEST(ParityRoom, AFullFolderBesideAnImageIsNamedWithTheRoomTheParityTakes) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  SmallFileSystem fs("20m");
  ASSERT_TRUE(fs.mounted);
  const std::string image = fs.path + "/d.img";
  ASSERT_EQ(run_shell("dd if=/dev/zero of=" + shell_quote(image) +
                      " bs=1M count=16 status=none && mkfs.fat -F 16 " +
                      shell_quote(image) + " >/dev/null")
                .status,
            0);
  write_file(fs.scratch.file("big.dat"), random_bytes(4000000, 91));
  // 13 rows of 2 MiB: more parity than the run keeps in memory.
  RunResult r = run_in(fs.scratch.path, {"big.dat", "/d:d:", "/s:2M", "/p:13"},
                       {{"MORVAXEL_DRIVE_D", image}});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(kStop)) << escaped(r.out);
  EXPECT_EQ(r.err, "morvaxel: " + fs.path +
                       " (the parity of the recovery pieces, in a file without "
                       "a name): write: No space left on device; the parity "
                       "takes 13 x 2097152 bytes for each group of the set, "
                       "about 27262976 for this one\n");
  EXPECT_EQ(list_folder(fs.path), std::vector<std::string>{"d.img"});
}

// A piece that finds the file system full once the parity files took it:
// on a folder drive, and on an image series whose folder also holds the
// parity (the diskette had room).
TEST(ParityRoom, APieceStoppedByAFolderTheParityFilledSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool series;
    std::string begins;  // the line up to the piece's number
    std::string ends;
  } cases[] = {
      {"folder drive",
       {"../big.dat", "/d:d:", "/s:2M", "/p:13"},
       false,
       "morvaxel: FS/BIG.00",
       " bytes and is incomplete; the file system of FS is full, and the "
       "parity of the recovery pieces in files without a name there takes 13 "
       "x 2097152 bytes for each group of the set, about 27262976 for this "
       "one\n"},
      {"image series",
       {"../big.dat", "/p:20"},
       true,
       "morvaxel: A:\\BIG.00",
       " bytes and is incomplete; the diskette had room: the file system of "
       "disks is full, and the parity of the recovery pieces in files without "
       "a name there takes 20 x 1441280 bytes for each group of the set, "
       "about 28825600 for this one\n"},
  };
  for (Case& c : cases) {
    SmallFileSystem fs(c.series ? "31m" : "29m");
    ASSERT_TRUE(fs.mounted) << c.what;
    write_file(fs.scratch.file("big.dat"),
               random_bytes(c.series ? 10000000 : 6000000, 92));
    std::vector<std::pair<std::string, std::string>> env;
    if (c.series) {
      env = {{"MORVAXEL_DRIVE_A", "disks/d###.img"}};
    } else {
      env = {{"MORVAXEL_DRIVE_D", fs.path}};
    }
    RunResult r = run_in(fs.path, c.args, env);
    EXPECT_EQ(r.exit_status, 255) << c.what;
    EXPECT_TRUE(r.out.ends_with(kStop)) << c.what << escaped(r.out);
    std::string begins = c.begins;
    std::string ends = c.ends;
    for (std::string* text : {&begins, &ends}) {
      const std::size_t at = text->find("FS");
      if (at != std::string::npos) text->replace(at, 2, fs.path);
    }
    EXPECT_TRUE(r.err.starts_with(begins)) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(": write: No space left on device; BIG.00"),
              std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_TRUE(r.err.ends_with(ends)) << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what;
  }
}

}  // namespace
}  // namespace morvaxel::test_support
