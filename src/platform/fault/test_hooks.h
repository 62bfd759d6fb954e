// Test-only hooks for harnesses that run the program many times in one
// process (the fuzz targets).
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
#pragma once

namespace morvaxel::platform {

#if defined(MORVAXEL_TEST_HOOKS)
struct TestHooks {
  void (*exit)(int status) = nullptr;
  void (*before_disk)() = nullptr;
};

void set_test_hooks(const TestHooks& hooks);
const TestHooks& test_hooks();

inline void before_disk() {
  if (test_hooks().before_disk != nullptr) test_hooks().before_disk();
}
#else
inline void before_disk() {}
#endif

}  // namespace morvaxel::platform
