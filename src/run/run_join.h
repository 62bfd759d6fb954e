// The join (/j): reads a join's command line, finds the set and joins it.
#pragma once

namespace morvaxel {

// True when one of the switches of the command line is /j.
bool asks_for_join(int argc, char** argv);

// Runs the join that the command line asks for.  Returns 0 after a
// complete join; every stop ends the process with status 255 instead.  The
// words in `argv` are upper-cased in place.
int run_join(int argc, char** argv);

}  // namespace morvaxel
