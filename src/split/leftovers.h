// What an earlier set of the same name leaves beside a set split on a hard
// disk: pieces numbered past its last one, which a join without a list
// (or cat) would take in, and, for a set without a list, that set's list,
// by which a join would check this set and call it bad.  Each is named on
// standard error once the set is whole (a list on a diskette, once that
// diskette is taken); standard output stays as it is.
//
// Recovery pieces of an earlier set of the same name go before this set
// is written: a join takes them for this set's, finds this set's pieces
// unlike the ones they were made from, and rebuilds the earlier set's.
#pragma once

#include "job/split_job.h"

namespace morvaxel {

// The set in hand is finished: its last piece is `job.piece_path`.  On a
// hard disk, names on standard error the pieces of its name past that one
// and, without /m, a list of its name beside its pieces.
void note_leftovers(SplitJob& job);

// The diskette for the piece `job.piece_path` is taken, and erased if it
// was to be.  Without /m, names on standard error a list of the piece's
// set name that it holds: this run writes none, so it is an earlier set's.
void note_earlier_list_on_diskette(SplitJob& job);

// Removes the recovery pieces of the set of `path` (BASE.R01 ... in any
// case) that stand where `path` is about to be written: on a hard disk,
// in the folder, before the set's first piece; on a diskette, on each one
// taken for a file of the set, before that file.  This run has written
// none of them there (a diskette holding a file of this run is never
// taken again).  Only regular files go; a link, a folder, a FIFO or a
// source at such a name stays, said on standard error (a join reads none
// of them).  Each removal is said on standard error.  A read-only one
// stops the run, as does a failed removal (those removed before it are
// said first).  True when one, or a list, was removed.
bool remove_earlier_recovery_pieces(SplitJob& job, const PathText& path);

// Stops the run, as remove_earlier_recovery_pieces would, at a read-only
// recovery piece of an earlier set where `path` is about to be made: on a
// hard disk before the set's first piece is created, so that a run that
// refuses to go on has emptied none of the earlier set's.
void refuse_read_only_recovery_pieces(SplitJob& job, const PathText& path);

}  // namespace morvaxel
