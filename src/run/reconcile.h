// Settling the options against the target: the kind of target, the target
// folder, the default piece size, the switches that do not apply, the label
// check and the first set's piece path.
#pragma once

#include "job/split_job.h"

namespace morvaxel {

// Runs every check once, in order; warnings are queued, conflicts end the
// run.
void reconcile_options(SplitJob& job);

// The current directory of the current drive into `out`, without drive and
// leading backslash; empty at the root.  The platform's result code.
int current_directory(BoundedText<kPathWidth>& out);

}  // namespace morvaxel
