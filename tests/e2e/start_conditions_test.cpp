// End-to-end: runs started as a shell may start them, with a standard
// descriptor closed or under a file-size limit.
//
//  * No file the run opens may take the number of standard input, output or
//    error: a closed standard input reads as the end of input (the stop of
//    an Esc at the first prompt), closed output streams lose their text, and
//    the run is otherwise the run with that stream open.
//  * A write past the file-size limit (ulimit -f) is a failed write: the
//    stop with its message and its one standard-error line, not the end of
//    the process by a signal.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support {
namespace {

using namespace floppy;

// The splitter started by bash after `before` ("ulimit -f 100;") with
// `redirect` ("<&-", ">&-", "2>&-") applied; standard input is `input`
// (/dev/null when empty) unless the redirect closes it.
RunResult run_in_shell(
    const std::string& before, const std::string& redirect,
    const std::vector<std::string>& args, const std::string& working_dir,
    const std::vector<std::pair<std::string, std::string>>& env,
    const std::string& input = "") {
  RunRequest request;
  request.program = "/bin/bash";
  request.args = {"-c", before + " exec \"$0\" \"$@\" " + redirect,
                  MORVAXEL_BINARY};
  request.args.insert(request.args.end(), args.begin(), args.end());
  request.working_dir = working_dir;
  request.env = env;
  request.stdin_kind = input.empty() ? StdinKind::kDevNull : StdinKind::kBytes;
  request.stdin_bytes = input;
  return run_program(request);
}

RunResult run_redirected(
    const std::string& redirect, const std::vector<std::string>& args,
    const std::string& working_dir,
    const std::vector<std::pair<std::string, std::string>>& env) {
  return run_in_shell("", redirect, args, working_dir, env);
}

TEST(ClosedStreams, AClosedInputIsTheEndOfInputAtTheFirstPrompt) {
  // Once the source took descriptor 0, every prompt read a byte of it.
  ScratchDir scratch;
  std::string big = write_random_file(scratch.file("big.dat"), 2000000, 71);
  std::vector<std::string> args = {"big.dat", "/c", "/x"};
  std::vector<std::pair<std::string, std::string>> env = {
      {"MORVAXEL_DRIVE_A", "disks/d###.img"}};
  RunResult r = run_redirected("<&-", args, scratch.path, env);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrUserAbort)))
      << escaped(r.out);
  EXPECT_EQ(list_folder(scratch.path), std::vector<std::string>{"big.dat"});
  EXPECT_TRUE(read_file(scratch.file("big.dat")) == big);
  RunResult reference = run_redirected("</dev/null", args, scratch.path, env);
  EXPECT_EQ(reference.exit_status, 255);
  EXPECT_TRUE(same_bytes(reference.out, r.out));
  EXPECT_EQ(reference.err, r.err);
}

struct ClosedOutputCase {
  const char* name;
  const char* redirect;
  bool stop;  // the piece's name is taken by a folder: a stop, with its line
  bool out_closed;
  bool err_closed;
};

class ClosedOutput : public ::testing::TestWithParam<ClosedOutputCase> {};

