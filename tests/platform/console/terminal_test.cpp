// The keyboard on a real terminal: one key without Enter and without the
// terminal's own echo, keys that send several bytes, and the terminal left
// as it was found, also when Ctrl-C ends the run at a prompt.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/scratch_dir.h"

namespace {

struct TerminalRun {
  pid_t pid = -1;
  int master = -1;
  int slave = -1;     // kept open by the test, to read the modes afterwards
  termios initial{};  // the modes before the program started
  std::string output;
};

// Starts the splitter on a new pseudo-terminal, in `folder`, with A: as a
// series of images there.
TerminalRun start(const std::string& folder,
                  const std::vector<std::string>& args) {
  TerminalRun run;
  if (openpty(&run.master, &run.slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  tcgetattr(run.slave, &run.initial);
  run.pid = fork();
  if (run.pid == 0) {
    setsid();
    ioctl(run.slave, TIOCSCTTY, 0);
    dup2(run.slave, 0);
    dup2(run.slave, 1);
    dup2(run.slave, 2);
    close(run.master);
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string program = MORVAXEL_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("LC_ALL", "C", 1);
    setenv("MORVAXEL_DRIVE_A", "disk##.img", 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return run;
}

// Reads what the program shows until `wanted` appears or time runs out.
bool read_until(TerminalRun& run, const std::string& wanted, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (run.output.find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    struct pollfd p = {run.master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char bytes[4096];
    ssize_t n = read(run.master, bytes, sizeof bytes);
    if (n <= 0) return false;
    run.output.append(bytes, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads whatever the program has shown and not yet been read; true when
// anything came within `milliseconds`.
bool drain(TerminalRun& run, int milliseconds) {
  struct pollfd p = {run.master, POLLIN, 0};
  if (poll(&p, 1, milliseconds) <= 0) return false;
  char bytes[4096];
  ssize_t n = read(run.master, bytes, sizeof bytes);
  if (n <= 0) return false;
  run.output.append(bytes, static_cast<std::size_t>(n));
  return true;
}

int wait_for(TerminalRun& run) {
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
      // The last bytes may still wait in the terminal after the exit.
      while (drain(run, 50)) {
      }
      return status;
    }
    // Keep the master drained so that the program never blocks on output.
    drain(run, 50);
  }
  kill(run.pid, SIGKILL);
  waitpid(run.pid, &status, 0);
  ADD_FAILURE() << "the program did not end";
  return status;
}

// The prompt is shown just before the program puts the terminal into its
// key-by-key mode; a key is struck only once that mode is on, as it would
// be for a user who reads the prompt first.
bool wait_for_key_mode(const TerminalRun& run) {
  for (int i = 0; i < 500; ++i) {
    termios now{};
    if (tcgetattr(run.slave, &now) == 0 && (now.c_lflag & ICANON) == 0) {
      return true;
    }
    usleep(10000);
  }
  ADD_FAILURE() << "the terminal never left line mode";
  return false;
}

std::string without_cr(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string data(5000, 'x');
    int fd = open((scratch.path + "/small.dat").c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()),
              static_cast<ssize_t>(data.size()));
    close(fd);
  }
  morvaxel::test_support::ScratchDir scratch;
};

TEST_F(TerminalTest, OneKeyWithoutEnterAndWithoutTerminalEcho) {
  TerminalRun run = start(scratch.path, {"small.dat"});
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(read_until(run, "- strike any key", 20)) << run.output;
  ASSERT_TRUE(wait_for_key_mode(run));
  // The key arrives without a line end; the program shows it once, itself.
  ASSERT_EQ(write(run.master, "k", 1), 1);
  ASSERT_TRUE(read_until(run, "File Splitting Completed", 20)) << run.output;
  int status = wait_for(run);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The terminal's output processing turns each line feed into CR LF, so
  // lines are compared without their carriage returns.
  EXPECT_NE(without_cr(run.output).find("- strike any keyk\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("kk"), std::string::npos) << run.output;
  termios after{};
  ASSERT_EQ(tcgetattr(run.slave, &after), 0);
  EXPECT_TRUE(same_modes(run.initial, after));
  close(run.master);
  close(run.slave);
}

TEST_F(TerminalTest, CursorKeyCountsAsKeyWithoutCharacter) {
  TerminalRun run = start(scratch.path, {"small.dat", "/c"});
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(read_until(run, "- strike any key", 20)) << run.output;
  ASSERT_TRUE(wait_for_key_mode(run));
  // Up-arrow: Esc [ A in one write, which must not be taken as Esc.
  ASSERT_EQ(write(run.master, "\x1b[A", 3), 3);
  ASSERT_TRUE(read_until(run, "File Splitting Completed", 20)) << run.output;
  int status = wait_for(run);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run.output.find("terminated by user"), std::string::npos);
  close(run.master);
  close(run.slave);
}

// Ctrl-C and Esc while the program waits for the key (the terminal then in
// its raw mode): Ctrl-C ends the run by its signal once the prompt's line is
// ended, with nothing else shown; Esc is the user's stop with its message.
// Either way the terminal is left as it was found.
TEST_F(TerminalTest, CtrlCOrEscAtPromptEndsAndRestoresTheTerminal) {
  struct Case {
    const char* title;
    const char* key;
    int signal;         // the signal that ends the run; 0: it exits
    int exit_status;    // when it exits
    const char* shown;  // what the output holds, line feeds without CR
    bool shown_last;    // `shown` is where the output ends
  };
  const Case cases[] = {
      {.title = "Ctrl-C",
       .key = "\x03",
       .signal = SIGINT,
       .exit_status = 0,
       .shown = "- strike any key\n",
       .shown_last = true},
      {.title = "Esc",
       .key = "\x1b",
       .signal = 0,
       .exit_status = 255,
       .shown = "\"Morvaxel\" terminated by user\n\n",
       .shown_last = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TerminalRun run = start(scratch.path, {"small.dat"});
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(read_until(run, "- strike any key", 20)) << run.output;
    ASSERT_TRUE(wait_for_key_mode(run));
    ASSERT_EQ(write(run.master, c.key, 1), 1);
    int status = wait_for(run);
    if (c.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << run.output;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
    }
    const std::string shown = without_cr(run.output);
    const std::string expected = c.shown;
    if (c.shown_last) {
      EXPECT_TRUE(shown.size() >= expected.size() &&
                  shown.compare(shown.size() - expected.size(), expected.size(),
                                expected) == 0)
          << run.output;
    } else {
      EXPECT_NE(shown.find(expected), std::string::npos) << run.output;
    }
    termios after{};
    ASSERT_EQ(tcgetattr(run.slave, &after), 0);
    EXPECT_TRUE(same_modes(run.initial, after));
    close(run.master);
    close(run.slave);
  }
}

// A join at a terminal: a piece that is not the listed one is asked for
// on another diskette for as long as the user puts in diskettes, even one
// that holds the same spoiled piece again (two images of the series hold
// it); Esc ends the join.
TEST_F(TerminalTest, JoinAsksAgainForARefusedPieceUntilEsc) {
  const std::string split = "cd " + scratch.path +
                            " && printf k | MORVAXEL_DRIVE_A=disk##.img " +
                            MORVAXEL_BINARY + " small.dat /m >/dev/null";
  ASSERT_EQ(std::system(split.c_str()), 0);
  const std::string spoil =
      "cd " + scratch.path +
      " && rm small.dat && mcopy -i disk01.img ::SMALL.001 piece && printf y "
      "| dd of=piece bs=1 seek=99 conv=notrunc status=none && mcopy -o -i "
      "disk01.img piece ::SMALL.001 && rm piece && cp disk01.img disk02.img";
  ASSERT_EQ(std::system(spoil.c_str()), 0);
  TerminalRun run = start(scratch.path, {"A:SMALL.001", "/j"});
  ASSERT_GT(run.pid, 0);
  const std::string refused =
      "Piece A:SMALL.001 does not match its checksum: put in another "
      "diskette that holds it";
  const std::string prompt = refused +
                             "\r\r\n\r\nInsert diskette with A:SMALL.001 "
                             "in drive A:\r\r\n- strike any key";
  ASSERT_TRUE(read_until(run, prompt, 20)) << run.output;
  ASSERT_TRUE(wait_for_key_mode(run));
  ASSERT_EQ(write(run.master, "k", 1), 1);
  ASSERT_TRUE(read_until(
      run, "keyk\r\r\nJoining Set Piece: A:SMALL.001\r\r\n" + prompt, 20))
      << run.output;
  ASSERT_TRUE(wait_for_key_mode(run));
  ASSERT_EQ(write(run.master, "\x1b", 1), 1);
  int status = wait_for(run);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  const std::string shown = without_cr(run.output);
  EXPECT_NE(shown.find("\"Morvaxel\" terminated by user"), std::string::npos)
      << run.output;
  EXPECT_NE(access((scratch.path + "/small.dat").c_str(), F_OK), 0);
  close(run.master);
  close(run.slave);
}

}  // namespace
