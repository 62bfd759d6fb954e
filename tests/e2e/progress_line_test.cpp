// End-to-end: the progress line on a terminal.  A split that takes longer
// than a second (its source a FIFO that the test fills slowly) shows a line
// on standard error, drawn again as it goes and erased before every text
// of standard output, so that what the screen keeps is that output byte
// for byte.  Where standard error is not a terminal, nothing of it shows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/compare.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace morvaxel::test_support {
namespace {

const std::vector<std::string> kArgs = {"slow.dat", "/d:c:", "/s:4000000"};
constexpr std::size_t kChunk = 65536;
constexpr int kChunks = 40;

// Makes the FIFO and fills it from a thread, `pause_ms` between chunks.
std::thread feed(const std::string& fifo, const std::string& bytes,
                 int pause_ms) {
  return std::thread([fifo, bytes, pause_ms] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      std::size_t n = std::min(kChunk, bytes.size() - at);
      if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    close(fd);
  });
}

// The split with standard output and standard error on one new terminal,
// in raw mode so that the bytes reach the test unchanged; standard input
// is /dev/null.  With `interrupt`, the split is sent SIGINT once the first
// progress line is whole on the terminal.  Returns everything the terminal
// received.
std::string run_on_terminal(const std::string& folder, int* status,
                            bool interrupt = false) {
  int master = -1;
  int slave = -1;
  struct winsize size {};
  size.ws_col = 200;
  size.ws_row = 50;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    ADD_FAILURE() << "openpty failed";
    return {};
  }
  struct termios raw {};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    if (chdir(folder.c_str()) != 0) _exit(127);
    clearenv();
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("LC_ALL", "C", 1);
    std::string program = MORVAXEL_BINARY;
    std::vector<std::string> words = kArgs;
    std::vector<char*> argv{program.data()};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  std::string seen;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char bytes[4096];
      ssize_t n = read(master, bytes, sizeof bytes);
      if (n <= 0) break;  // EIO once the program and its terminal are gone
      seen.append(bytes, static_cast<std::size_t>(n));
      const std::size_t line = seen.find("morvaxel: ");
      if (interrupt && line != std::string::npos &&
          seen.find("\x1b[K", line) != std::string::npos) {
        kill(pid, SIGINT);
        interrupt = false;
      }
    }
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the program did not end";
      break;
    }
  }
  close(master);
  waitpid(pid, status, 0);
  return seen;
}

// Takes the progress lines out of what the terminal received: each is
// drawn at the row's start ("\r" + its text + "\x1b[K") or after the open
// text of standard output (the cursor saved, "\0337", or taken back to
// where it was saved, "\0338", then two spaces, the text and "\x1b[K"),
// and each is erased ("\r\x1b[K" or "\0338\x1b[K") before any other byte
// comes.  Returns what is left; the texts go to `lines`.
std::string without_progress(const std::string& seen,
                             std::vector<std::string>* lines) {
  const std::string clear = "\x1b[K";
  const std::string draws[] = {
      "\rmorvaxel: ", "\0337  morvaxel: ", "\0338  morvaxel: "};
  const std::string erases[] = {"\r" + clear, "\0338" + clear};
  std::string left;
  bool shown = false;
  for (std::size_t at = 0; at < seen.size();) {
    const std::string* erase = nullptr;
    const std::string* draw = nullptr;
    for (const std::string& e : erases) {
      if (seen.compare(at, e.size(), e) == 0) erase = &e;
    }
    for (const std::string& d : draws) {
      if (seen.compare(at, d.size(), d) == 0) draw = &d;
    }
    if (erase != nullptr) {
      EXPECT_TRUE(shown) << "an erase with no line to erase at byte " << at;
      shown = false;
      at += erase->size();
    } else if (draw != nullptr) {
      std::size_t end = seen.find(clear, at);
      if (end == std::string::npos) {
        ADD_FAILURE() << "a progress line that is not ended: "
                      << escaped(seen.substr(at));
        return left;
      }
      const std::size_t text = at + draw->size() - 10;  // at "morvaxel: "
      lines->push_back(seen.substr(text, end - text));
      shown = true;
      at = end + clear.size();
    } else {
      EXPECT_FALSE(shown) << "output over the progress line at byte " << at
                          << ": " << escaped(seen.substr(at, 40));
      left += seen[at++];
    }
  }
  EXPECT_FALSE(shown) << "the progress line is left on the screen";
  return left;
}

