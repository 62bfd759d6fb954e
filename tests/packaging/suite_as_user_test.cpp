// The test suite as an ordinary user runs it: every test passes, or skips
// and says why (a test that needs root for a mount, a namespace, a loop
// device or another user).  Where the suite runs as root, an account is
// made for the test and this build's tests are run again under it, by
// ctest from a folder of the account's own; elsewhere the suite already
// runs as a user and this test is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/test_user.h"

namespace {

namespace fs = std::filesystem;
namespace ts = morvaxel::test_support;

// The build folder: the program is linked into its top.
std::string binary_dir() {
  return fs::path(MORVAXEL_BINARY).parent_path().string();
}

std::string cache_value(const std::string& key, const std::string& fallback) {
  std::ifstream in(binary_dir() + "/CMakeCache.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) return line.substr(eq + 1);
  }
  return fallback;
}

TEST(SuiteAsUser, EveryTestPassesOrSkipsWithItsReason) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make an ordinary user for the test; run "
                    "as a user, the suite itself is that test";
  }
  ts::TestUser user("mvxsuite");
  ASSERT_TRUE(user.made) << "useradd failed";

  // ctest writes its logs beside the test list it is given: a list in a
  // folder of the user's that takes in this build's tests.
  ts::ScratchDir scratch;
  ASSERT_EQ(::chown(scratch.path.c_str(), user.uid, user.gid), 0);
  ASSERT_TRUE(ts::write_file(
      scratch.file("CTestTestfile.cmake"),
      "include(\"" + binary_dir() + "/tests/CTestTestfile.cmake\")\n"));

  ts::RunRequest request;
  request.program = "runuser";
  // Left out: this test, and the ones that write into the build folder (the
  // install manifest, the package's work folder), which the account does
  // not own here; a user who builds the tree runs them as well.
  request.args = {"-u", user.name, "--",
                  cache_value("CMAKE_CTEST_COMMAND", "ctest"), "--test-dir",
                  scratch.path, "-j4",
                  // A test that needs root fails every time; one that lost a
                  // race with the suite running beside it passes again.
                  "--repeat", "until-pass:2", "--output-on-failure", "-E",
                  "^(SuiteAsUser|Install|DebPackage)\\."};
  request.working_dir = scratch.path;
  request.env = {{"TMPDIR", scratch.path}};
  request.timeout_seconds = 540;
  ts::RunResult r = ts::run_program(request);
  // From the first test that did not pass: its output, then the others.
  const std::size_t first = r.out.find("***");
  EXPECT_EQ(r.exit_status, 0)
      << (first == std::string::npos ? r.out : r.out.substr(first, 20000))
      << r.err;

  // The tests did run, and every one that skipped said why.
  std::smatch total;
  const std::regex summary("tests passed, 0 tests failed out of ([0-9]+)");
  ASSERT_TRUE(std::regex_search(r.out, total, summary)) << r.out;
  EXPECT_GT(std::stoi(total[1]), 100);
  std::ifstream log(scratch.path + "/Testing/Temporary/LastTest.log");
  std::stringstream text;
  text << log.rdbuf();
  const std::string all = text.str();
  const std::regex bare_skip(": Skipped\n\n");
  EXPECT_FALSE(std::regex_search(all, bare_skip))
      << "a test skipped without its reason";
}

}  // namespace
