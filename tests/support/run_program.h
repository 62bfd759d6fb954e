// Running a program under test: arguments, a clean environment, a working
// folder and standard input chosen by the test; standard output and standard
// error captured byte for byte; a time limit that kills a hung run.
//
// The environment of the child holds only PATH (taken from the test
// process), LC_ALL=C unless `c_locale` is false, and the additions in `env`
// (which replace a variable of the same name, LC_ALL included).  Nothing else
// of the test's own environment reaches the program, so that a developer's
// MORVAXEL_DRIVE_X settings or locale cannot change a result.
//
// Typical use:
//
//   RunRequest request;
//   request.args = {"BIG.DAT", "/d:c:"};
//   request.working_dir = scratch.path;
//   RunResult r = run_morvaxel(request);
//   EXPECT_EQ(r.exit_status, 0);
//   EXPECT_EQ(r.out, expected);
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace morvaxel::test_support {

// What the child finds on its standard input.
enum class StdinKind {
  kDevNull,  // /dev/null: every read sees the end of input at once
  kBytes,    // a pipe fed with `stdin_bytes`, then closed
  kClosed,   // descriptor 0 is not open at all
};

struct RunRequest {
  // Path of the program; empty means the built splitter (MORVAXEL_BINARY).
  std::string program;
  // The arguments after the program's own name.
  std::vector<std::string> args;
  // Folder the child starts in; empty means the test's own working folder.
  std::string working_dir;
  // Variables added to the clean environment, in order; a later entry of
  // the same name wins.
  std::vector<std::pair<std::string, std::string>> env;
  // Set LC_ALL=C (before the additions, which may replace it).
  bool c_locale = true;
  StdinKind stdin_kind = StdinKind::kDevNull;
  std::string stdin_bytes;  // used with StdinKind::kBytes
  // The child is killed (SIGKILL) when it runs longer than this; the run
  // then counts as a test failure.
  int timeout_seconds = 60;
};

struct RunResult {
  bool started = false;    // the child was forked and its program executed
  bool timed_out = false;  // killed at the time limit
  // Exit status 0..255 of a normal exit; 128 + signal number when the child
  // was ended by a signal; -1 when it never ran.
  int exit_status = -1;
  int term_signal = 0;  // the ending signal, 0 for a normal exit
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error, byte for byte
  std::string problem;  // why the harness could not run the child, if so
};

// Runs `request` and waits for the child to end.  A harness failure (fork,
// pipe, exec) or a time-out is reported to GoogleTest as a non-fatal
// failure as well as in the result.
RunResult run_program(const RunRequest& request);

// Runs the built splitter with `request` (request.program is ignored).
RunResult run_morvaxel(RunRequest request);

// Shorthand: the splitter with `args` in `working_dir`, standard input from
// /dev/null, LC_ALL=C and the `env` additions.
RunResult run_morvaxel(
    const std::vector<std::string>& args, const std::string& working_dir,
    const std::vector<std::pair<std::string, std::string>>& env = {});

// Shorthand with the given bytes as standard input.
RunResult run_morvaxel_with_input(
    const std::vector<std::string>& args, const std::string& working_dir,
    const std::string& input,
    const std::vector<std::pair<std::string, std::string>>& env = {});

// True when the splitter was built with the fault-injection hooks
// (MORVAXEL_FAULT_INJECTION): it then writes the log that MORVAXEL_FAULT_LOG
// names.
bool fault_hook_compiled();

// A printable form of a byte string for failure messages: CR, LF, tabs,
// quotes and bytes outside printable ASCII are escaped.
std::string escaped(const std::string& bytes);

}  // namespace morvaxel::test_support
