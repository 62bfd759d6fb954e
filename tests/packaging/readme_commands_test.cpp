// The commands of the README and the manual page, run as a user would run
// them: the main job three times in the same folder, and the one joining
// recipe that both give, on more than 99 pieces and on diskette images.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/shell.h"

namespace {

namespace ts = morvaxel::test_support;

const std::string kSource = MORVAXEL_SOURCE_DIR;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> file_lines(const std::string& path) {
  std::optional<std::string> text = ts::read_file(path);
  EXPECT_TRUE(text.has_value()) << path;
  return lines_of(text.value_or(""));
}

// The lines of the first ```sh block after the heading `heading`.
std::vector<std::string> readme_block(const std::string& heading) {
  std::vector<std::string> block;
  bool after_heading = false, inside = false;
  for (const std::string& line : file_lines(kSource + "/README.md")) {
    if (line == heading) after_heading = true;
    if (!after_heading) continue;
    if (inside && line == "```") break;
    if (inside) block.push_back(line);
    if (line == "```sh") inside = true;
  }
  EXPECT_FALSE(block.empty()) << "no command block under " << heading;
  return block;
}

// The lines of the manual page's EXAMPLES that begin with one of `starts`.
std::vector<std::string> man_page_lines(
    const std::vector<std::string>& starts) {
  ts::RunRequest request;
  request.program = "groff";
  request.args = {"-man", "-Tascii", "-P-cbou", "-rLL=300n",
                  kSource + "/docs/morvaxel.1"};
  ts::RunResult r = ts::run_program(request);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> recipe;
  for (std::string line : lines_of(r.out)) {
    line.erase(0, line.find_first_not_of(' '));
    for (const std::string& start : starts) {
      if (line.rfind(start, 0) == 0) recipe.push_back(line);
    }
  }
  return recipe;
}

// The joining recipe for sets without a list.
std::vector<std::string> man_page_recipe() {
  return man_page_lines({"cat BIG", "mkdir -p pieces"});
}

TEST(ReadmeCommands, OneJoiningRecipeInBothAndRightPast99Pieces) {
  const std::vector<std::string> recipe =
      readme_block("### Sets made without /m");
  ASSERT_EQ(recipe.size(), 2u);
  EXPECT_EQ(man_page_recipe(), recipe);

  // 1205 bytes in pieces of 10: BIG.001 to BIG.121, among files that a
  // looser glob would take, beside the source, which the join must leave
  // alone.
  ts::ScratchDir scratch;
  std::string data = ts::write_random_file(scratch.file("big.dat"), 1205, 51);
  ts::RunResult split =
      ts::run_morvaxel({"big.dat", "/d:c:", "/s:10"}, scratch.path);
  ASSERT_EQ(split.exit_status, 0) << split.out;
  ASSERT_TRUE(ts::write_file(scratch.file("BIG.0LD"), "old"));
  ASSERT_TRUE(ts::write_file(scratch.file("BIG.1000"), "not a piece"));
  ASSERT_TRUE(ts::set_old_mtime(scratch.file("big.dat")));
  const std::optional<std::int64_t> source_time =
      ts::mtime_ns(scratch.file("big.dat"));
  ts::ShellResult join = ts::run_shell(recipe[0], scratch.path);
  ASSERT_EQ(join.status, 0) << join.err;
  EXPECT_TRUE(ts::read_file(scratch.file("joined.dat")) == data)
      << "the joined pieces differ from the source";
  EXPECT_EQ(ts::mtime_ns(scratch.file("big.dat")), source_time)
      << "the join wrote over the source";
  EXPECT_TRUE(ts::read_file(scratch.file("big.dat")) == data);
}

// The /j recipes, on a set in a folder and on the Quick start's series, each
// split with its checksum list (/m); the program is found on PATH.
TEST(ReadmeCommands, TheJoinRecipesRebuildTheSourceFromItsList) {
  if (!ts::tool_available("mcopy")) GTEST_SKIP() << "mtools missing";
  const std::vector<std::string> recipe =
      readme_block("## Joining the pieces again");
  ASSERT_EQ(recipe.size(), 2u);
  EXPECT_EQ(man_page_lines({"morvaxel BIG.SUM", "mkdir -p joined"}), recipe);

  ts::ScratchDir scratch;
  std::string bin = scratch.make_dir("bin");
  ASSERT_EQ(symlink(MORVAXEL_BINARY, (bin + "/morvaxel").c_str()), 0);
  const char* path = std::getenv("PATH");
  const std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
  // In the folder of the pieces; the source is moved away first.
  std::string set = scratch.make_dir("set");
  std::string data = ts::write_random_file(set + "/big.dat", 120000, 61);
  ASSERT_EQ(ts::run_morvaxel({"big.dat", "/d:c:", "/m"}, set).exit_status, 0);
  ASSERT_EQ(
      std::rename((set + "/big.dat").c_str(), scratch.file("source").c_str()),
      0);
  ts::ShellResult folder = ts::run_shell(recipe[0], set, env);
  EXPECT_EQ(folder.status, 0) << folder.out << folder.err;
  EXPECT_TRUE(ts::read_file(set + "/big.dat") == data);

  // The Quick start's series with /m: the list lies on the last diskette.
  std::string clone = scratch.make_dir("clone");
  ts::ShellResult made = ts::run_shell(
      "head -c 4000000 /dev/urandom > big.dat && printf xxxx | "
      "MORVAXEL_DRIVE_A='disks/disk###.img' morvaxel big.dat /c /x /m",
      clone, env);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  ts::ShellResult series = ts::run_shell(recipe[1], clone, env);
  EXPECT_EQ(series.status, 0) << series.out << series.err;
  EXPECT_TRUE(ts::read_file(clone + "/joined/big.dat") ==
              ts::read_file(clone + "/big.dat"));
}

// The restore kit's recipe, on the Quick start's series made with /k: the
// pieces gathered off the images, then JOIN.SH rebuilds the source.
TEST(ReadmeCommands, TheRestoreKitRecipeRebuildsTheSource) {
  if (!ts::tool_available("mcopy")) GTEST_SKIP() << "mtools missing";
  const std::vector<std::string> recipe = readme_block("### On the other side");
  ASSERT_EQ(recipe.size(), 1u);
  ts::ScratchDir scratch;
  std::string data = ts::write_random_file(scratch.file("big.dat"), 4000000, 5);
  ts::RunResult made = ts::run_morvaxel_with_input(
      {"big.dat", "/c", "/x", "/k"}, scratch.path, "xxxx",
      {{"MORVAXEL_DRIVE_A", "disks/disk###.img"}});
  ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
  ts::ShellResult joined = ts::run_shell(recipe[0], scratch.path);
  EXPECT_EQ(joined.status, 0) << joined.out << joined.err;
  EXPECT_TRUE(ts::read_file(scratch.file("pieces/big.dat")) == data);
}

TEST(ReadmeCommands, TheMainJobRunsAgainAndAgainInTheSameFolder) {
  if (!ts::tool_available("mcopy")) GTEST_SKIP() << "mtools missing";
  // The quick start's line, from where the program is built on.
  std::vector<std::string> block =
      readme_block("## Quick start (fresh Debian 12)");
  const std::string built = "cmake --build build -j && ";
  std::size_t at = block[0].find(built);
  ASSERT_NE(at, std::string::npos) << block[0];
  const std::string main_job = block[0].substr(at + built.size());
  const std::string join = readme_block("### Sets made without /m").at(1);

  // A folder like a clone: the project's .gitignore, and build/ holding the
  // program.
  ts::ScratchDir scratch;
  std::string clone = scratch.make_dir("clone");
  ASSERT_EQ(symlink(MORVAXEL_BINARY,
                    (scratch.make_dir("clone/build") + "/morvaxel").c_str()),
            0);
  ASSERT_TRUE(ts::write_file(clone + "/.gitignore",
                             ts::read_file(kSource + "/.gitignore").value()));
  ASSERT_EQ(ts::run_shell("git init -q .", clone).status, 0);

  for (int run = 1; run <= 3; ++run) {
    ts::ShellResult r = ts::run_shell(main_job, clone);
    ASSERT_EQ(r.status, 0) << "run " << run << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("File Splitting Completed"), std::string::npos)
        << "run " << run;
    EXPECT_EQ(
        ts::list_folder(clone + "/disks"),
        (std::vector<std::string>{"disk001.img", "disk002.img", "disk003.img"}))
        << "run " << run;
    std::optional<std::string> data = ts::read_file(clone + "/big.dat");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->size(), 4000000u);
    // The pieces on the images join to the source of this run.
    ts::ShellResult joined = ts::run_shell(join, clone);
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_TRUE(ts::read_file(clone + "/joined.dat") == data) << "run " << run;
    EXPECT_TRUE(ts::read_file(clone + "/big.dat") == data) << "run " << run;
    // Nothing of it shows in git.
    ts::ShellResult status = ts::run_shell("git status --porcelain", clone);
    EXPECT_EQ(status.out, "?? .gitignore\n") << "run " << run;
  }
}

