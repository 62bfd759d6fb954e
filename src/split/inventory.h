// The pass before splitting: every source is opened and sized, a missing one
// is asked about, and the total is shown.
#pragma once

#include "job/split_job.h"

namespace morvaxel {

// Sizes every source into `progress.total_size` and marks in
// `source_skipped` the missing ones the user chose to pass over; then shows
// the total.  A lone missing source, or a refused question, ends the run.
void inventory_sources(SplitJob& job);

// On a hard disk: stops the run with MSG_ERR_TOO_MANY_PIECES, before any
// piece is made, when the sizes already show that a set needs more than
// 999 pieces.  A source whose size is not known (a pipe, a device) counts
// with 0 bytes, and with /b the sizes give the fewest pieces the cuts can
// make, so the check stops only runs that could never finish; the split
// itself stops the others at their 1000th piece.
void check_piece_count(SplitJob& job);

}  // namespace morvaxel
