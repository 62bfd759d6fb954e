// Running a shell command from a test, for the independent judges: GNU
// split and cmp, mkfs.fat, fsck.fat and the mtools programs.
//
// The command runs under /bin/sh -c with the same clean environment as the
// program under test (PATH and LC_ALL=C).  mtools run as a user runs them,
// with their start-up check of the FAT, so an image they refuse fails the
// test; use the "-i IMAGE ::" form with mtools.
//
//   ShellResult r = run_shell("split -b 100 -d -a 3 " + shell_quote(src) +
//                             " part", scratch.path);
//   ASSERT_EQ(r.status, 0) << r.err;
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace morvaxel::test_support {

struct ShellResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 not run
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `command` in `working_dir` (the test's own folder when empty), with
// standard input from /dev/null and the `env` additions.  Killed after
// `timeout_seconds`, which counts as a test failure.
ShellResult run_shell(
    const std::string& command, const std::string& working_dir = "",
    const std::vector<std::pair<std::string, std::string>>& env = {},
    int timeout_seconds = 60);

// `text` quoted for /bin/sh, whatever bytes it holds.
std::string shell_quote(const std::string& text);

// True when `name` is an executable on PATH (to skip a test whose judge is
// not installed).
bool tool_available(const std::string& name);

// Sets the immutable flag of `path` (chattr +i) where the file system and
// the user allow it (`set` says whether it did) and takes it off again when
// it goes, so that the scratch folder can go.
struct Immutable {
  std::string path;
  bool set = false;
  explicit Immutable(const std::string& p);
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  ~Immutable();
};

}  // namespace morvaxel::test_support
