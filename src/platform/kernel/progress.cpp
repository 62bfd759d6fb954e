#include "platform/kernel/progress.h"

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace morvaxel::platform {
namespace {

// A stretch of work shorter than this shows no line; one shown is drawn
// again after as long.
constexpr std::int64_t kQuietMs = 1000;
constexpr std::int64_t kRedrawMs = 1000;
// The rate is told once it has been measured over this long.
constexpr std::int64_t kRateMs = 250;

struct Meter {
  int terminal = -1;  // standard error is a terminal: 1, not: 0, unknown: -1
  bool counting = false;
  bool shown = false;
  std::uint64_t total = 0;
  std::uint64_t base = 0;    // the bytes done, as the caller counts them
  std::uint64_t moving = 0;  // and those a copy moved since
  std::int64_t quiet_since = 0;
  std::int64_t next_draw = 0;
  std::int64_t rate_since = 0;
  std::uint64_t rate_base = 0;
  // Standard output is the same terminal: the line is then drawn after the
  // text standard output has left open on its last row, so that the text
  // stays on the screen, and `open_columns` counts that text's columns.
  bool one_screen = false;
  unsigned open_columns = 0;
};

Meter g_meter;

// Whether the line may be on the screen, for a signal that ends the run: it
// is set before the line is written and cleared after it is erased.  It
// holds how the line is erased: kAtRowStart, or kAfterText where it stands
// after standard output's open text (the cursor saved there before it).
constexpr sig_atomic_t kAtRowStart = 1;
constexpr sig_atomic_t kAfterText = 2;
volatile sig_atomic_t g_line_up = 0;

constexpr char kEraseAtRowStart[] = "\r\x1b[K";
constexpr char kEraseAfterText[] = "\0338\x1b[K";

// Ctrl-C and the other signals that end the run where no prompt waits
// (a prompt sets its own): the line is erased, and the run ends by the
// signal as it would without one.
void erase_and_reraise(int signal_number) {
  if (g_line_up != 0) {
    const int saved = errno;
    const bool after = g_line_up == kAfterText;
    if (::write(STDERR_FILENO, after ? kEraseAfterText : kEraseAtRowStart,
                after ? sizeof kEraseAfterText - 1
                      : sizeof kEraseAtRowStart - 1) < 0) {
      // Nothing more can be done on the way out.
    }
    g_line_up = 0;
    errno = saved;
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Set once, where standard error is a terminal, for each such signal that
// would end the process as it is; one ignored (a run under nohup) or
// handled by whoever started the run is left alone.
void arm_signals() {
  static bool armed = false;
  if (armed) return;
  armed = true;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) != 0 ||
        (before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction handler {};
    handler.sa_handler = erase_and_reraise;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    sigaction(signal_number, &handler, nullptr);
  }
}

void write_error(const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(STDERR_FILENO, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
}

std::int64_t now_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

unsigned terminal_width() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

void draw(Meter& m, std::int64_t now) {
  const std::uint64_t done = m.base + m.moving;
  double rate = 0;
  const std::int64_t span = now - m.rate_since;
  if (span >= kRateMs && done >= m.rate_base) {
    rate = static_cast<double>(done - m.rate_base) * 1000.0 /
           static_cast<double>(span);
  }
  const unsigned width = terminal_width();
  std::string line;
  if (m.one_screen && m.open_columns > 0) {
    // After the open text, two spaces apart and short of the last column,
    // so that it never wraps; the cursor is saved where the text ends and
    // taken back there to draw again or erase.  No room: no line.
    const unsigned taken = m.open_columns + 3;
    if (taken + 20 > width) {
      m.next_draw = now + kRedrawMs;
      return;
    }
    line = m.shown ? "\0338" : "\0337";
    line += "  ";
    line += progress_text(done, m.total, rate, width - taken + 1);
    g_line_up = kAfterText;
  } else {
    // Back to the row's start, the text, and the rest of the row cleared of
    // a longer text drawn before.
    line = "\r";
    line += progress_text(done, m.total, rate, width);
    g_line_up = kAtRowStart;
  }
  line += "\x1b[K";
  write_error(line.data(), line.size());
  m.shown = true;
  m.next_draw = now + kRedrawMs;
}

// The two descriptors are one terminal.
bool same_terminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return isatty(a) == 1 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
         S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

void tick(Meter& m) {
  const std::int64_t now = now_ms();
  if (now - m.quiet_since < kQuietMs || now < m.next_draw) return;
  draw(m, now);
}

void append(std::string& text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void append(std::string& text, const char* format, ...) {
  char part[96];
  va_list args;
  va_start(args, format);
  std::vsnprintf(part, sizeof part, format, args);
  va_end(args);
  text += part;
}

}  // namespace

void progress_begin(std::uint64_t total) {
  Meter& m = g_meter;
  if (m.terminal < 0) m.terminal = isatty(STDERR_FILENO) == 1 ? 1 : 0;
  if (m.terminal == 0) return;
  m.one_screen = same_terminal(STDOUT_FILENO, STDERR_FILENO);
  arm_signals();
  const std::int64_t now = now_ms();
  m.counting = true;
  m.total = total;
  m.base = 0;
  m.moving = 0;
  m.rate_since = now;
  m.rate_base = 0;
  m.quiet_since = now;
  m.next_draw = 0;
}

void progress_total(std::uint64_t total) { g_meter.total = total; }

void progress_at(std::uint64_t done) {
  Meter& m = g_meter;
  if (!m.counting) return;
  m.base = done;
  m.moving = 0;
  tick(m);
}

void progress_moved(std::uint64_t bytes) {
  Meter& m = g_meter;
  if (!m.counting) return;
  m.moving += bytes;
  tick(m);
}

bool progress_on() { return g_meter.counting; }

void progress_erase() {
  Meter& m = g_meter;
  if (!m.counting) return;
  if (m.shown) {
    if (g_line_up == kAfterText) {
      write_error(kEraseAfterText, sizeof kEraseAfterText - 1);
    } else {
      write_error(kEraseAtRowStart, sizeof kEraseAtRowStart - 1);
    }
    m.shown = false;
    g_line_up = 0;
  }
  m.quiet_since = now_ms();
  m.next_draw = 0;
}

void progress_console_wrote(const char* text, std::size_t length) {
  Meter& m = g_meter;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {
      m.open_columns = 0;
    } else if (c == '\b') {
      if (m.open_columns > 0) --m.open_columns;
    } else if (c == '\t') {
      m.open_columns = (m.open_columns / 8 + 1) * 8;
    } else if (c >= 0x20 && (c & 0xC0) != 0x80) {
      // A character beyond ASCII may be a wide one: two columns.
      m.open_columns += c < 0x80 ? 1 : 2;
    }
  }
}

void progress_after_wait() {
  Meter& m = g_meter;
  if (!m.counting) return;
  const std::int64_t now = now_ms();
  m.rate_since = now;
  m.rate_base = m.base + m.moving;
  m.quiet_since = now;
  m.next_draw = 0;
}

std::string progress_text(std::uint64_t done, std::uint64_t total,
                          double bytes_per_second, unsigned width) {
  std::string text = "morvaxel: ";
  const bool known = total != 0 && done <= total;
  if (known) {
    append(text, "%" PRIu64 " of %" PRIu64 " bytes, %.2f%%", done, total,
           static_cast<double>(done) / static_cast<double>(total) * 100.0);
  } else {
    append(text, "%" PRIu64 " bytes", done);
  }
  if (bytes_per_second > 0) {
    const double r = bytes_per_second;
    if (r < 1e3) {
      append(text, ", %.0f B/s", r);
    } else if (r < 1e6) {
      append(text, ", %.1f kB/s", r / 1e3);
    } else if (r < 1e9) {
      append(text, ", %.1f MB/s", r / 1e6);
    } else {
      append(text, ", %.1f GB/s", r / 1e9);
    }
    if (known) {
      const double rest = static_cast<double>(total - done) / r + 0.5;
      const auto seconds = static_cast<std::uint64_t>(rest);
      const std::uint64_t hours = seconds / 3600;
      const auto minutes = static_cast<unsigned>(seconds / 60 % 60);
      const auto secs = static_cast<unsigned>(seconds % 60);
      if (hours > 0) {
        append(text, ", %" PRIu64 ":%02u:%02u left", hours, minutes, secs);
      } else {
        append(text, ", %u:%02u left", minutes, secs);
      }
    }
  }
  if (width > 1 && text.size() > width - 1) text.resize(width - 1);
  return text;
}

}  // namespace morvaxel::platform