// What a terminal `width` columns wide shows after `bytes`: the rows, each
// without its trailing blanks.  It knows what the program sends: text, CR,
// LF, erase to the row's end, and the cursor saved and taken back.
std::vector<std::string> screen(const std::string& bytes, std::size_t width) {
  std::vector<std::string> rows(1);
  std::size_t row = 0, column = 0, saved_row = 0, saved_column = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (bytes.compare(at, 3, "\x1b[K") == 0) {
      rows[row].resize(std::min(rows[row].size(), column));
      at += 2;
    } else if (bytes.compare(at, 2, "\0337") == 0) {
      saved_row = row;
      saved_column = column;
      ++at;
    } else if (bytes.compare(at, 2, "\0338") == 0) {
      row = saved_row;
      column = saved_column;
      ++at;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else {
      if (column == width) {
        column = 0;
        if (++row == rows.size()) rows.emplace_back();
      }
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
  }
  for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
  return rows;
}

TEST(ProgressLine, SlowSplitShowsItAndTheScreenKeepsTheOutput) {
  const std::string data = random_bytes(kChunk * kChunks, 90);
  ScratchDir slow;
  ASSERT_EQ(mkfifo(slow.file("slow.dat").c_str(), 0600), 0);
  std::thread writer = feed(slow.file("slow.dat"), data, 60);
  int status = 0;
  std::string seen = run_on_terminal(slow.path, &status);
  writer.join();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << escaped(seen);

  // The same split where neither stream is a terminal, its source quick.
  ScratchDir quick;
  ASSERT_EQ(mkfifo(quick.file("slow.dat").c_str(), 0600), 0);
  std::thread quick_writer = feed(quick.file("slow.dat"), data, 0);
  RunResult plain = run_morvaxel(kArgs, quick.path);
  quick_writer.join();
  ASSERT_EQ(plain.exit_status, 0);
  EXPECT_EQ(plain.err, "");

  std::vector<std::string> lines;
  EXPECT_TRUE(same_bytes(plain.out, without_progress(seen, &lines)));
  // And the screen shows it: a line drawn while standard output has text
  // open on its row leaves that text standing.
  EXPECT_EQ(screen(seen, 200), screen(plain.out, 200)) << escaped(seen);
  // Some 2.4 seconds of bytes: drawn at least once, each time with no
  // fewer bytes than the time before.
  ASSERT_GE(lines.size(), 1u) << escaped(seen);
  const std::regex form("morvaxel: ([0-9]+) bytes(, [0-9.]+ (B|kB|MB|GB)/s)?");
  std::uint64_t before = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    const std::uint64_t done = std::stoull(m[1].str());
    EXPECT_GE(done, before);
    EXPECT_LE(done, data.size());
    before = done;
  }
  EXPECT_EQ(read_file(slow.file("SLOW.001")), data);
}

// Ctrl-C while the line is shown: the run ends by the signal, as it would
// without the line, and the line goes with it.
TEST(ProgressLine, InterruptErasesIt) {
  signal(SIGPIPE, SIG_IGN);  // the feeder's reader is gone
  const std::string data = random_bytes(kChunk * kChunks, 92);
  ScratchDir slow;
  ASSERT_EQ(mkfifo(slow.file("slow.dat").c_str(), 0600), 0);
  std::thread writer = feed(slow.file("slow.dat"), data, 60);
  int status = 0;
  std::string seen = run_on_terminal(slow.path, &status, true);
  writer.join();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
      << escaped(seen);
  std::vector<std::string> lines;
  const std::string left = without_progress(seen, &lines);
  EXPECT_GE(lines.size(), 1u);
  EXPECT_NE(left.find("Creating Hard Disk File"), std::string::npos)
      << escaped(left);
}

// Standard error a file, the run as slow: not a byte of a progress line.
TEST(ProgressLine, NothingWhereStandardErrorIsNoTerminal) {
  const std::string data = random_bytes(kChunk * 24, 91);
  ScratchDir slow;
  ASSERT_EQ(mkfifo(slow.file("slow.dat").c_str(), 0600), 0);
  std::thread writer = feed(slow.file("slow.dat"), data, 60);
  RunResult r = run_morvaxel(kArgs, slow.path);
  writer.join();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes("", r.err));
  EXPECT_EQ(r.out.find("\x1b"), std::string::npos);
}

}  // namespace
}  // namespace morvaxel::test_support
