/*
 * Runs command lines through /bin/sh by way of run_program; the tool check and the immutable flag
 * build theirs with shell_quote and go through run_shell, judging success by exit status 0.
 */
#include "support/shell.h"

#include "support/run_program.h"

namespace morvaxel::test_support {

ShellResult run_shell(
    const std::string& command, const std::string& working_dir,
    const std::vector<std::pair<std::string, std::string>>& env,
    int timeout_seconds) {
  RunRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", command};
  request.working_dir = working_dir;
  for (const auto& e : env) request.env.push_back(e);
  request.timeout_seconds = timeout_seconds;
  RunResult r = run_program(request);
  ShellResult result;
  // A shell that never started gives -1, so a caller's test against 0 fails too.
  result.status = r.started ? r.exit_status : -1;
  result.out = std::move(r.out);
  result.err = std::move(r.err);
  return result;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted run, adds an escaped quote and opens a new run: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

bool tool_available(const std::string& name) {
  return run_shell("command -v " + shell_quote(name) + " >/dev/null 2>&1")
             .status == 0;
}

Immutable::Immutable(const std::string& p) : path(p) {
  set =
      run_shell("chattr +i " + shell_quote(path) + " 2>/dev/null").status == 0;
}

Immutable::~Immutable() {
  // Skipped when chattr +i failed, as there is then no flag to take off.
  if (set) run_shell("chattr -i " + shell_quote(path));
}

}  // namespace morvaxel::test_support
