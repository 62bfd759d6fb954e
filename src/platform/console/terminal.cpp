// Console output, the keyboard and the tone, on a Linux terminal or on
// plain pipes and files.

#include "platform/console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/fault/fault.h"
#include "platform/kernel/failure_note.h"
#include "platform/kernel/full_transfer.h"
#include "platform/kernel/progress.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

constexpr const char* kStopsAsAfterEsc = "the run stops as after Esc";
constexpr const char* kInputEnded =
    "standard input ended at a prompt; the run stops as after Esc";

// Console output goes out text by text, to a terminal, a pipe or a file
// alike, so that a reader at the other end of a pipe (tee) has each line
// when it is written.  A closed reader must not kill the run: console
// failures go unnoticed.
void prepare_console() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void write_all(int fd, const char* bytes, std::size_t length) {
  std::size_t done = 0;
  write_fully(fd, bytes, length, &done);  // a stream that fails is given up
}

namespace {

// The terminal settings found before a key read, put back after it and on
// any signal that ends the process during it.
struct KeyboardState {
  struct termios saved;
  volatile sig_atomic_t raw = 0;
  volatile sig_atomic_t screen = 0;  // standard output is a terminal
};

KeyboardState& keyboard() {
  static KeyboardState state;
  return state;
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restore_and_reraise(int signal_number) {
  KeyboardState& k = keyboard();
  if (k.raw != 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &k.saved);
    k.raw = 0;
  }
  // Ctrl-C (or Ctrl-\) at a prompt: the prompt's line is ended, so that the
  // shell's prompt starts on a line of its own.
  if (k.screen != 0 && (signal_number == SIGINT || signal_number == SIGQUIT)) {
    if (::write(STDOUT_FILENO, "\r\n", 2) < 0) {
      // Nothing more can be done on the way out.
    }
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// True when another byte arrives within `milliseconds`.
bool more_pending(int milliseconds) {
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, milliseconds) > 0;
}

int read_terminal_key() {
  KeyboardState& k = keyboard();
  if (tcgetattr(STDIN_FILENO, &k.saved) != 0) return 27;
  k.screen = isatty(STDOUT_FILENO) == 1 ? 1 : 0;
  struct sigaction previous[4];
  struct sigaction handler {};
  handler.sa_handler = restore_and_reraise;
  sigemptyset(&handler.sa_mask);
  for (int i = 0; i < 4; ++i) {
    sigaction(kEndingSignals[i], &handler, &previous[i]);
  }
  struct termios raw = k.saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  k.raw = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);

  int code = 27;
  unsigned char byte = 0;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 0) note_failure_text(kInputEnded);
  if (n < 0) note_failure("standard input", "read", errno, kStopsAsAfterEsc);
  if (n == 1) {
    code = byte;
    // Cursor and function keys send Esc and more; a character beyond ASCII
    // sends several bytes in UTF-8.  Either counts as a key without a
    // character code.
    if (byte == 27 || byte >= 0x80) {
      bool several = false;
      unsigned char rest[64];
      while (more_pending(byte == 27 ? 30 : 5)) {
        if (::read(STDIN_FILENO, rest, sizeof rest) <= 0) break;
        several = true;
      }
      if (several) code = 0;
    }
  }

  tcsetattr(STDIN_FILENO, TCSANOW, &k.saved);
  k.raw = 0;
  for (int i = 0; i < 4; ++i)
    sigaction(kEndingSignals[i], &previous[i], nullptr);
  return code;
}

}  // namespace

void console_write(const char* text, std::size_t length) {
  prepare_console();
  progress_erase();
  write_all(STDOUT_FILENO, text, length);
  progress_console_wrote(text, length);
}

void console_flush() {
  // Nothing of standard output is held back; the progress line goes before
  // a line on standard error, a key and the end of the process.
  progress_erase();
}

bool console_wants_utf8() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    for (const char* p = value; *p != '\0'; ++p) {
      if (strncasecmp(p, "UTF-8", 5) == 0 || strncasecmp(p, "UTF8", 4) == 0) {
        return true;
      }
    }
    return false;
  }
  return false;
}

namespace {

int read_one_key() {
  console_flush();
  if (fault_here(FaultKind::kKeyboard)) return 27;
  if (isatty(STDIN_FILENO) == 1) return read_terminal_key();
  unsigned char byte = 0;
  ssize_t n;
  do {
    n = ::read(STDIN_FILENO, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return byte;
  // No key will ever come: the run stops as Esc stops it, and says why.
  if (n == 0 || errno == EBADF) {
    note_failure_text(kInputEnded);
  } else {
    note_failure("standard input", "read", errno, kStopsAsAfterEsc);
  }
  return 27;
}

}  // namespace

int keyboard_read_char() {
  const int code = read_one_key();
  // The time the user took is no part of the rate.
  progress_after_wait();
  return code;
}

bool keyboard_is_terminal() { return isatty(STDIN_FILENO) == 1; }

void tone(unsigned hertz, unsigned milliseconds) {
  (void)hertz;  // a terminal bell has no pitch
  if (isatty(STDIN_FILENO) != 1) return;
  console_flush();
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  write_all(fd, "\a", 1);
  ::close(fd);
  struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace morvaxel::platform
