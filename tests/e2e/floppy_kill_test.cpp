// End-to-end: a run killed at any write to a diskette leaves every image
// sound.  A short series run that erases a diskette with files, folders,
// a long name and a label on it, labels both diskettes, writes pieces under
// long names and (in one of the cases) formats its second image, is killed
// (strace delivers SIGKILL) at the Kth call of each system call that changes a
// medium, for every K the whole run makes. After each kill fsck.fat may find
// clusters no file claims or FAT copies that differ, nothing else; the pieces
// there hold a beginning of the source; and a rerun with /c /x completes,
// gives the source back and leaves diskettes that fsck.fat finds clean.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

// The system calls that change a diskette image.
const char* const kWrites[] = {"pwrite64",  "copy_file_range", "ftruncate",
                               "fdatasync", "fsync",           "linkat"};

constexpr std::size_t kSourceBytes = 1757664;  // a full diskette and 300000

// The splitter traced by strace, given `keys`, in `folder`; `strace_options`
// chooses what is traced or injected.
ShellResult traced(const std::string& folder, const std::string& strace_options,
                   const std::vector<std::string>& args,
                   const std::string& keys) {
  std::string command = "printf ";
  command += shell_quote(keys) + " | strace -f -qq " + strace_options + " " +
             shell_quote(MORVAXEL_BINARY);
  for (const std::string& a : args) command += ' ' + shell_quote(a);
  return run_shell(command + " >/dev/null 2>&1", folder,
                   {{"MORVAXEL_DRIVE_A", folder + "/disks/d###.img"},
                    // The leak check does not work under ptrace.
                    {"ASAN_OPTIONS", "detect_leaks=0"}});
}

// How many calls of each of kWrites a whole run makes.
std::map<std::string, int> count_writes(const std::string& folder,
                                        const std::vector<std::string>& args,
                                        const std::string& keys) {
  std::string calls;
  for (const char* name : kWrites) {
    if (!calls.empty()) calls += ',';
    calls += name;
  }
  ShellResult r = traced(folder, "-o trace.txt -e trace=" + calls, args, keys);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, int> counts;
  std::string all = read_file(folder + "/trace.txt").value_or("");
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    for (const char* name : kWrites) {
      if (line.find(std::string(name) + "(") != std::string::npos) {
        ++counts[name];
      }
    }
    at = end + 1;
  }
  return counts;
}

// The series images d001.img ... that stand in `folder`/disks.
std::vector<std::string> images_in(const std::string& folder) {
  std::vector<std::string> images;
  for (int n = 1; n <= 9; ++n) {
    std::string image = folder + "/disks/d00" + std::to_string(n) + ".img";
    if (file_exists(image)) images.push_back(image);
  }
  return images;
}

struct KillCase {
  const char* title;
  bool second_image_there;  // else the run formats it
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.title; }

class KilledRun : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledRun, LeavesSoundDiskettesAndARerunCompletes) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  // The fixture, copied afresh for every kill.
  std::string fixture = scratch.make_dir("fixture");
  const std::string source =
      write_random_file(fixture + "/backup-2024.tar", kSourceBytes, 1701);
  std::string first = fixture + "/disks/d001.img";
  ASSERT_TRUE(make_image(first, "OLD"));
  ASSERT_TRUE(write_file(fixture + "/notes.txt", random_text(30000, 5, 60)));
  ASSERT_TRUE(shell_ok(
      "mmd" + mtools_image(first) + "::SUB && mcopy" + mtools_image(first) +
          "notes.txt ::SUB/NOTES.TXT && " + "mcopy" + mtools_image(first) +
          "notes.txt '::Old notes of 2023.txt' && rm notes.txt",
      fixture));
  if (GetParam().second_image_there) {
    ASSERT_TRUE(make_image(fixture + "/disks/d002.img"));
    ASSERT_TRUE(fill_image(fixture + "/disks/d002.img", 700416));
  }
  const std::vector<std::string> args = {"backup-2024.tar", "/c", "/x", "/v:+"};

  std::string counted = scratch.file("counted");
  ASSERT_TRUE(
      shell_ok("cp -a " + shell_quote(fixture) + " " + shell_quote(counted)));
  std::map<std::string, int> counts = count_writes(counted, args, "xx");
  ASSERT_GT(counts["pwrite64"], 10);
  if (!GetParam().second_image_there) {
    ASSERT_GT(counts["ftruncate"], 0) << "the run formats no image";
  }

  for (const char* name : kWrites) {
    for (int k = 1; k <= counts[name]; ++k) {
      SCOPED_TRACE(std::string("killed at ") + name + " " + std::to_string(k));
      std::string run = scratch.file(std::string(name) + std::to_string(k));
      ASSERT_TRUE(
          shell_ok("cp -a " + shell_quote(fixture) + " " + shell_quote(run)));
      ShellResult killed = traced(
          run,
          "-o /dev/null -e trace=" + std::string(name) + " -e inject=" + name +
              ":signal=SIGKILL:when=" + std::to_string(k),
          args, "xx");
      EXPECT_NE(killed.status, 0) << "the run was not killed";

      std::vector<std::string> images = images_in(run);
      for (const std::string& image : images) {
        EXPECT_TRUE(fsck_sound_after_kill(image));
      }
      std::string written = pieces_of(images);
      EXPECT_TRUE(source.compare(0, written.size(), written) == 0 &&
                  written.size() <= source.size())
          << "the pieces (" << written.size()
          << " bytes) are no beginning of the source";

      // The rerun's erase leaves no cluster that no file claims.
      RunResult again = run_floppy({"backup-2024.tar", "/c", "/x"}, run,
                                   "xxxxxxxx", run + "/disks/d###.img");
      EXPECT_EQ(again.exit_status, 0) << escaped(again.out) << again.err;
      images = images_in(run);
      for (const std::string& image : images) {
        EXPECT_TRUE(fsck_clean(image, label_of(image)));
      }
      EXPECT_TRUE(pieces_of(images) == source)
          << "the rerun's pieces do not give back the source";
      if (HasFailure()) return;
      ASSERT_TRUE(shell_ok("rm -rf " + shell_quote(run)));
    }
  }
}

