// Ending the process: what was written reaches the console and the media
// first.
#include <cstdlib>

#include "platform/fault.h"
#include "platform/operations.h"
#include "platform/platform.h"
#include "platform/terminal.h"
#include "platform/test_hooks.h"

namespace morvaxel::platform {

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
