// Fuzz target: any command line through the first part of a run.
//
// The input is cut at its NUL bytes into words (at most kMaxWords; a word
// may be empty and may hold any other byte; an empty input is a call
// without arguments).  They become argv[1..] of a
// run of run_split, which takes the sources, parses the switches, settles
// the options against the target and shows the summary and the warnings.
// The run is left at the first operation that would touch a disk (opening
// a source) or where it ends through exit_process; both come back here as
// exceptions thrown by the test hooks.  Before any disk was touched a run
// can only have been stopped, so an exit status other than 255 is a fault,
// but for the answer to --help, -h or --version.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault/test_hooks.h"
#include "run/run_split.h"

namespace {

constexpr std::size_t kMaxWords = 40;

struct RunEnded {
  int status;
};
struct DiskReached {};

void on_exit(int status) { throw RunEnded{status}; }
void on_disk() { throw DiskReached{}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The run's console output goes nowhere, and without a terminal on
  // standard input no tone waits.
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  morvaxel::platform::TestHooks hooks;
  hooks.exit = on_exit;
  hooks.before_disk = on_disk;
  morvaxel::platform::set_test_hooks(hooks);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> words;
  words.emplace_back("morvaxel");
  std::string word;
  for (std::size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (size > 0 && words.size() <= kMaxWords) words.push_back(word);
  // The summary's frame comes in code page 437 or in UTF-8: try both.
  setenv("LC_ALL", size % 2 == 0 ? "C" : "C.UTF-8", 1);

  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  try {
    int status = morvaxel::run_split(argc, argv.data());
    // Only a question about the program itself (--help, -h, --version as
    // the one word) is answered without a disk; any other run would have
    // had to open a source before it could complete.
    std::string_view only = argc == 2 ? argv[1] : "";
    bool info = only == "--help" || only == "-h" || only == "--version";
    if (!info || status != 0) {
      std::fprintf(stderr, "run completed without touching a disk\n");
      std::abort();
    }
  } catch (const RunEnded& ended) {
    if (ended.status != 255) {
      std::fprintf(stderr, "run stopped with status %d\n", ended.status);
      std::abort();
    }
  } catch (const DiskReached&) {
  }
  return 0;
}
