// End-to-end: on diskettes, and on a hard-disk drive mapped to an image,
// parity that would not fit in the memory a run keeps for it goes into
// files without a name in the folder of the drive's images, and nowhere
// else; nothing of them stays behind, and the recovery pieces written from
// them rebuild lost pieces.  A drive of a device lies in no folder: its
// parity stays in memory, and past 64 MiB the run says so.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/expected_text.h"
#include "support/files.h"
#include "support/images.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/shell.h"

namespace morvaxel::test_support {
namespace {

// The folders (as strace shows the paths that opened them) in which the
// traced run made files without a name.
std::vector<std::string> nameless_file_folders(const std::string& trace) {
  std::vector<std::string> folders;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < trace.size();) {
    std::size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    lines.push_back(trace.substr(at, end - at));
    at = end + 1;
  }
  const std::regex nameless(R"re(openat\((\d+), "\.", [^)]*O_TMPFILE)re");
  const std::regex folder(
      R"re(openat\([^,]+, "([^"]*)", [^)]*O_DIRECTORY[^)]*\) = (\d+))re");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_search(lines[i], m, nameless)) continue;
    const std::string fd = m[1];
    std::string path = "?";
    for (std::size_t j = i; j-- > 0;) {
      std::smatch f;
      if (std::regex_search(lines[j], f, folder) && f[2] == fd) {
        path = f[1];
        break;
      }
    }
    folders.push_back(path);
  }
  return folders;
}

