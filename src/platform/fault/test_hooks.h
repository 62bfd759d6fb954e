// Test-only hooks for harnesses that run the program many times in one
// process (the fuzz targets, and the tests that run the code in their own
// process: tests/support/in_process).
//
// Built only with MORVAXEL_TEST_HOOKS; in a normal build before_disk() is an
// empty inline function and exit_process ends the process as always.
//
//   * exit: exit_process calls it, after the console was flushed and every
//     file closed, instead of ending the process.  It must not return (a
//     harness leaves the run by throwing its own exception type); when it
//     does return, the process ends as usual.
//   * before_disk: called at the start of every operation that opens a file
//     or looks at a medium (open, create, search, delete, directory removal,
//     capacity, label, diskette change), before anything is touched, so that
//     a harness can stop a run right there.
//
// forget_drives() puts the drive table back as a new process finds it, so
// that the next run reads MORVAXEL_DRIVE_X and the working folder again:
// every image unmounted, every folder held for a series or for pieces let
// go, no target drive named.  A harness calls it between runs, never
// during one.
#pragma once

namespace morvaxel::platform {

#if defined(MORVAXEL_TEST_HOOKS)
struct TestHooks {
  void (*exit)(int status) = nullptr;
  void (*before_disk)() = nullptr;
};

void set_test_hooks(const TestHooks& hooks);
const TestHooks& test_hooks();

void forget_drives();

inline void before_disk() {
  if (test_hooks().before_disk != nullptr) test_hooks().before_disk();
}
#else
inline void before_disk() {}
#endif

}  // namespace morvaxel::platform
