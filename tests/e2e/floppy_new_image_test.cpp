// End-to-end: the new images of a series are whole or not there.  A run
// that cannot make one leaves nothing at its name, stops with "Can't clear
// target media" and says why on standard error, and a later run makes the
// image; a run killed while it makes one leaves nothing at its name either;
// a file that comes to that name while the image is made is left as it is.
// strace makes the system calls fail, wait or kill the run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

// The splitter on BIG.DAT in `folder` with the series disks/d###.img, the
// keys `keys`, under strace with `strace_options`; `then`, when not empty,
// runs in the shell beside it.
ShellResult traced_run(const std::string& folder,
                       const std::string& strace_options,
                       const std::string& keys, const std::string& then = "",
                       const std::string& switches = "") {
  std::string command = "printf ";
  command += shell_quote(keys) + " | strace -f -qq -o trace.txt " +
             strace_options + " " + shell_quote(MORVAXEL_BINARY) + " BIG.DAT" +
             switches + " >out.txt 2>err.txt";
  if (!then.empty()) {
    command = "(" + command + "; echo $? >status.txt) & run=$!; " + then +
              "; wait; exit $(cat status.txt)";
  }
  ShellResult r = run_shell(command, folder,
                            {{"MORVAXEL_DRIVE_A", folder + "/disks/d###.img"},
                             // The leak check does not work under ptrace.
                             {"ASAN_OPTIONS", "detect_leaks=0"}});
  r.out = read_file(folder + "/out.txt").value_or("");
  r.err = read_file(folder + "/err.txt").value_or("");
  return r;
}

// The lines of the trace that the last traced_run in `folder` wrote.
std::vector<std::string> trace_lines(const std::string& folder) {
  return read_lines(folder + "/trace.txt");
}

// Which openat call of a run (counting from 1) opens the new image as a
// file without a name; 0 when none does.
int unnamed_open(const std::string& folder) {
  run_shell("rm -rf disks", folder);
  traced_run(folder, "-e trace=openat", "x");
  int n = 0;
  for (const std::string& line : trace_lines(folder)) {
    if (line.find("openat(") != std::string::npos) {
      ++n;
      if (line.find("O_TMPFILE") != std::string::npos) return n;
    }
  }
  return 0;
}

// The strace option that makes the new image's unnamed open fail as on a
// file system without unnamed files, so that it is made under a name of its
// own beside its name; empty when the image is not made as an unnamed file.
std::string without_unnamed_files(const std::string& folder) {
  int at = unnamed_open(folder);
  run_shell("rm -rf disks", folder);
  if (at == 0) return "";
  return " -e inject=openat:error=EOPNOTSUPP:when=" + std::to_string(at);
}

constexpr const char* kNotUnnamed =
    "the image is not made as a file without a name";

struct FailedImageCase {
  const char* title;
  std::string injected;  // strace -e inject=...
  std::string reason;    // what standard error says
  bool under_its_name;   // no unnamed files: made under its name at once
};

void PrintTo(const FailedImageCase& c, std::ostream* os) { *os << c.title; }

class FailedImage : public ::testing::TestWithParam<FailedImageCase> {};

TEST_P(FailedImage, LeavesNothingAtItsNameAndALaterRunMakesIt) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  const FailedImageCase& c = GetParam();
  ScratchDir scratch;
  const std::string source =
      write_random_file(scratch.file("BIG.DAT"), 100000, 1801);
  std::string options = "-e inject=" + c.injected;
  if (c.under_its_name) {
    const std::string fallback = without_unnamed_files(scratch.path);
    ASSERT_FALSE(fallback.empty()) << kNotUnnamed;
    options += fallback;
  }
  ShellResult r = traced_run(scratch.path, options, "x");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped(kErrClear))) << escaped(r.out);
  const std::string image = scratch.file("disks/d001.img");
  EXPECT_EQ(r.err, "morvaxel: " + image +
                       ": create diskette image: " + c.reason + "\n");
  EXPECT_EQ(list_folder(scratch.file("disks")), std::vector<std::string>{});

  RunResult again = run_floppy({"BIG.DAT"}, scratch.path, "x",
                               scratch.file("disks/d###.img"));
  EXPECT_EQ(again.exit_status, 0) << escaped(again.out) << again.err;
  expect_pieces_give_back({image}, source, true);
}

INSTANTIATE_TEST_SUITE_P(
    Series, FailedImage,
    ::testing::Values(FailedImageCase{"NoRoom", "ftruncate:error=ENOSPC",
                                      "No space left on device", false},
                      FailedImageCase{"SyncFails", "fsync:error=EIO",
                                      "Input/output error", false},
                      FailedImageCase{"NoRoomUnderItsName",
                                      "ftruncate:error=ENOSPC",
                                      "No space left on device", true},
                      FailedImageCase{"SyncFailsUnderItsName",
                                      "fsync:error=EIO", "Input/output error",
                                      true}),
    [](const auto& info) { return std::string(info.param.title); });

