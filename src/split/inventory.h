// The pass before splitting: every source is opened and sized, a missing one
// is asked about, and the total is shown.
#pragma once

#include "job/split_job.h"

namespace morvaxel {

// Sizes every source into `progress.total_size` and marks in
// `source_skipped` the missing ones the user chose to pass over; then shows
// the total.  A lone missing source, or a refused question, ends the run.
void inventory_sources(SplitJob& job);

}  // namespace morvaxel
