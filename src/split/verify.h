// Reading every piece back from its medium after it is closed (/w): the
// bytes on the medium against the bytes the piece was written from.
#pragma once

#include <cstdint>

#include "job/split_job.h"

namespace morvaxel {

// Notes where the run stands as a piece is begun: the source, how much of
// it and of all sources is done, the piece number.
void note_piece_begun(SplitJob& job);

// Notes that the open source is begun (or taken up again) at its
// done-count.
void note_source_begun(SplitJob& job);

// Notes that `count` bytes of the open source went into the piece through
// the buffer; they are digested when the source cannot be read again.
void note_piece_bytes(SplitJob& job, const unsigned char* bytes,
                      std::uint32_t count);

// Notes that the piece holds what was written of the open source since the
// piece or the source began: called as either ends.
void note_span_end(SplitJob& job);

// True when the closed piece, read back from its medium (found again by its
// name, past the system's cache), holds exactly the bytes noted: the same
// size, and every byte equal to the source's byte read again from the
// piece's start offset (through the sources' handles, which /w keeps
// open).  A piece that cannot be opened or read back, or a source that
// cannot be read again, counts as not kept; what differed is noted for the
// report of a stop.
bool piece_reads_back(SplitJob& job);

// True when every source read since the piece began can be read again from
// there, so that the piece can be written once more.
bool piece_can_be_rewritten(const SplitJob& job);

}  // namespace morvaxel
