// Starting the process with its standard descriptors in place, letting
// other processes run while it waits, and ending it: what was written
// reaches the console and the media first.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/console/terminal.h"
#include "platform/fault/fault.h"
#include "platform/fault/test_hooks.h"
#include "platform/files/open_files.h"
#include "platform/platform.h"

namespace morvaxel::platform {

void start_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and every lower one is open.
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    if (opened >= 0) {
      ::dup2(opened, fd);
      ::close(opened);
      if (fcntl(fd, F_GETFD) != -1) continue;
    }
    // Without /dev/null a file opened later could take the number: nothing
    // is opened, written or read.
    const char line[] =
        "morvaxel: /dev/null: open: cannot fill a closed "
        "standard descriptor\n";
    if (fd != 2) write_all(2, line, sizeof line - 1);
    std::_Exit(255);
  }
  // A write past the file-size limit (ulimit -f) fails with EFBIG and is
  // reported as any failed write, instead of ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
}

void yield() { sched_yield(); }

void keep_signals_away() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

void exit_process(int status) {
  console_flush();
  close_everything();
  fault_report();
#if defined(MORVAXEL_TEST_HOOKS)
  // A harness that runs many runs in one process leaves this one here.
  if (test_hooks().exit != nullptr) test_hooks().exit(status);
#endif
  std::exit(status);
}

}  // namespace morvaxel::platform