TEST(RecoverySplit, DisketteParityBeyondMemoryGoesBesideTheImagesOnly) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  const std::string disks = scratch.make_dir("disks");
  const std::string source = random_bytes(3000000, 31);
  ASSERT_TRUE(write_file(scratch.file("big.dat"), source));
  // Nine rows of a 2.88M diskette's 2931712 bytes: more parity than the
  // run keeps in memory.
  const std::string command =
      "printf yyyyyyyyyyyyyyyyyyyy | strace -f -qq -o trace.txt -e "
      "trace=openat " +
      shell_quote(MORVAXEL_BINARY) + " big.dat /p:9 >out.txt 2>err.txt";
  ShellResult r = run_shell(command, scratch.path,
                            {{"MORVAXEL_DRIVE_A", disks + "/disk###.img"},
                             {"MORVAXEL_FORMAT_A", "2.88M"},
                             {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(r.status, 0) << read_file(scratch.file("err.txt")).value_or("");
  EXPECT_EQ(read_file(scratch.file("err.txt")), "");

  // Nothing is left but the images: two of data (the list on the second)
  // and one for each recovery piece.
  std::vector<std::string> images;
  for (int d = 1; d <= 11; ++d) {
    char name[16];
    std::snprintf(name, sizeof name, "disk%03d.img", d);
    images.push_back(name);
  }
  EXPECT_EQ(list_folder(disks), images);
  // Each new image is made without a name before it is named; the other
  // nine are the parity's, one for each recovery piece.
  const std::vector<std::string> folders =
      nameless_file_folders(read_file(scratch.file("trace.txt")).value_or(""));
  EXPECT_EQ(folders.size(), images.size() + 9);
  for (const std::string& f : folders) {
    EXPECT_TRUE(f == disks || f == "disks" || f == "./disks") << f;
  }
  EXPECT_EQ(list_folder(scratch.path),
            (std::vector<std::string>{"big.dat", "disks", "err.txt", "out.txt",
                                      "trace.txt"}));

  // Both data pieces lost: the nine recovery pieces rebuild them.
  const std::string set = scratch.make_dir("set");
  for (int d = 2; d <= 11; ++d) {
    char image[32];
    std::snprintf(image, sizeof image, "/disk%03d.img", d);
    ShellResult m = run_shell(
        "mcopy -i " + shell_quote(disks + image) + " '::*' " + shell_quote(set),
        scratch.path);
    ASSERT_EQ(m.status, 0) << m.err;
  }
  std::remove((set + "/BIG.002").c_str());
  const std::string out = scratch.make_dir("out");
  RunResult j = run_morvaxel({"../set/BIG.SUM", "/j"}, out);
  ASSERT_EQ(j.exit_status, 0) << j.err;
  EXPECT_TRUE(same_bytes(source, read_file(out + "/big.dat").value_or("")));
}

// A hard-disk drive mapped to a FAT image: the volume has no files without a
// name, so the parity goes beside the image, one file for each recovery
// piece.
TEST(RecoverySplit, FatDriveParityBeyondMemoryGoesBesideTheImageOnly) {
  if (!tool_available("strace") || !tool_available("mkfs.fat") ||
      !tool_available("mcopy")) {
    GTEST_SKIP() << "strace, dosfstools or mtools missing";
  }
  ScratchDir scratch;
  const std::string store = scratch.make_dir("store");
  const std::string image = store + "/d.img";
  ASSERT_EQ(run_shell("mkfs.fat -C " + shell_quote(image) + " 40960").status,
            0);
  const std::string source = random_bytes(1500000, 32);
  ASSERT_TRUE(write_file(scratch.file("big.dat"), source));
  // 25 rows of 1 MiB: more parity than the run keeps in memory.
  ShellResult r = run_shell(
      "strace -f -qq -o trace.txt -e trace=openat " +
          shell_quote(MORVAXEL_BINARY) +
          " big.dat /d:d: /s:1M /p:25 >out.txt 2>err.txt </dev/null",
      scratch.path,
      {{"MORVAXEL_DRIVE_D", image}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(r.status, 0) << read_file(scratch.file("err.txt")).value_or("");
  EXPECT_EQ(read_file(scratch.file("err.txt")), "");
  const std::vector<std::string> folders =
      nameless_file_folders(read_file(scratch.file("trace.txt")).value_or(""));
  EXPECT_EQ(folders.size(), 25u);
  for (const std::string& f : folders) {
    EXPECT_TRUE(f == store || f == "store" || f == "./store") << f;
  }
  EXPECT_EQ(list_folder(store), std::vector<std::string>{"d.img"});

  const std::string set = scratch.make_dir("set");
  ASSERT_EQ(run_shell("mcopy -i " + shell_quote(image) + " '::BIG.*' " +
                      shell_quote(set))
                .status,
            0);
  std::remove((set + "/BIG.001").c_str());
  const std::string out = scratch.make_dir("out");
  RunResult j = run_morvaxel({"../set/BIG.SUM", "/j"}, out);
  ASSERT_EQ(j.exit_status, 0) << j.err;
  EXPECT_TRUE(same_bytes(source, read_file(out + "/big.dat").value_or("")));
}

// A set of 330 MB on a device: with /p:32 on 1.44M diskettes (two groups,
// 88 MiB together) each group's recovery pieces are written once it is
// whole, so one group's 44 MiB is held at most; with /p:24 on 2.88M one
// group alone holds 67 MiB, and the run says so, once.  The note comes
// with the first piece's bytes, before its diskette is done; input that is
// no terminal then ends the run at the next prompt.  Loop devices need
// root.
TEST(RecoverySplit, ADeviceSaysOnceThatOneGroupsParityPast64MiBIsHeld) {
  struct Case {
    bool device;
    const char* format;
    const char* recovery;
    const char* note;  // "" for none
  };
  const Case cases[] = {
      {true, "2.88M", "/p:24",
       "/p:24: about 67 MiB of parity, one group's, is held in memory until "
       "the group's recovery pieces are written after its last piece, as a "
       "drive of a device lies in no folder where the parity could be kept "
       "in files\n"},
      {true, "1.44M", "/p:32", ""},
      // Beside the images: in files.
      {false, "2.88M", "/p:24", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device ? "device " : "series ") + c.format +
                 " " + c.recovery);
    ScratchDir scratch;
    ASSERT_EQ(run_shell("truncate -s 330000000 big.dat", scratch.path).status,
              0);
    std::string drive = scratch.make_dir("disks") + "/disk###.img";
    std::unique_ptr<LoopDevice> loop;
    if (c.device) {
      ASSERT_TRUE(make_image(scratch.file("fd.img"), "",
                             *c.format == '2' ? 2880 : 1440));
      loop = std::make_unique<LoopDevice>(scratch.file("fd.img"));
      if (loop->path.empty()) GTEST_SKIP() << "no loop device (needs root)";
      drive = loop->path;
    }
    ShellResult r =
        run_shell("printf x | " + shell_quote(MORVAXEL_BINARY) +
                      " big.dat /d:a: " + c.recovery + " >out.txt 2>err.txt",
                  scratch.path,
                  {{"MORVAXEL_DRIVE_A", drive},
                   {"MORVAXEL_FORMAT_A", c.format},
                   {"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_NE(r.status, 0);
    // The note once, where it comes; either way the run then ended at the
    // prompt for the second diskette.
    const std::string note =
        *c.note == '\0'
            ? std::string()
            : "morvaxel: A:\\ on MORVAXEL_DRIVE_A=" + drive + ": " + c.note;
    EXPECT_EQ(read_file(scratch.file("err.txt")),
              note +
                  "morvaxel: standard input ended at a prompt; the run stops "
                  "as after Esc\n");
  }
}

}  // namespace
}  // namespace morvaxel::test_support
