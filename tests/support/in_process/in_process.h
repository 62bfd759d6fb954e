// Running the program's own code in the test's process, as main() runs it,
// without starting the program: the same requests and results as
// run_program.h, so that a test reads as one that starts the program.
//
// The run's standard input, output and error are files of the harness
// while it lasts; its environment is made as run_program.h makes the
// child's (PATH, LC_ALL=C unless `c_locale` is false, the additions in
// `env`), and the test's own is put back afterwards, as is the working
// folder.  A stop ends the run, not the process: the test hooks
// (platform/test_hooks.h) leave the run where it would end the process,
// after the console was flushed and every file closed, and the drive table
// is read again for each run.  A run that takes longer than
// `timeout_seconds` ends the test program (SIGALRM).  StdinKind::kClosed is
// not offered: descriptor 0 of the test process stays open.
//
// Only the tests that include this header are linked to the build of the
// code with the test hooks (tests/CMakeLists.txt).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"

namespace morvaxel::test_support {

// Runs `request` (request.program is ignored) to its end or its stop.
RunResult run_in_process(const RunRequest& request);

// Shorthand: `args` in `working_dir`, the `input` bytes as standard input
// (none: /dev/null), LC_ALL=C and the `env` additions.
RunResult run_in_process(
    const std::vector<std::string>& args, const std::string& working_dir,
    const std::string& input = "",
    const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace morvaxel::test_support
