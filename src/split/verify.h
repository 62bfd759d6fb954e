// Reading every piece back from its medium after it is closed (/w): the
// bytes on the medium against the bytes the piece was written from.
//
// The split loop calls every step here whether /w is on or not; without /w
// each one does nothing (and settle_piece keeps every piece), so that the
// loop itself holds no branch on /w.  Its one seam is settle_piece, the
// second half of closing a piece: the read-back, and the retry of a piece
// that did not read back.
#pragma once

#include <cstdint>
#include <string_view>

#include "job/split_job.h"

namespace morvaxel {

// Finds out, before the split, which sources can be read again (a pipe
// cannot): their pieces are read back against them, the others against a
// digest of what passed.
void prepare_read_back(SplitJob& job);

// True when the bytes of the open source must pass through the buffer, one
// chunk at a time, to be digested: a source that cannot be read again.
bool bytes_are_digested(const SplitJob& job);

// True when a source stays open past its end, to the end of the run: its
// pieces are read back against it, and may be written from it again.
bool sources_stay_open(const SplitJob& job);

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

// Notes, as the open source ends, that the piece still open holds what was
// written of it since the piece or the source began.
void note_source_ended(SplitJob& job);

// The second half of closing a piece, once it is closed on its medium: true
// when the piece is kept.  With /w the piece is read back from its medium
// (found again by its name, past the system's cache) and kept when it holds
// exactly the bytes noted: the same size, and every byte equal to the
// source's byte read again from the piece's start offset (through the
// sources' handles, which /w keeps open) or to the digest of a source that
// cannot be read again.  A piece that is not kept is reported; on a hard
// disk, or when a source since the piece began cannot be read again, the
// run stops; on a diskette the split is set back to where the piece began,
// so that the same piece goes onto the next diskette, and the result is
// false.
bool settle_piece(SplitJob& job);

// The same for the checksum list closed at `path` with `text`: true when
// it is kept.  With /w it is read back and kept when it holds exactly
// `text`.  One that is not kept is reported; on a hard disk it is deleted
// and the run stops; on a diskette it is taken off (deleted, and the
// diskette's label put back when the diskette was prepared for it), the
// next diskette is asked for as for a piece written again, and the result
// is false.
bool settle_list(SplitJob& job, const PathText& path, std::string_view text);

}  // namespace morvaxel
