// End-to-end: a join killed between naming two rebuilt files (strace kills
// it at the second linkat, the second name), and the run after it.  With a
// list, a file at a rebuilt name that holds the listed size and SHA-256 is
// taken as rebuilt; anything else there still stops the join.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/floppy.h"
#include "support/tree_snapshot.h"

namespace morvaxel::test_support {
namespace {

const std::string kBig = random_bytes(130000, 41);
const std::string kOther = random_bytes(7000, 42);

// `args` run under strace with the options `strace_options`.
RunResult traced(const std::vector<std::string>& strace_options,
                 const std::vector<std::string>& args,
                 const std::string& folder,
                 const std::vector<std::pair<std::string, std::string>>& env,
                 const std::string& keys = "") {
  RunRequest request;
  request.program = "strace";
  request.args = {"-f", "-qq"};
  request.args.insert(request.args.end(), strace_options.begin(),
                      strace_options.end());
  request.args.push_back(MORVAXEL_BINARY);
  request.args.insert(request.args.end(), args.begin(), args.end());
  request.working_dir = folder;
  request.env = env;
  request.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  request.stdin_kind = keys.empty() ? StdinKind::kDevNull : StdinKind::kBytes;
  request.stdin_bytes = keys;
  return run_program(request);
}

// `args` run under strace, killed at the second name a rebuilt file takes.
RunResult killed_at_second_name(
    const std::vector<std::string>& args, const std::string& folder,
    const std::vector<std::pair<std::string, std::string>>& env,
    const std::string& keys = "") {
  return traced({"-o", "/dev/null", "-e", "trace=linkat", "-e",
                 "inject=linkat:signal=SIGKILL:when=2"},
                args, folder, env, keys);
}

// Two sources split with their list (/m) in `set`, the sources then moved
// away.
void make_listed_set(const std::string& set) {
  write_file(set + "/big.dat", kBig);
  write_file(set + "/other.bin", kOther);
  RunResult split = run_morvaxel(
      {"big.dat", "other.bin", "/d:c:", "/s:50000", "/t:BIG", "/m"}, set);
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out);
  unlink((set + "/big.dat").c_str());
  unlink((set + "/other.bin").c_str());
}

TEST(JoinRerun, AKilledJoinIsFinishedAndAnyOtherFileAtItsNameStillStops) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* what;
    // What is done to D:\big.dat, which the killed run named, before the
    // run after it; empty: nothing.
    std::string shell;
    bool taken;
  } cases[] = {
      {"the file the killed run named", "", true},
      {"a byte changed, the size kept",
       "printf x | dd of=big.dat bs=1 seek=4000 conv=notrunc status=none",
       false},
      {"the last byte cut off", "truncate -s -1 big.dat", false},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    std::string set = scratch.make_dir("set");
    std::string out = scratch.make_dir("out");
    std::string fresh = scratch.make_dir("fresh");
    make_listed_set(set);
    const std::vector<std::string> args = {"C:\\SET\\BIG.SUM", "/j", "/d:d:"};
    RunResult whole =
        run_morvaxel(args, scratch.path, {{"MORVAXEL_DRIVE_D", fresh}});
    ASSERT_EQ(whole.exit_status, 0) << escaped(whole.out);

    RunResult killed =
        killed_at_second_name(args, scratch.path, {{"MORVAXEL_DRIVE_D", out}});
    ASSERT_EQ(killed.exit_status, 128 + SIGKILL) << c.what << killed.err;
    ASSERT_EQ(list_folder(out), std::vector<std::string>{"big.dat"});
    ASSERT_TRUE(read_file(out + "/big.dat") == kBig);
    if (!c.shell.empty()) {
      ASSERT_TRUE(shell_ok(c.shell, out)) << c.what;
    }
    Tree before = snapshot(scratch.path);

    RunResult r = run_morvaxel(args, scratch.path, {{"MORVAXEL_DRIVE_D", out}});
    if (c.taken) {
      EXPECT_EQ(r.exit_status, 0) << c.what;
      EXPECT_TRUE(same_bytes(whole.out, r.out)) << c.what;
      EXPECT_EQ(r.err,
                "morvaxel: D:\\big.dat: join: taken as rebuilt: the file "
                "there holds the size and SHA-256 that the checksum list "
                "gives\n");
      EXPECT_EQ(list_folder(out),
                (std::vector<std::string>{"big.dat", "other.bin"}));
      EXPECT_TRUE(read_file(out + "/big.dat") == kBig);
      EXPECT_TRUE(read_file(out + "/other.bin") == kOther);
      continue;
    }
    const std::string stop =
        "\r\nFile D:\\big.dat exists already - stopped\r\n\n";
    EXPECT_EQ(r.exit_status, 255) << c.what;
    EXPECT_TRUE(r.out.ends_with(stop)) << c.what << ": " << escaped(r.out);
    EXPECT_EQ(r.err.rfind("morvaxel: D:\\big.dat: join: ", 0), 0u)
        << c.what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(snapshot(scratch.path), before) << c.what;
  }
}

