/*
 * Runs the splitter's code inside the test process and hands back its exit status and captured
 * output. The request's bytes, arguments, environment and folder are set up first, then
 * descriptors 0 to 2 are pointed at unnamed files and the run is called. It ends by an exception
 * thrown from the exit hook, which unwinds to the catch in run_in_process. Scope guards then
 * restore the process-wide state, and only after that are the output files read. That state
 * belongs to the whole process, so two runs must not overlap.
 */
#include "support/in_process/in_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/fault/test_hooks.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "run/run_split.h"

extern char** environ;

namespace morvaxel::test_support {
namespace {

// Thrown by the exit hook: the run has ended with `status`.
struct RunEnded {
  int status;
};

void leave_run(int status) { throw RunEnded{status}; }

// An unnamed file of the harness's own, in TMPDIR; -1 when none can be made.
int unnamed_file() {
  const char* folder = std::getenv("TMPDIR");
  std::string name =
      std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") +
      "/morvaxel-in-process.XXXXXX";
  // mkstemp writes the chosen name into the string's own buffer, so the unlink below gets the real
  // path. The file then lives until its last descriptor is closed.
  int fd = mkstemp(name.data());
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

std::string contents(int fd) {
  std::string bytes;
  char block[65536];
  ssize_t n;
  // The run wrote through a duplicate of this descriptor, which shares its offset, so reading
  // would otherwise start at the end.
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, block, sizeof block)) > 0) {
    bytes.append(block, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Descriptor `fd` of the test process stands for `to` until the end of the
// scope.
class Redirect {
 public:
  Redirect(int fd, int to) : fd_(fd), saved_(dup(fd)) { dup2(to, fd); }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

// The environment and the working folder of a run, the test's own put back
// at the end of the scope.
class RunPlace {
 public:
  explicit RunPlace(const RunRequest& request) {
    // Copied as strings, because clearenv below drops the entries; PATH is copied for the same
    // reason.
    for (char** e = environ; *e != nullptr; ++e) saved_env_.emplace_back(*e);
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) != nullptr) saved_folder_ = here;
    const char* path = std::getenv("PATH");
    std::string search = path != nullptr ? path : "/usr/bin:/bin";
    clearenv();
    setenv("PATH", search.c_str(), 1);
    if (request.c_locale) setenv("LC_ALL", "C", 1);
    for (const auto& [name, value] : request.env) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    if (!request.working_dir.empty() &&
        chdir(request.working_dir.c_str()) != 0) {
      problem = "cannot enter " + request.working_dir;
    }
  }
  ~RunPlace() {
    clearenv();
    for (const std::string& entry : saved_env_) {
      // Split at the first equals sign only: "A=b=c" gives back the name A with the value "b=c".
      const std::size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;
      setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    if (!saved_folder_.empty() && chdir(saved_folder_.c_str()) != 0) {
      ADD_FAILURE() << "cannot go back to " << saved_folder_;
    }
  }
  RunPlace(const RunPlace&) = delete;
  RunPlace& operator=(const RunPlace&) = delete;

  std::string problem;

 private:
  std::vector<std::string> saved_env_;
  std::string saved_folder_;
};

}  // namespace

RunResult run_in_process(const RunRequest& request) {
  RunResult result;
  if (request.stdin_kind == StdinKind::kClosed) {
    result.problem = "a closed standard input is not offered in process";
    ADD_FAILURE() << result.problem;
    return result;
  }
  const int keys = request.stdin_kind == StdinKind::kBytes
                       ? unnamed_file()
                       : open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = unnamed_file();
  const int err = unnamed_file();
  if (keys < 0 || out < 0 || err < 0) {
    result.problem = "cannot make the run's files";
    ADD_FAILURE() << result.problem;
    for (int fd : {keys, out, err}) {
      if (fd >= 0) close(fd);
    }
    return result;
  }
  if (request.stdin_kind == StdinKind::kBytes) {
    if (write(keys, request.stdin_bytes.data(), request.stdin_bytes.size()) !=
        static_cast<ssize_t>(request.stdin_bytes.size())) {
      result.problem = "cannot write the run's standard input";
    }
    // Descriptor 0 will share this offset; without the rewind the run would see the end of input
    // at once.
    lseek(keys, 0, SEEK_SET);
  }

  std::vector<std::string> words = {"morvaxel"};
  words.insert(words.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `words`, which must not change from here on. One
  // argument gives a count of 2 and three pointers, the last one null.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  platform::TestHooks hooks;
  hooks.exit = leave_run;
  platform::set_test_hooks(hooks);
  // Text still buffered by the test would otherwise be flushed into the run's output file.
  std::fflush(nullptr);
  {
    // Destroyed in reverse order: the descriptors come back first, so a failure reported while
    // restoring the folder reaches the test's own output.
    RunPlace place(request);
    if (!place.problem.empty()) result.problem = place.problem;
    Redirect in(0, keys);
    Redirect screen(1, out);
    Redirect errors(2, err);
    if (result.problem.empty()) {
      // The process as a fresh program finds it: no drive looked at yet,
      // nothing noted.
      platform::forget_drives();
      platform::forget_failure();
      alarm(static_cast<unsigned>(request.timeout_seconds));
      try {
        platform::start_process();
        // A normal return goes through the same exit path as a stop, so both arrive at the catch
        // below.
        platform::exit_process(
            run_split(static_cast<int>(words.size()), argv.data()));
      } catch (const RunEnded& ended) {
        result.started = true;
        result.exit_status = ended.status;
      }
      alarm(0);
    }
  }
  platform::set_test_hooks(platform::TestHooks{});
  result.out = contents(out);
  result.err = contents(err);
  for (int fd : {keys, out, err}) close(fd);
  // Reported only now, with the test's own output back in place.
  if (!result.problem.empty()) ADD_FAILURE() << result.problem;
  return result;
}

RunResult run_in_process(
    const std::vector<std::string>& args, const std::string& working_dir,
    const std::string& input,
    const std::vector<std::pair<std::string, std::string>>& env) {
  RunRequest request;
  request.args = args;
  request.working_dir = working_dir;
  request.env = env;
  request.stdin_kind = input.empty() ? StdinKind::kDevNull : StdinKind::kBytes;
  request.stdin_bytes = input;
  return run_in_process(request);
}

}  // namespace morvaxel::test_support