// A run killed while it formats a new image, made under a name of its own
// beside its name (no unnamed files), leaves only the file of that name:
// nothing stands at the image's name to be taken for a diskette, and a later
// run makes the image and takes that file away.
TEST(NewImage, ARunKilledWhileItFormatsLeavesNoImageAtItsName) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  const std::string source =
      write_random_file(scratch.file("BIG.DAT"), 100000, 1803);
  const std::string image = scratch.file("disks/d001.img");
  // The first call of each of these in the run is the new image's.
  for (const char* call : {"ftruncate", "pwrite64", "fsync", "renameat2"}) {
    SCOPED_TRACE(call);
    const std::string fallback = without_unnamed_files(scratch.path);
    ASSERT_FALSE(fallback.empty()) << kNotUnnamed;
    ShellResult r = traced_run(
        scratch.path,
        std::string("-e inject=") + call + ":signal=SIGKILL:when=1" + fallback,
        "x");
    EXPECT_EQ(r.status, 128 + 9) << escaped(r.out) << r.err;
    std::vector<std::string> left = list_folder(scratch.file("disks"));
    ASSERT_EQ(left.size(), 1U);
    EXPECT_TRUE(left[0].starts_with(".d001.img.format-")) << left[0];

    RunResult again = run_floppy({"BIG.DAT"}, scratch.path, "x",
                                 scratch.file("disks/d###.img"));
    EXPECT_EQ(again.exit_status, 0) << escaped(again.out) << again.err;
    expect_pieces_give_back({image}, source, true);
    // The killed run's file of its own name is gone with it.
    EXPECT_EQ(list_folder(scratch.file("disks")),
              std::vector<std::string>{"d001.img"});
  }
}

struct RaceCase {
  const char* title;
  bool under_its_name;  // no unnamed files: made under a name of its own
  const char* naming;   // the call that gives the image its name
  const char* open_as;  // how the open image shows in /proc/PID/fd
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.title; }

class NewImageRace : public ::testing::TestWithParam<RaceCase> {};

// The run is held just before the new image takes its name (the naming call
// waits five seconds); the test puts a file there meanwhile, as soon as the
// new image is open.  The file is left as it is and the run stops.
TEST_P(NewImageRace, AFileThatComesToItsNameMeanwhileIsLeftAlone) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  const RaceCase& c = GetParam();
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 100000, 1802);
  const std::string image = scratch.file("disks/d001.img");
  // An injection works only on a call that is traced.
  std::string options = std::string("-e trace=openat,") + c.naming +
                        " -e inject=" + c.naming + ":delay_enter=5000000";
  if (c.under_its_name) {
    const std::string fallback = without_unnamed_files(scratch.path);
    ASSERT_FALSE(fallback.empty()) << kNotUnnamed;
    options += fallback;
  }
  // The splitter is the child of strace, which is the child of the
  // background shell: its open files are looked at every 20 ms.
  std::string then =
      "for i in $(seq 400); do "
      "  for c in $(cat /proc/$run/task/*/children 2>/dev/null); do "
      "    for p in $(cat /proc/$c/task/*/children 2>/dev/null); do "
      "      ls -l /proc/$p/fd 2>/dev/null | grep -qF " +
      shell_quote(scratch.file(c.open_as)) +
      " && printf theirs > disks/d001.img && break 3; "
      "    done; "
      "  done; sleep 0.02; "
      "done";
  ShellResult r = traced_run(scratch.path, options, "x", then);
  ASSERT_TRUE(read_file(image) == "theirs")
      << "the file never came while the image was made";
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped(kErrClear))) << escaped(r.out);
  EXPECT_EQ(r.err, "morvaxel: " + image +
                       ": create diskette image: a file came to this name "
                       "while the new image was made; it is left as it is\n");
  // The run's own file is gone with it.
  EXPECT_EQ(list_folder(scratch.file("disks")),
            std::vector<std::string>{"d001.img"});
}

INSTANTIATE_TEST_SUITE_P(
    Series, NewImageRace,
    ::testing::Values(RaceCase{"Unnamed", false, "linkat", "disks/#"},
                      RaceCase{"UnderItsOwnName", true, "renameat2",
                               "disks/.d001.img.format-"}),
    [](const auto& info) { return std::string(info.param.title); });