// On a series the list comes with the last diskette: the one file the
// pieces went into is cut apart, and a source taken as rebuilt is not made
// again.
TEST(JoinRerun, AKilledJoinFromASeriesIsFinished) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  // Two diskettes: the list comes with the second, after BIG.001 was read.
  const std::string big = random_bytes(2000000, 43);
  write_file(scratch.file("big.dat"), big);
  write_file(scratch.file("other.bin"), kOther);
  RunResult split = floppy::run_floppy({"big.dat", "other.bin", "/m"},
                                       scratch.path, "kkk", "disks/d###.img");
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out);
  ASSERT_EQ(list_folder(scratch.file("disks")),
            (std::vector<std::string>{"d001.img", "d002.img"}));
  const std::vector<std::pair<std::string, std::string>> drive = {
      {"MORVAXEL_DRIVE_A", "../disks/d###.img"}};
  std::string fresh = scratch.make_dir("fresh");
  RunResult whole =
      floppy::run_floppy({"A:BIG.001", "/j"}, fresh, "kk", "../disks/d###.img");
  ASSERT_EQ(whole.exit_status, 0) << escaped(whole.out);
  std::string out = scratch.make_dir("out");
  RunResult killed =
      killed_at_second_name({"A:BIG.001", "/j"}, out, drive, "kk");
  ASSERT_EQ(killed.exit_status, 128 + SIGKILL) << killed.err;
  ASSERT_EQ(list_folder(out), std::vector<std::string>{"big.dat"});

  RunResult r =
      floppy::run_floppy({"A:BIG.001", "/j"}, out, "kk", "../disks/d###.img");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(whole.out, r.out));
  EXPECT_EQ(r.err.rfind("morvaxel: C:\\big.dat: join: taken as rebuilt", 0), 0u)
      << r.err;
  EXPECT_TRUE(read_file(out + "/big.dat") == big);
  EXPECT_TRUE(read_file(out + "/other.bin") == kOther);
  EXPECT_EQ(list_folder(out),
            (std::vector<std::string>{"big.dat", "other.bin"}));
}

// A call at the end fails (strace makes it): the first rebuilt file's sync
// before any name, or the second file's naming.  Nothing is left at a
// rebuilt file's name (the first, named just before, goes again), and the
// run stops with the text for what failed.
TEST(JoinRerun, AFailureAtTheEndLeavesNoRebuiltFileNamed) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* call;
    const char* error;
    int when;
    std::string stop;
    std::string err_start;
  } cases[] = {
      {"fsync", "EIO", 1, "\r\nUnknown error writing target file\r\n\n",
       "morvaxel: D:\\big.dat: "},
      {"linkat", "EEXIST", 2,
       "\r\nFile D:\\other.bin exists already - stopped\r\n\n",
       "morvaxel: D:\\other.bin: join: "},
      {"linkat", "ENOSPC", 2, "\r\nUnknown error writing target file\r\n\n",
       "morvaxel: D:\\other.bin: join: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.error);
    ScratchDir scratch;
    const std::string out = scratch.make_dir("out");
    make_listed_set(scratch.make_dir("set"));
    RunResult r =
        traced({"-o", "/dev/null", "-e", std::string("trace=") + c.call, "-e",
                std::string("inject=") + c.call + ":error=" + c.error +
                    ":when=" + std::to_string(c.when)},
               {"C:\\SET\\BIG.SUM", "/j", "/d:d:"}, scratch.path,
               {{"MORVAXEL_DRIVE_D", out}});
    EXPECT_EQ(r.exit_status, 255) << r.err;
    EXPECT_TRUE(r.out.ends_with(c.stop)) << escaped(r.out);
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_EQ(list_folder(out), std::vector<std::string>{});
  }
}

