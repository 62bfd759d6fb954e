// Making the diskette in the drive ready for the next piece.
#pragma once

#include "job/split_job.h"

namespace morvaxel {

// Shows the progress prompt and waits for the next diskette, measures it,
// erases it when the options or the user's answers say so, reports its free
// bytes and applies the label mode.  On return `capacity.free_bytes` is what
// may be written (the reserve taken off) and `media_error` is 0; every
// failure and refusal ends the run instead.
//
// A diskette that still holds a file this run put on one (see
// remember_written_file) is never erased or written: the prompt comes
// again, and standard error says which file it holds.
void prepare_diskette(SplitJob& job);

// With /w, for a diskette whose file did not read back and was taken off:
// puts back the label it had before prepare_diskette labelled it, and the
// label options as they stood then, so that the next diskette gets the
// label this one got (a label given once goes with the first piece).  0
// when nothing was to be put back; else the platform's code, noted.
int give_label_back(SplitJob& job);

// With /w, once the diskette keeps its file: its label stays.
void keep_label(SplitJob& job);

// Notes that the file `path` is whole on the diskette in the drive, so that
// this diskette is known again at a later prompt of the run.
void remember_written_file(SplitJob& job, const PathText& path);

}  // namespace morvaxel