// The Quick start from a copy of the tree, as in a fresh clone, twice: it
// configures without GoogleTest and builds the program alone, not the test
// suite.
TEST(ReadmeCommands, TheQuickStartBuildsOnlyTheProgram) {
  if (!ts::tool_available("mcopy")) GTEST_SKIP() << "mtools missing";
  const std::string line =
      readme_block("## Quick start (fresh Debian 12)").at(0);
  const std::string setup = "bash scripts/setup.sh && ";
  ASSERT_EQ(line.rfind(setup, 0), 0u) << line;
  ts::ScratchDir scratch;
  const std::string clone = scratch.make_dir("clone");
  ts::ShellResult copy = ts::run_shell(
      "cd " + ts::shell_quote(kSource) +
          " && cp -R CMakeLists.txt LICENSE cmake src docs completion tests "
          "fuzz .gitignore " +
          ts::shell_quote(clone),
      scratch.path);
  ASSERT_EQ(copy.status, 0) << copy.err;

  for (int run = 1; run <= 2; ++run) {
    ts::ShellResult r =
        ts::run_shell(line.substr(setup.size()), clone, {}, 500);
    ASSERT_EQ(r.status, 0) << "run " << run << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("File Splitting Completed"), std::string::npos);
    ts::ShellResult tests = ts::run_shell(
        "find build -name '*_test' -type f; grep '^GTest_DIR' "
        "build/CMakeCache.txt",
        clone);
    EXPECT_EQ(tests.out, "") << "run " << run << ": the tests were built";
  }
}

}  // namespace