// The series' folder swapped for a link right after the run has checked it
// for the second image (strace holds the run in that check's stat while the
// test moves the folder away and puts a link to another folder at its name):
// the image is made and written in the folder that was checked, where it now
// lies, and nothing lands where the link leads.
TEST(SeriesFolder, SwappedForALinkRightAfterItsCheckIsNotFollowed) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  const std::string source =
      write_random_file(scratch.file("BIG.DAT"), 2000000, 1804);
  const std::string elsewhere = scratch.make_dir("elsewhere");
  // Which stat of the run is that check: the last of the folder's own path
  // before the second image is looked at.
  traced_run(scratch.path, "-e trace=newfstatat", "xx");
  const std::string check =
      "newfstatat(AT_FDCWD, \"" + scratch.file("disks") + "\", ";
  int n = 0;
  int at_check = 0;
  for (const std::string& line : trace_lines(scratch.path)) {
    if (line.find("d002.img") != std::string::npos) break;
    if (line.find("newfstatat(") != std::string::npos) ++n;
    if (line.find(check) != std::string::npos) at_check = n;
  }
  ASSERT_GT(at_check, 0) << "the folder is not looked at before the image";
  run_shell("rm -rf disks", scratch.path);

  const std::string count = std::to_string(at_check);
  std::string then =
      "for i in $(seq 400); do "
      "  [ \"$(grep -c 'newfstatat(' trace.txt 2>/dev/null)\" -ge " +
      count + " ] && mv disks first && ln -s " + shell_quote(elsewhere) +
      " disks && break; "
      "  sleep 0.02; "
      "done";
  ShellResult r = traced_run(
      scratch.path,
      "-e trace=newfstatat -e inject=newfstatat:delay_exit=3000000:when=" +
          count,
      "xx", then);
  struct stat st {};
  ASSERT_TRUE(lstat(scratch.file("disks").c_str(), &st) == 0 &&
              S_ISLNK(st.st_mode))
      << "the folder was not swapped";
  EXPECT_EQ(r.status, 0) << escaped(r.out) << r.err;
  EXPECT_EQ(list_folder(elsewhere), std::vector<std::string>{});
  EXPECT_EQ(list_folder(scratch.file("first")),
            (std::vector<std::string>{"d001.img", "d002.img"}));
  expect_pieces_give_back(
      {scratch.file("first/d001.img"), scratch.file("first/d002.img")}, source,
      true);
}

// An image of the series is taken only when it is the file that was looked
// at: strace holds the run right after its look at the image (the last stat
// of its name before the open) while the test puts something else at that
// name.  Opened for writing, a second name of another diskette image is
// never written; read back (/w), a FIFO is never waited on.  The run stops
// and says why on standard error.
TEST(SeriesImage, WhatComesToItsNameAfterTheLookIsNeverTaken) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  const struct {
    const char* name;
    const char* switches;
    const char* keys;
    const char* opened;  // the flag of the open after the look
    const char* swap;    // what the shell puts at the image's name
    const char* stop;
  } cases[] = {
      {"opened for writing", "", "x", "O_RDWR", "ln other.img disks/d001.img",
       kErrClear},
      {"read back", " /w", "xx", "O_RDONLY", "mkfifo disks/d001.img", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    write_random_file(scratch.file("BIG.DAT"), 1000, 1805);
    const std::string image = scratch.file("disks/d001.img");
    const std::string other = scratch.file("other.img");
    ASSERT_TRUE(make_image(other, "OTHER"));
    const std::string other_before = read_file(other).value_or("");
    ASSERT_TRUE(make_image(image));
    traced_run(scratch.path, "-e trace=newfstatat,openat", c.keys, "",
               c.switches);
    int n = 0;
    int look = 0;
    bool written = false;  // the read back comes after the open for writing
    for (const std::string& line : trace_lines(scratch.path)) {
      const bool names_it = line.find("\"d001.img\"") != std::string::npos;
      if (line.find("newfstatat(") != std::string::npos) {
        ++n;
        if (names_it) look = n;
      } else if (names_it && line.find(c.opened) != std::string::npos &&
                 (written || std::string(c.opened) == "O_RDWR")) {
        break;
      }
      if (names_it && line.find("O_RDWR") != std::string::npos) written = true;
    }
    ASSERT_GT(look, 0) << "the image is not looked at before it is opened";
    ASSERT_EQ(unlink(image.c_str()), 0);
    ASSERT_TRUE(make_image(image));

    const std::string then =
        "for i in $(seq 400); do "
        "  grep -q DELAYED trace.txt 2>/dev/null && mv disks/d001.img "
        "disks/kept.img && " +
        std::string(c.swap) +
        " && break; "
        "  sleep 0.02; "
        "done";
    ShellResult r = traced_run(
        scratch.path,
        "-e trace=newfstatat -e inject=newfstatat:delay_exit=3000000:when=" +
            std::to_string(look),
        c.keys, then, c.switches);
    ASSERT_TRUE(file_exists(scratch.file("disks/kept.img")))
        << "the image was not swapped";
    EXPECT_TRUE(read_file(other) == other_before) << "the other image changed";
    if (c.stop != nullptr) {
      EXPECT_EQ(r.status, 255) << escaped(r.out) << r.err;
      EXPECT_TRUE(r.out.ends_with(ex::stopped(c.stop))) << escaped(r.out);
      EXPECT_EQ(r.err, "morvaxel: " + image + " (MORVAXEL_DRIVE_A=" +
                           scratch.file("disks/d###.img") +
                           "): open: replaced while it was opened; set "
                           "MORVAXEL_DRIVE_A to a diskette image, an image "
                           "series like disks/disk###.img, a device or a "
                           "folder\n");
    } else {
      // The piece did not read back as written, and goes again into the
      // image that the run holds, wherever its name now is.
      EXPECT_EQ(r.status, 0) << escaped(r.out) << r.err;
      EXPECT_NE(r.out.find("Piece A:\\BIG.001 failed verification"),
                std::string::npos)
          << escaped(r.out);
      EXPECT_TRUE(r.out.ends_with(ex::kCompleted)) << escaped(r.out);
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace morvaxel::test_support::floppy
