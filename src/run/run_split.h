// The program: reads the command line, settles the options, shows the
// summary, sizes the sources and splits them.
#pragma once

namespace morvaxel {

// Runs the whole job.  Returns 0 after a complete run; every stop ends the
// process with status 255 instead of returning.  The words in `argv` are
// upper-cased in place.
int run_split(int argc, char** argv);

}  // namespace morvaxel