// The data and the FAT are synced before the entry takes the piece's size:
// when the medium fails to take them (a loop device over a full file
// system), the entry keeps size 0 and the run stops with the write error.
TEST(WriteOrder, AFailedSyncLeavesThePieceEmptyAndStops) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 100000, 1702);
  std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_image(image));
  std::string command =
      "printf x | strace -f -qq -o /dev/null -e "
      "trace=fdatasync -e inject=fdatasync:error=EIO " +
      shell_quote(MORVAXEL_BINARY) + " BIG.DAT";
  ShellResult r = run_shell(
      command, scratch.path,
      {{"MORVAXEL_DRIVE_A", image}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrWrite))) << escaped(r.out);
  // The engine names the errno that the sync gave.
  EXPECT_EQ(r.err, "morvaxel: A:\\BIG.001 on MORVAXEL_DRIVE_A=" + image +
                       ": close: Input/output error; BIG.001 holds 0 bytes "
                       "and is incomplete\n");
  EXPECT_EQ(image_file(image, "BIG.001"), "");
  EXPECT_TRUE(fsck_sound_after_kill(image));
}

// One image, a run with a checksum list killed while it writes its piece:
// the clusters it took stay in use with no file to claim them.  The erase
// of a rerun with /c /x frees them with the files, so the diskette shows
// its whole room and fsck.fat finds nothing to reclaim.
TEST(ErasedAfterAKill, NoClusterStaysLost) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  const std::string source =
      write_random_file(scratch.file("S.DAT"), 500000, 1703);
  const std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_image(image));
  const std::string command =
      "printf xxxx | strace -f -qq -o /dev/null -e trace=pwrite64 -e "
      "inject=pwrite64:signal=SIGKILL:when=21 " +
      shell_quote(MORVAXEL_BINARY) + " S.DAT /m";
  ShellResult killed = run_shell(
      command, scratch.path,
      {{"MORVAXEL_DRIVE_A", image}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_NE(killed.status, 0) << "the run was not killed";
  ASSERT_TRUE(fsck_sound_after_kill(image));
  ASSERT_FALSE(fsck_clean(image)) << "the kill left no cluster lost";

  RunResult again =
      run_floppy({"S.DAT", "/c", "/x"}, scratch.path, "xxxx", image);
  EXPECT_EQ(again.exit_status, 0) << escaped(again.out) << again.err;
  EXPECT_NE(again.out.find(kErasing + capacity(kBlankFree)), std::string::npos)
      << escaped(again.out);
  expect_pieces_give_back({image}, source, true);
}

INSTANTIATE_TEST_SUITE_P(
    Series, KilledRun,
    ::testing::Values(KillCase{"both diskettes there and erased", true},
                      KillCase{"the second diskette formatted by the run",
                               false}));

}  // namespace
}  // namespace morvaxel::test_support::floppy
