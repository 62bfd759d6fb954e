// Making the diskette in the drive ready for the next piece.
#pragma once

#include "job/split_job.h"

namespace morvaxel {

// Shows the progress prompt and waits for the next diskette, measures it,
// erases it when the options or the user's answers say so, reports its free
// bytes and applies the label mode.  On return `capacity.free_bytes` is what
// may be written (the reserve taken off) and `media_error` is 0; every
// failure and refusal ends the run instead.
void prepare_diskette(SplitJob& job);

}  // namespace morvaxel