// The strace options under which the join `args`, run in `folder` with the
// drive settings `env`, makes its first rebuilt file under a name of its own
// (".big.dat.join-PID-N"), as on a file system without unnamed files: the
// open of that file without a name fails as there.  The run is made once
// into `probe` to find which openat call that is.
std::vector<std::string> first_file_named(
    const std::vector<std::string>& args, const std::string& folder,
    std::vector<std::pair<std::string, std::string>> env,
    const std::string& probe) {
  const std::string trace = probe + "/../trace.txt";
  env.emplace_back("MORVAXEL_DRIVE_D", probe);
  traced({"-o", trace, "-e", "trace=openat"}, args, folder, env);
  int n = 0;
  for (const std::string& line : read_lines(trace)) {
    if (line.find("openat(") == std::string::npos) continue;
    ++n;
    if (line.find("O_TMPFILE") != std::string::npos) {
      return {"-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(n)};
    }
  }
  return {};
}

bool own_name_of_a_run(const std::string& entry) {
  const std::string start = ".big.dat.join-";
  return entry.starts_with(start) &&
         entry.find_first_not_of("0123456789-", start.size()) ==
             std::string::npos;
}

// A join killed while its rebuilt file has a name of its own leaves that
// file; the next join into that folder takes it away, and only it: files of
// other names, links, a FIFO, a folder and a file with a second name that
// look like it stay as they are.
TEST(JoinRerun, ANameOfItsOwnThatAKilledJoinLeftIsTakenAwayByTheNext) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  const std::string set = scratch.make_dir("set");
  const std::string out = scratch.make_dir("out");
  make_listed_set(set);
  const std::vector<std::string> args = {"C:\\SET\\BIG.SUM", "/j", "/d:d:"};
  std::vector<std::string> options =
      first_file_named(args, scratch.path, {}, scratch.make_dir("probe"));
  ASSERT_FALSE(options.empty()) << "the join makes no file without a name";
  options.insert(options.end(),
                 {"-o", "/dev/null", "-e", "trace=openat,renameat2", "-e",
                  "inject=renameat2:signal=SIGKILL:when=1"});
  RunResult killed =
      traced(options, args, scratch.path, {{"MORVAXEL_DRIVE_D", out}});
  ASSERT_EQ(killed.exit_status, 128 + SIGKILL) << killed.err;
  const std::vector<std::string> left = list_folder(out);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(own_name_of_a_run(left[0])) << left[0];
  ASSERT_TRUE(read_file(out + "/" + left[0]) == kBig);

  const std::string secret = scratch.file("secret");
  ASSERT_TRUE(write_file(secret, "the only copy"));
  ASSERT_TRUE(shell_ok(
      "ln -s ../secret .big.dat.join-1-0 && "
      "ln -s /proc/self/fd/0 .big.dat.join-1-1 && "
      "mkfifo .big.dat.join-2-0 && mkdir .big.dat.join-3-0 && "
      "ln ../secret .big.dat.join-4-0 && "
      "echo mine > .big.dat.join-5-0x && echo mine > .big.dat.join-5 && "
      "echo mine > .big.dat.join--0 && echo mine > .small.dat.join-6-0 && "
      "echo mine > .big.dat.format-7-0 && echo mine > big.dat.join-8-0",
      out));
  Tree expected = snapshot(scratch.path);
  expected.erase("out/" + left[0]);

  RunResult r = run_morvaxel(args, scratch.path, {{"MORVAXEL_DRIVE_D", out}});
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(out + "/big.dat") == kBig);
  EXPECT_TRUE(read_file(out + "/other.bin") == kOther);
  Tree after = snapshot(scratch.path);
  after.erase("out/big.dat");
  after.erase("out/other.bin");
  EXPECT_EQ(after, expected);
}

// A live join's file of its own name is left to it: a second join into the
// same folder, run while the first waits to name its file (strace holds the
// rename five seconds), finds it locked.
TEST(JoinRerun, ALiveJoinsNameOfItsOwnIsLeftToIt) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  const std::string set = scratch.make_dir("set");
  const std::string out = scratch.make_dir("out");
  make_listed_set(set);
  const std::vector<std::string> args = {"C:\\SET\\BIG.SUM", "/j", "/d:d:"};
  std::vector<std::string> options =
      first_file_named(args, scratch.path, {}, scratch.make_dir("probe"));
  ASSERT_FALSE(options.empty()) << "the join makes no file without a name";
  std::string join = shell_quote(MORVAXEL_BINARY);
  for (const std::string& a : args) join += " " + shell_quote(a);
  std::string first =
      "strace -f -qq -o /dev/null -e trace=openat,renameat2 "
      "-e inject=renameat2:delay_enter=5000000:when=1";
  for (const std::string& o : options) first += " " + shell_quote(o);
  const std::string command =
      "(" + first + " " + join +
      " >first.out 2>first.err; echo $? >first.status) & "
      "for i in $(seq 500); do "
      "  ls -A out | grep -q '^\\.big\\.dat\\.join-' && break; sleep 0.02; "
      "done; "
      "ls -A out >before.txt; " +
      join +
      " >second.out 2>second.err; echo $? >second.status; "
      "ls -A out >during.txt; wait";
  ShellResult r = run_shell(
      command, scratch.path,
      {{"MORVAXEL_DRIVE_D", out}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> before =
      read_lines(scratch.file("before.txt"));
  ASSERT_EQ(before.size(), 1u) << "the first join's file never came";
  ASSERT_TRUE(own_name_of_a_run(before[0])) << before[0];
  EXPECT_EQ(read_file(scratch.file("second.status")), "0\n")
      << read_file(scratch.file("second.err")).value_or("");
  EXPECT_EQ(read_lines(scratch.file("during.txt")),
            (std::vector<std::string>{before[0], "big.dat", "other.bin"}));
  // The first finds big.dat made meanwhile, stops, and takes its own away.
  EXPECT_EQ(read_file(scratch.file("first.status")), "255\n");
  EXPECT_EQ(list_folder(out),
            (std::vector<std::string>{"big.dat", "other.bin"}));
  EXPECT_TRUE(read_file(out + "/big.dat") == kBig);
  EXPECT_TRUE(read_file(out + "/other.bin") == kOther);
}

}  // namespace
}  // namespace morvaxel::test_support
