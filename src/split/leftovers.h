// What an earlier set of the same name leaves beside a set split on a hard
// disk: pieces numbered past its last one, which a join without a list
// (or cat) would take in, and, for a set without a list, that set's list,
// by which a join would check this set and call it bad.  Each is named on
// standard error once the set is whole; standard output stays as it is.
#pragma once

#include "job/split_job.h"

namespace morvaxel {

// The set in hand is finished: its last piece is `job.piece_path`.  On a
// hard disk, names on standard error the pieces of its name past that one
// and, without /m, a list of its name beside its pieces.
void note_leftovers(SplitJob& job);

}  // namespace morvaxel
