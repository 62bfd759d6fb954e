// Running the splitter as a user at the keyboard would: the test reads what
// it shows, does something to the media or the sources while it waits at a
// prompt, and only then strikes the key.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace morvaxel::test_support {

struct Interactive {
  pid_t pid = -1;
  int keys = -1;    // the program's standard input
  int screen = -1;  // its standard output
  std::string shown;

  // Standard error goes to the file `errors` where one is named, else where
  // the test's own goes.
  Interactive(const std::vector<std::string>& args, const std::string& folder,
              const std::vector<std::pair<std::string, std::string>>& env,
              const std::string& errors = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (!errors.empty()) {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(127);
      }
      close(in[1]);
      close(out[0]);
      if (chdir(folder.c_str()) != 0) _exit(127);
      clearenv();
      setenv("PATH", "/usr/bin:/bin", 1);
      setenv("LC_ALL", "C", 1);
      for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
      std::vector<std::string> words = args;
      std::string program = MORVAXEL_BINARY;
      std::vector<char*> argv{program.data()};
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    keys = in[1];
    screen = out[0];
    signal(SIGPIPE, SIG_IGN);
  }

  ~Interactive() {
    if (keys >= 0) close(keys);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (screen >= 0) close(screen);
  }

  // Reads the output until `text` has appeared `times` times in all.
  bool wait_for(const std::string& text, int times = 1, int seconds = 30) {
    auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      int seen = 0;
      for (std::size_t at = shown.find(text); at != std::string::npos;
           at = shown.find(text, at + 1)) {
        ++seen;
      }
      if (seen >= times) return true;
      if (std::chrono::steady_clock::now() > until) break;
      struct pollfd p = {screen, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char bytes[4096];
      ssize_t n = read(screen, bytes, sizeof bytes);
      if (n <= 0) break;
      shown.append(bytes, static_cast<std::size_t>(n));
    }
    ADD_FAILURE() << "never shown: " << text << "\nshown so far:\n" << shown;
    return false;
  }

  void press(const std::string& key_bytes) {
    ASSERT_EQ(write(keys, key_bytes.data(), key_bytes.size()),
              static_cast<ssize_t>(key_bytes.size()));
  }

  // Closes the keyboard, reads the rest and returns the exit status.
  int finish(int seconds = 60) {
    close(keys);
    keys = -1;
    auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      char bytes[4096];
      struct pollfd p = {screen, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        ssize_t n = read(screen, bytes, sizeof bytes);
        if (n <= 0) break;
        shown.append(bytes, static_cast<std::size_t>(n));
      }
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the program did not end";
        return -1;
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

}  // namespace morvaxel::test_support
