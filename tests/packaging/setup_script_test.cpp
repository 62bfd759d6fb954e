// scripts/setup.sh as root and as an ordinary user, with and without sudo,
// with nothing missing and with packages missing.  The script itself runs
// as it is; what it finds of the machine is set by small stand-ins on PATH:
// dpkg-query reports the packages of $MISSING as not installed, and
// apt-get and sudo only note how they were called (sudo then runs the rest
// of its command line as the same user, so nothing is installed).
// The ordinary user is an account made for the test and removed after it,
// which needs root; elsewhere the test is skipped.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_user.h"

namespace {

namespace ts = morvaxel::test_support;

ts::RunResult run_tool(const std::string& program,
                       const std::vector<std::string>& args) {
  ts::RunRequest request;
  request.program = program;
  request.args = args;
  request.timeout_seconds = 30;
  return ts::run_program(request);
}

struct Case {
  const char* what;
  bool as_user;
  bool with_sudo;
  const char* missing;  // packages dpkg-query reports as not installed
  std::vector<std::string> options;
  int status;
  // The calls of sudo and apt-get, in order, one per line.
  std::string calls;
  const char* err_holds;  // "" when standard error must be empty
};

bool write_script(const std::string& path, const std::string& text) {
  return ts::write_file(path, "#!/bin/sh\n" + text) &&
         ::chmod(path.c_str(), 0755) == 0;
}

TEST(SetupScript, InstallsOnlyWhatIsMissingAndAsksForSudoOnlyThen) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make an ordinary user for the test";
  }
  ts::TestUser user("mvxsetup");
  ASSERT_TRUE(user.made) << "useradd failed";

  ts::ScratchDir scratch;
  ASSERT_EQ(::chmod(scratch.path.c_str(), 0755), 0);
  const std::string script = scratch.file("setup.sh");
  ASSERT_TRUE(ts::write_file(
      script,
      ts::read_file(std::string(MORVAXEL_SOURCE_DIR) + "/scripts/setup.sh")
          .value_or("")));
  const std::string log = scratch.file("calls.log");

  const std::string tools = scratch.make_dir("tools");
  const std::string with_sudo = scratch.make_dir("with-sudo");
  ASSERT_TRUE(write_script(tools + "/dpkg-query",
                           "for p in $MISSING; do [ \"$p\" = \"$3\" ] && exit "
                           "1; done\nprintf 'install ok installed'\n"));
  ASSERT_TRUE(
      write_script(tools + "/apt-get", "echo \"apt-get $*\" >> \"$LOG\"\n"));
  ASSERT_TRUE(write_script(with_sudo + "/sudo",
                           "echo \"sudo $*\" >> \"$LOG\"\nexec \"$@\"\n"));

  const std::string apt = "env DEBIAN_FRONTEND=noninteractive apt-get";
  const std::string update = "apt-get update -q\n";
  const std::string install = "apt-get install -y -q --no-install-recommends ";
  const std::string sudo_mtools = "sudo " + apt + " update -q\n" + update +
                                  "sudo " + apt + " " + install.substr(8) +
                                  "mtools\n" + install + "mtools\n";
  const Case cases[] = {
      {.what = "user, nothing missing, no sudo",
       .as_user = true,
       .with_sudo = false,
       .missing = "",
       .options = {},
       .status = 0,
       .calls = "",
       .err_holds = ""},
      {.what = "user, nothing missing, sudo there",
       .as_user = true,
       .with_sudo = true,
       .missing = "",
       .options = {},
       .status = 0,
       .calls = "",
       .err_holds = ""},
      {.what = "user, mtools missing, no sudo",
       .as_user = true,
       .with_sudo = false,
       .missing = "mtools",
       .options = {},
       .status = 1,
       .calls = "",
       .err_holds = "apt-get install --no-install-recommends mtools"},
      {.what = "user, mtools missing, sudo there",
       .as_user = true,
       .with_sudo = true,
       .missing = "mtools",
       .options = {},
       .status = 0,
       .calls = sudo_mtools,
       .err_holds = ""},
      // What only the tests need is left to --tests.
      {.what = "user, a test package missing",
       .as_user = true,
       .with_sudo = false,
       .missing = "libgtest-dev",
       .options = {},
       .status = 0,
       .calls = "",
       .err_holds = ""},
      {.what = "user, a test package missing, --tests",
       .as_user = true,
       .with_sudo = false,
       .missing = "clang libgtest-dev",
       .options = {"--tests"},
       .status = 1,
       .calls = "",
       .err_holds = "these Debian packages are missing: libgtest-dev clang\n"},
      {.what = "root, nothing missing",
       .as_user = false,
       .with_sudo = true,
       .missing = "",
       .options = {"--tests"},
       .status = 0,
       .calls = "",
       .err_holds = ""},
      {.what = "root, two missing, sudo there but not used",
       .as_user = false,
       .with_sudo = true,
       .missing = "mtools hyperfine",
       .options = {"--bench"},
       .status = 0,
       .calls = update + install + "mtools hyperfine\n",
       .err_holds = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ts::write_file(log, ""));
    ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
    std::vector<std::string> args = {"-i",
                                     "PATH=" + tools +
                                         (c.with_sudo ? ":" + with_sudo : "") +
                                         ":/usr/bin:/bin",
                                     "LOG=" + log,
                                     std::string("MISSING=") + c.missing,
                                     "bash",
                                     script};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.as_user) args.insert(args.begin(), {"-u", user.name, "--", "env"});
    // Twice: a second run finds the machine as the first left it.
    for (int run = 1; run <= 2; ++run) {
      ASSERT_TRUE(ts::write_file(log, ""));
      ts::RunResult r = run_tool(c.as_user ? "runuser" : "env", args);
      EXPECT_EQ(r.exit_status, c.status) << "run " << run << "\n" << r.err;
      EXPECT_EQ(ts::read_file(log).value_or("?"), c.calls) << "run " << run;
      if (c.err_holds[0] == '\0') {
        EXPECT_EQ(r.err, "") << "run " << run;
      } else {
        EXPECT_NE(r.err.find(c.err_holds), std::string::npos)
            << "run " << run << "\n"
            << r.err;
      }
      EXPECT_EQ(r.out, "") << "run " << run;
    }
  }
}

}  // namespace
