// The bash completion: sourced into bash, asked for the completions of a
// command line as bash's completion would ask, in a folder of known files.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/shell.h"

namespace {

using morvaxel::test_support::RunRequest;
using morvaxel::test_support::RunResult;
using morvaxel::test_support::ScratchDir;
using morvaxel::test_support::shell_quote;

const std::string kScript =
    std::string(MORVAXEL_SOURCE_DIR) + "/completion/morvaxel.bash";

// The completions of `line` (the cursor at its end), one per line, sorted.
std::vector<std::string> complete(const ScratchDir& scratch,
                                  const std::string& line,
                                  const std::string& settings = "") {
  RunRequest request;
  request.program = "bash";
  request.working_dir = scratch.path;
  request.args = {"-c", "source " + shell_quote(kScript) + " || exit 9\n" +
                            settings +
                            "\ncomplete -p morvaxel\n"
                            "COMP_LINE=" +
                            shell_quote(line) +
                            "\nCOMP_POINT=${#COMP_LINE}\n"
                            "read -r -a COMP_WORDS <<<\"$COMP_LINE\"\n"
                            "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                            "_morvaxel\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n"};
  RunResult r = morvaxel::test_support::run_program(request);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "") << line;
  std::vector<std::string> found;
  std::stringstream in(r.out);
  std::string item;
  bool registered =
      std::getline(in, item) && item == "complete -F _morvaxel morvaxel";
  EXPECT_TRUE(registered) << r.out;
  while (std::getline(in, item)) {
    if (!item.empty()) found.push_back(item);
  }
  std::sort(found.begin(), found.end());
  return found;
}

struct CompletionCase {
  std::string line;
  std::vector<std::string> want;  // sorted; "@" stands for the folder
};

TEST(BashCompletion, SwitchesDrivesAndFileNames) {
  ScratchDir scratch;
  ASSERT_TRUE(morvaxel::test_support::write_file(scratch.file("big.dat"), "x"));
  ASSERT_TRUE(
      morvaxel::test_support::write_file(scratch.file("Big2.txt"), "y"));
  scratch.make_dir("sub");
  const std::vector<std::string> switches = {
      "/b",  "/c",  "/d:", "/j",  "/k",  "/m", "/n",
      "/p:", "/r:", "/s:", "/t:", "/v:", "/w", "/x"};
  std::vector<std::string> switches_and_files = switches;
  for (const char* f : {"Big2.txt", "big.dat", "sub"}) {
    switches_and_files.push_back(f);
  }
  std::sort(switches_and_files.begin(), switches_and_files.end());
  const std::vector<CompletionCase> cases = {
      // The first word: a source, or one of the words that ask about the
      // program.
      {"morvaxel ", {"Big2.txt", "big.dat", "sub"}},
      {"morvaxel b", {"big.dat"}},
      {"morvaxel -", {"--help", "--version", "-h"}},
      {"morvaxel --v", {"--version"}},
      // After a source: more sources or the switches.
      {"morvaxel big.dat ", switches_and_files},
      // After a switch only switches: a name there is no source.
      {"morvaxel big.dat /n ", switches},
      {"morvaxel big.dat /n /r", {"/r:"}},
      {"morvaxel big.dat /x /w", {"/w"}},
      {"morvaxel big.dat /w /m", {"/m"}},
      {"morvaxel big.dat /m /k", {"/k"}},
      {"morvaxel big.dat /n b", {}},
      // A join takes only the drive and the name of the rebuilt file.
      {"morvaxel big.sum /j ", {"/d:", "/t:"}},
      {"morvaxel big.sum /J /d:c: /", {"/d:", "/t:"}},
      // A drive: bash replaces the part after the last ":".
      {"morvaxel big.dat /d:", {"a:", "b:", "c:"}},
      {"morvaxel big.dat /D:c", {"c:"}},
      {"morvaxel big.dat /v:", {"+", "-"}},
      {"morvaxel big.dat /p:3", {"3", "30", "31", "32"}},
      // A size: the units after its digits.
      {"morvaxel big.dat /s:100",
       {"100G", "100GB", "100K", "100KB", "100M", "100MB"}},
      {"morvaxel big.dat /s:64k", {"64K", "64KB"}},
      // Absolute host paths are sources too.
      {"morvaxel @/b", {"@/big.dat"}},
      {"morvaxel big.dat @/s", {"@/sub"}},
      // At most four sources.
      {"morvaxel a b c d ", switches},
  };
  for (const CompletionCase& c : cases) {
    std::string line = c.line;
    std::size_t at = line.find('@');
    if (at != std::string::npos) line.replace(at, 1, scratch.path);
    std::vector<std::string> want;
    for (std::string w : c.want) {
      if (w[0] == '@') w.replace(0, 1, scratch.path);
      want.push_back(w);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(complete(scratch, line), want) << line;
  }
  // Drives set in the environment are offered as well.
  EXPECT_EQ(complete(scratch, "morvaxel big.dat /d:",
                     "export MORVAXEL_DRIVE_Q=/mnt MORVAXEL_DRIVE_R="),
            (std::vector<std::string>{"a:", "b:", "c:", "q:"}));
}

}  // namespace