TEST_P(ClosedOutput, TheImageHoldingTheSourceIsNotWrittenOver) {
  // The B: image that holds the source was opened as the closed descriptor
  // and took the texts meant for the console over its boot sector.
  const ClosedOutputCase& c = GetParam();
  ScratchDir scratch;
  std::string source = write_random_file(scratch.file("a.bin"), 3000, 72);
  ASSERT_TRUE(make_image(scratch.file("b.img")));
  ASSERT_TRUE(shell_ok("mcopy" + mtools_image(scratch.file("b.img")) +
                       shell_quote(scratch.file("a.bin")) + " ::A.BIN"));
  if (c.stop) scratch.make_dir("A.001");
  std::string image = read_file(scratch.file("b.img")).value_or("");
  std::vector<std::string> args = {"B:\\A.BIN", "/d:c:"};
  std::vector<std::pair<std::string, std::string>> env = {
      {"MORVAXEL_DRIVE_B", scratch.file("b.img")}};
  RunResult r = run_redirected(c.redirect, args, scratch.path, env);
  EXPECT_TRUE(read_file(scratch.file("b.img")) == image)
      << "the source's image changed";
  EXPECT_EQ(r.exit_status, c.stop ? 255 : 0);
  if (!c.stop) {
    EXPECT_TRUE(read_file(scratch.file("A.001")) == source);
  }

  // The same run with every stream open shows what the closed one lost.
  RunResult reference = run_redirected("", args, scratch.path, env);
  EXPECT_EQ(r.exit_status, reference.exit_status);
  EXPECT_TRUE(same_bytes(c.out_closed ? "" : reference.out, r.out));
  EXPECT_EQ(r.err, c.err_closed ? "" : reference.err);
  EXPECT_EQ(reference.err.empty(), !c.stop);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedOutput,
    ::testing::Values(
        ClosedOutputCase{"Output", ">&-", false, true, false},
        ClosedOutputCase{"OutputAtAStop", ">&-", true, true, false},
        ClosedOutputCase{"ErrorAtAStop", "2>&-", true, false, true},
        ClosedOutputCase{"AllThree", "<&- >&- 2>&-", false, true, true},
        ClosedOutputCase{"AllThreeAtAStop", "<&- >&- 2>&-", true, true, true}),
    [](const ::testing::TestParamInfo<ClosedOutputCase>& info) {
      return std::string(info.param.name);
    });

// ---- the file-size limit ----------------------------------------------------

struct LimitCase {
  const char* name;
  std::vector<std::string> args;
  const char* drive_a;  // MORVAXEL_DRIVE_A inside the scratch folder, or ""
  const char* piece;    // the piece cut at the limit, or "" for none
  const char* message;  // the stop shown on standard output
};

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, AWritePastTheLimitIsAnOrdinaryWriteStop) {
  // The run ended by SIGXFSZ (status 153) with nothing said, and lost the
  // output it still held.
  const LimitCase& c = GetParam();
  ScratchDir scratch;
  std::string big = write_random_file(scratch.file("big.dat"), 300000, 73);
  std::vector<std::pair<std::string, std::string>> env;
  if (*c.drive_a != '\0') {
    scratch.make_dir("stick");
    env.emplace_back("MORVAXEL_DRIVE_A", scratch.file(c.drive_a));
  }
  // 100 blocks of 1024 bytes.
  RunResult r =
      run_in_shell("ulimit -f 100;", "", c.args, scratch.path, env, "xx");
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped(c.message))) << escaped(r.out);
  EXPECT_TRUE(r.err.starts_with("morvaxel: ")) << r.err;
  // The piece cut at the limit is named, with what it holds.
  std::string piece_name =
      std::string(c.piece).substr(std::string(c.piece).find_last_of('/') + 1);
  EXPECT_TRUE(r.err.ends_with(
      ": File too large for the file-size limit of 102400 bytes (ulimit -f)" +
      (*c.piece != '\0'
           ? "; " + piece_name + " holds 102400 bytes and is incomplete"
           : std::string()) +
      "\n"))
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(read_file(scratch.file("big.dat")) == big);
  if (*c.piece != '\0') {
    std::string piece = read_file(scratch.file(c.piece)).value_or("");
    EXPECT_EQ(piece.size(), 102400u);
    EXPECT_TRUE(big.starts_with(piece));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimit,
    ::testing::Values(
        LimitCase{"HardDisk",
                  {"big.dat", "/d:c:", "/s:200000"},
                  "",
                  "BIG.001",
                  ex::kErrWrite},
        LimitCase{"FolderDiskette",
                  {"big.dat"},
                  "stick",
                  "stick/BIG.001",
                  ex::kErrWrite},
        // A new image of a series is larger than the limit allows.
        LimitCase{
            "NewSeriesImage", {"big.dat"}, "disks/d###.img", "", kErrClear}),
    [](const ::testing::TestParamInfo<LimitCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace morvaxel::test_support
