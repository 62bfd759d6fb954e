// The test harness itself: what the child sees and what comes back.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/shell.h"

namespace morvaxel::test_support {
namespace {

// Works on its own copy of the request, overwriting only the program and arguments, so a caller
// can reuse one request for several commands.
RunResult sh(const std::string& command, RunRequest request = {}) {
  request.program = "/bin/sh";
  request.args = {"-c", command};
  return run_program(request);
}

TEST(RunProgram, LargeInputAndOutputOnBothPipesDoNotBlock) {
  RunRequest request;
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = random_bytes(3 << 20, 1);
  // cat echoes 3 << 20 = 3145728 bytes, far more than a pipe holds. A harness that wrote all input
  // before reading would hang, with cat stuck on a full output pipe. head starts only once cat
  // sees end of input, so the harness must also close its end.
  RunResult r = sh("cat; head -c 2000000 /dev/zero >&2", request);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(r.out == request.stdin_bytes);
  EXPECT_EQ(r.err, std::string(2000000, '\0'));
}

TEST(RunProgram, CleanEnvironmentWithAdditions) {
  RunRequest request;
  // The later of two entries with one name wins, hence the single A_VAR=2 below.
  request.env = {{"A_VAR", "1"}, {"LC_ALL", "C.UTF-8"}, {"A_VAR", "2"}};
  // LC_ALL=C applies to sort alone and fixes the byte order of the lines; env still shows C.UTF-8.
  RunResult r = sh("env | LC_ALL=C sort", request);
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The shell sets PWD itself; its value depends on the folder, so it is taken from the output.
  EXPECT_EQ(r.out, "A_VAR=2\nLC_ALL=C.UTF-8\nPATH=" + path +
                       "\nPWD=" + r.out.substr(r.out.find("PWD=") + 4));
  request.env.clear();
  request.c_locale = false;
  EXPECT_EQ(sh("env | grep -c LC_ALL", request).out, "0\n");
}

TEST(RunProgram, WorkingFolderAndStatus) {
  ScratchDir scratch;
  RunRequest request;
  request.working_dir = scratch.path;
  RunResult r = sh("pwd; exit 3", request);
  EXPECT_EQ(r.out, scratch.path + "\n");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_TRUE(r.started);
  // $$ is the shell's own process id, so the direct child dies by the signal, giving status 143.
  RunResult killed = sh("kill -TERM $$");
  EXPECT_EQ(killed.term_signal, 15);
  EXPECT_EQ(killed.exit_status, 128 + 15);
}

TEST(RunProgram, StandardInputKinds) {
  RunRequest request;
  request.stdin_kind = StdinKind::kDevNull;
  EXPECT_EQ(sh("wc -c", request).out, "0\n");
  request.stdin_kind = StdinKind::kClosed;
  // With an empty input cat would succeed silently; only a failing read reaches the echo.
  EXPECT_EQ(sh("cat 2>/dev/null || echo closed", request).out, "closed\n");
}

TEST(RunProgram, HungChildIsKilledAndReported) {
  RunResult r;
  // run_program itself records a test failure on a timeout; the macro absorbs it and requires this
  // text. The result is declared outside so that it can be checked afterwards.
  EXPECT_NONFATAL_FAILURE(
      {
        RunRequest request;
        request.timeout_seconds = 1;
        r = sh("sleep 30", request);
      },
      "killed after 1 s");
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, 9);
}

TEST(RunProgram, MissingProgramIsReported) {
  RunResult r;
  EXPECT_NONFATAL_FAILURE(
      {
        RunRequest request;
        request.program = "/nonexistent/program";
        r = run_program(request);
      },
      "cannot start");
  EXPECT_FALSE(r.started);
}

TEST(RunShell, StatusOutputAndQuoting) {
  ShellResult r = run_shell("printf %s " + shell_quote("it's a \"test\"") +
                            "; echo oops >&2; exit 4");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "it's a \"test\"");
  EXPECT_EQ(r.err, "oops\n");
  // mtools judge an image as a user's mtools do, start-up check and all.
  EXPECT_EQ(run_shell("echo ${MTOOLS_SKIP_CHECK-unset}").out, "unset\n");
  EXPECT_TRUE(tool_available("sh"));
  EXPECT_FALSE(tool_available("no-such-tool-anywhere"));
}

TEST(ScratchDirs, MadeEmptyAndRemovedAfterwards) {
  // Kept outside the block, as the folder goes when scratch is destroyed at its end.
  std::string path;
  {
    ScratchDir scratch;
    path = scratch.path;
    EXPECT_TRUE(list_folder(path).empty());
    scratch.make_dir("a/b");
    write_file(scratch.file("a/b/c"), "x");
    EXPECT_EQ(read_file(scratch.file("a/b/c")), "x");
  }
  EXPECT_FALSE(file_exists(path));
}

TEST(Files, SeededDataIsRepeatable) {
  EXPECT_EQ(random_bytes(1000, 5), random_bytes(1000, 5));
  EXPECT_NE(random_bytes(1000, 5), random_bytes(1000, 6));
  std::string text = random_text(10000, 3, 20);
  EXPECT_EQ(text.size(), 10000u);
  EXPECT_NE(text.find('\n'), std::string::npos);
  // A third argument of 0 gives text without line breaks, where 20 above gives some.
  EXPECT_EQ(random_text(10000, 3, 0).find_first_of("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace morvaxel::test_support
