/*
 * Runs a child process to its end and turns what it did into a RunResult; thin wrappers fill in a
 * RunRequest for the built binary. run_program resolves the program, prepares argv and
 * environment, forks, then feeds input and collects both outputs in one poll loop before it reaps
 * the child. One deadline covers both the loop and the wait after it. A separate close-on-exec
 * pipe tells a failed start from a program that itself exits with 126 or 127. Descriptors are
 * plain ints in which -1 means closed, and the loop relies on that to know what is left.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace morvaxel::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Writes `text` to descriptor 2 from the forked child, where only
// async-signal-safe calls are allowed.
void child_complain(const char* what, const char* detail) {
  auto put = [](const char* s) {
    ssize_t ignored = ::write(2, s, std::strlen(s));
    (void)ignored;
  };
  put("run_program: ");
  put(what);
  put(" ");
  put(detail);
  put("\n");
}

// `name` when it holds a "/", else the first executable of that name on the
// test's PATH; empty when there is none.
std::string resolve_program(const std::string& name) {
  // A name with a slash is not checked here; a bad one shows up as a failed execve. A relative one
  // is looked up after the chdir, so it counts from working_dir.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The bound is <= so that a trailing colon still yields its empty entry. For "/bin:" the first
  // turn takes "/bin" and sets start to 5, the size; the second finds an empty entry and tries
  // "."; then start is 6 and the loop ends.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the current folder.  (Built in one step: GCC 12 at
    // -O3 reports a false overlap, -Wrestrict, for assigning "." to a
    // string that a substr just filled.)
    std::string dir =
        end > start ? dirs.substr(start, end - start) : std::string(".");
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::vector<std::string> child_environment(const RunRequest& request) {
  std::vector<std::pair<std::string, std::string>> vars;
  // Replaces in place or appends, so a name occurs once in the result and the last value set wins.
  // This is why LC_ALL is set before the additions in env.
  auto set = [&vars](const std::string& name, const std::string& value) {
    for (auto& v : vars) {
      if (v.first == name) {
        v.second = value;
        return;
      }
    }
    vars.emplace_back(name, value);
  };
  const char* path = std::getenv("PATH");
  set("PATH", path != nullptr ? path : "/usr/bin:/bin");
  if (request.c_locale) set("LC_ALL", "C");
  for (const auto& [name, value] : request.env) set(name, value);
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// A blocking write of a large input could stall the parent while the child is itself stuck on a
// full output pipe, and neither would move again.
void set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Resetting to -1 makes a second call harmless and takes the descriptor out of the poll loop.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

RunResult run_program(const RunRequest& request) {
  RunResult result;
  // A child that stops reading its input must not kill the test with
  // SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  std::string program = resolve_program(request.program);
  if (program.empty()) {
    result.problem = "program not found: " + request.program;
    ADD_FAILURE() << result.problem;
    return result;
  }

  // Everything the child needs is prepared before the fork.
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  for (const std::string& a : request.args) argv_text.push_back(a);
  std::vector<char*> argv;
  // The pointers refer into argv_text, so it must be complete before this loop and stay unchanged
  // until execve; a later push_back could move the strings. The same holds for env_text and envp.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(request);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* dir =
      request.working_dir.empty() ? nullptr : request.working_dir.c_str();

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  // A pipe that reports a failed exec: it is closed unread on success.
  int exec_pipe[2] = {-1, -1};
  bool piped_input = request.stdin_kind == StdinKind::kBytes;
  // Evaluation stops at the first failure, so pipes not yet made keep their -1 and the cleanup
  // skips them. Close-on-exec keeps the original ends out of the program; the copies dup2 makes on
  // 0, 1 and 2 do not inherit that flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
      pipe2(exec_pipe, O_CLOEXEC) != 0 ||
      (piped_input && pipe2(in_pipe, O_CLOEXEC) != 0)) {
    result.problem = std::string("pipe: ") + std::strerror(errno);
    for (int* p : {out_pipe, err_pipe, exec_pipe, in_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    ADD_FAILURE() << result.problem;
    return result;
  }

  pid_t pid = fork();
  if (pid < 0) {
    result.problem = std::string("fork: ") + std::strerror(errno);
    for (int* p : {out_pipe, err_pipe, exec_pipe, in_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    ADD_FAILURE() << result.problem;
    return result;
  }

  if (pid == 0) {
    // The child: only async-signal-safe calls from here on.  Its own
    // process group lets a time-out end whatever it started, too.
    setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    if (request.stdin_kind == StdinKind::kBytes) {
      dup2(in_pipe[0], 0);
    } else if (request.stdin_kind == StdinKind::kDevNull) {
      int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd < 0) _exit(126);
      // open returns 0 when the test process itself runs without standard input; the descriptor is
      // then already in place and must not be closed.
      if (null_fd != 0) {
        dup2(null_fd, 0);
        ::close(null_fd);
      }
    } else {
      ::close(0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (dir != nullptr && chdir(dir) != 0) {
      // Saved first, because the writes in child_complain can change errno.
      int e = errno;
      child_complain("cannot enter", dir);
      ssize_t ignored = ::write(exec_pipe[1], &e, sizeof e);
      (void)ignored;
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    int e = errno;
    child_complain("cannot execute", argv[0]);
    ssize_t ignored = ::write(exec_pipe[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }

  // The parent.  Setting the group here as well closes the race with the
  // child's own call.
  setpgid(pid, pid);
  // The parent must drop its copies of the write ends, or its reads would never see the end of
  // output, and the later read of exec_pipe would block after a successful exec.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  close_fd(exec_pipe[1]);
  close_fd(in_pipe[0]);
  int in_fd = in_pipe[1];
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  set_nonblocking(out_fd);
  set_nonblocking(err_fd);
  std::size_t input_sent = 0;
  if (in_fd >= 0) {
    set_nonblocking(in_fd);
    // With nothing to send, closing at once gives the child its end of input.
    if (request.stdin_bytes.empty()) close_fd(in_fd);
  }

  const auto deadline =
      Clock::now() + std::chrono::seconds(request.timeout_seconds);
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    // The cast drops fractions, so less than one millisecond left already counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    struct pollfd fds[3];
    int count = 0;
    // Closed descriptors are left out of fds, so owners maps each slot back to its variable. With
    // only out_fd and in_fd open, slot 1 is in_fd.
    int* owners[3];
    for (int* fd : {&out_fd, &err_fd, &in_fd}) {
      if (*fd < 0) continue;
      fds[count].fd = *fd;
      fds[count].events = fd == &in_fd ? POLLOUT : POLLIN;
      fds[count].revents = 0;
      owners[count] = fd;
      ++count;
    }
    int ready =
        poll(fds, static_cast<nfds_t>(count),
             static_cast<int>(left.count() > 1000 ? 1000 : left.count()));
    // An interrupted poll is no failure: revents stay 0, nothing is handled, and the next turn
    // works out the time left again.
    if (ready < 0 && errno != EINTR) {
      result.problem = std::string("poll: ") + std::strerror(errno);
      break;
    }
    for (int i = 0; i < count; ++i) {
      // Any event counts, including a hang-up or error, so that the read or write below meets the
      // condition and closes the descriptor.
      if (fds[i].revents == 0) continue;
      int* fd = owners[i];
      if (fd == &in_fd) {
        ssize_t n = ::write(in_fd, request.stdin_bytes.data() + input_sent,
                            request.stdin_bytes.size() - input_sent);
        // A write may take only part of the input. If 65536 of 100000 bytes go through, the next
        // one starts at offset 65536 with 34464 left.
        if (n > 0) input_sent += static_cast<std::size_t>(n);
        // A child that has stopped reading (or exited) gets no more.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
            input_sent == request.stdin_bytes.size()) {
          close_fd(in_fd);
        }
        continue;
      }
      std::string& sink = fd == &out_fd ? result.out : result.err;
      ssize_t n = ::read(*fd, buffer, sizeof buffer);
      if (n > 0) {
        // Output is appended by length, so zero bytes are kept.
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of file comes only when every holder of the write end has closed it; a background
        // process that inherited the output keeps the loop going until the deadline.
        close_fd(*fd);
      }
    }
  }
  close_fd(in_fd);
  close_fd(out_fd);
  close_fd(err_fd);

  // Wait for the child itself, which may still run after closing its
  // output.  A child past its time is killed with everything it started.
  auto kill_child = [pid]() {
    // The negative pid addresses the whole process group; the second call still reaches the child
    // if the group was never set up. Both come before the child is reaped, so its pid cannot have
    // been reused.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  };
  if (result.timed_out) kill_child();
  int status = 0;
  while (true) {
    // WNOHANG lets the loop keep checking the deadline. After a kill it goes on until the child is
    // reaped, and timed_out keeps the kill from being repeated.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.problem = std::string("waitpid: ") + std::strerror(errno);
      break;
    }
    if (!result.timed_out && Clock::now() >= deadline) {
      result.timed_out = true;
      kill_child();
    }
    usleep(2000);
  }

  int exec_error = 0;
  // A successful exec closed the write end, so the read returns 0; a failed start left a whole int
  // holding errno.
  bool exec_failed = ::read(exec_pipe[0], &exec_error, sizeof exec_error) ==
                     static_cast<ssize_t>(sizeof exec_error);
  close_fd(exec_pipe[0]);

  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
    // SIGKILL, signal 9, gives 137, as a shell would report it.
    result.exit_status = 128 + result.term_signal;
  }
  // After a failed start exit_status still holds the child's 126 or 127, so callers need this flag
  // to tell the cases apart.
  result.started = !exec_failed;
  if (exec_failed) {
    result.problem = "cannot start " + program + " in " +
                     (dir != nullptr ? dir : ".") + ": " +
                     std::strerror(exec_error);
  }
  if (result.timed_out) {
    ADD_FAILURE() << program << " was killed after " << request.timeout_seconds
                  << " s";
  } else if (!result.problem.empty()) {
    ADD_FAILURE() << result.problem;
  }
  return result;
}

RunResult run_morvaxel(RunRequest request) {
  request.program = MORVAXEL_BINARY;
  return run_program(request);
}

RunResult run_morvaxel(
    const std::vector<std::string>& args, const std::string& working_dir,
    const std::vector<std::pair<std::string, std::string>>& env) {
  RunRequest request;
  request.args = args;
  request.working_dir = working_dir;
  request.env = env;
  // A RunRequest argument selects the other overload, which sets the program.
  return run_morvaxel(request);
}

RunResult run_morvaxel_with_input(
    const std::vector<std::string>& args, const std::string& working_dir,
    const std::string& input,
    const std::vector<std::pair<std::string, std::string>>& env) {
  RunRequest request;
  request.args = args;
  request.working_dir = working_dir;
  request.env = env;
  // stdin_bytes is ignored unless the kind is kBytes.
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = input;
  return run_morvaxel(request);
}

// The run's own result is ignored; only the log counts. The scratch folder starts empty, so a log
// there comes from this run. The answer is not cached: each call starts the program again.
bool fault_hook_compiled() {
  ScratchDir scratch;
  std::string log = scratch.file("fault.log");
  run_morvaxel({}, scratch.path,
               {{"MORVAXEL_FAULT_AT", "1"}, {"MORVAXEL_FAULT_LOG", log}});
  return file_exists(log);
}

std::string escaped(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // With a signed char, bytes from 0x80 up would be negative and index outside kHex.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          out += "\\x";
          // Byte 0xE9 gives indexes 14 and 9, hence "E9" after the prefix.
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
    }
  }
  return out;
}

}  // namespace morvaxel::test_support
