/*
 * Starts the process, then exits with the result of run_split.
 */
#include "platform/platform.h"
#include "run/run_split.h"

int main(int argc, char** argv) {
  morvaxel::platform::start_process();
  morvaxel::platform::exit_process(morvaxel::run_split(argc, argv));
}
