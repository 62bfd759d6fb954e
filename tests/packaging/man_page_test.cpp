// The manual page: both man-page checkers find nothing to complain about,
// the usual sections are there, and OPTIONS describes every switch that the
// program's own usage text offers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace {

using morvaxel::test_support::run_morvaxel;
using morvaxel::test_support::run_program;
using morvaxel::test_support::RunRequest;
using morvaxel::test_support::RunResult;
using morvaxel::test_support::ScratchDir;

const std::string kPage = std::string(MORVAXEL_SOURCE_DIR) + "/docs/morvaxel.1";

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

RunResult run_tool(const std::string& program,
                   const std::vector<std::string>& args) {
  RunRequest request;
  request.program = program;
  request.args = args;
  return run_program(request);
}

// The page as plain text, wide enough that no tag line is wrapped.
std::string rendered_page() {
  RunResult r =
      run_tool("groff", {"-man", "-Tascii", "-P-cbou", "-rLL=200n", kPage});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

// The lines of one section of the rendered page, from its heading (a line
// that starts in the first column) up to the next heading.
std::vector<std::string> section_lines(const std::string& page,
                                       const std::string& heading) {
  std::vector<std::string> lines;
  std::stringstream in(page);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    bool is_heading = !line.empty() && line[0] != ' ';
    if (is_heading) {
      inside = line == heading;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

TEST(ManPage, GroffFindsNothingToWarnAbout) {
  ASSERT_TRUE(on_path("groff")) << "groff is needed (package groff-base)";
  RunResult r = run_tool("groff", {"-man", "-ww", "-z", kPage});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST(ManPage, MandocLintIsClean) {
  if (!on_path("mandoc")) GTEST_SKIP() << "mandoc is not installed";
  RunResult r = run_tool("mandoc", {"-T", "lint", "-W", "all", kPage});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST(ManPage, HasTheUsualSections) {
  ASSERT_TRUE(on_path("groff")) << "groff is needed (package groff-base)";
  const std::string page = rendered_page();
  const char* headings[] = {
      "NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT",
      "EXIT STATUS", "EXAMPLES", "FILES",       "NOTES",   "SEE ALSO"};
  for (const char* heading : headings) {
    EXPECT_FALSE(section_lines(page, heading).empty())
        << "no section " << heading;
  }
}

// Every switch that the usage text shows ("/d:?" takes a value, "/n" does
// not) must have its own entry in OPTIONS, and so must the two label modes.
TEST(ManPage, OptionsDescribeEverySwitchOfTheUsageText) {
  ASSERT_TRUE(on_path("groff")) << "groff is needed (package groff-base)";
  ScratchDir scratch;
  RunResult usage = run_morvaxel({}, scratch.path);
  ASSERT_EQ(usage.exit_status, 255);

  std::set<std::string> switches;
  // A switch stands alone as a word, "{" and "}" around the list aside:
  // "/n", or "/d:?" for one that takes a value.
  std::stringstream words(usage.out);
  std::string word;
  while (words >> word) {
    if (!word.empty() && word.front() == '{') word.erase(0, 1);
    if (!word.empty() && word.back() == '}') word.pop_back();
    bool plain = word.size() == 2;
    bool valued = word.size() == 4 && word.compare(2, 2, ":?") == 0;
    if (!(plain || valued) || word[0] != '/' ||
        !std::isalpha(static_cast<unsigned char>(word[1]))) {
      continue;
    }
    std::string name = "/";
    name +=
        static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])));
    switches.insert(valued ? name + ":" : name);
  }
  ASSERT_FALSE(switches.empty()) << "no switch found in the usage text:\n"
                                 << usage.out;
  switches.insert("/v:-");
  switches.insert("/v:+");

  // Tags of the OPTIONS entries, such as "/d:X:" or "/r:number".
  std::vector<std::string> tags;
  for (const std::string& line : section_lines(rendered_page(), "OPTIONS")) {
    std::size_t start = line.find_first_not_of(' ');
    if (start == 7 && line[start] == '/') {
      tags.push_back(line.substr(start, line.find(' ', start) - start));
    }
  }
  for (const std::string& name : switches) {
    bool found = false;
    for (const std::string& tag : tags) {
      bool takes_value = name.back() == ':';
      found = found ||
              (takes_value ? tag.size() > name.size() && tag.rfind(name, 0) == 0
                           : tag == name);
    }
    EXPECT_TRUE(found) << "OPTIONS has no entry for " << name;
  }
}

}  // namespace
