// Copying the sources, chunk by chunk, into numbered piece files.
#pragma once

#include <cstdint>

#include "run/split_job.h"

namespace morvaxel {

// Size of an open file; 0 when the query fails.
std::uint64_t file_size(FileHandle handle);

// Splits every source that was not passed over into pieces: on a hard disk
// of `piece_size` bytes each, on a floppy one piece per diskette.  Returns
// when all sources are done; without /n the last piece is then still open.
void split_sources(SplitJob& job);

// Closes the source and the piece still open at the end of the run.  A piece
// that cannot be closed stops the run with MSG_ERR_WRITE.
void finish_pieces(SplitJob& job);

// Starts the next piece: numbers and names it, prepares the diskette or
// announces the file, and creates it.
void begin_piece(SplitJob& job);

// Cuts a full chunk that ends a piece back to before its last line end and
// gives the rest back to the source.  A chunk without a line end, one that
// ends with CR or LF, a cut that would leave the piece empty, and a chunk of
// a source that cannot move back (a FIFO) are written whole.
void line_end_cut(SplitJob& job);

// On a hard disk: lowers `*request` to the room left in a piece that holds
// `piece_bytes` of `piece_size` bytes, and returns true (this chunk ends the
// piece), when the request would not fit.  A request that fits exactly
// leaves the piece open.
bool limit_to_piece(std::uint32_t piece_bytes, std::uint32_t piece_size,
                    std::uint16_t* request);

// Where the cut of a full chunk of `count` bytes falls: the number of bytes
// the piece keeps.  `count` when no cut is made.
std::uint32_t line_end_position(const unsigned char* bytes,
                                std::uint32_t count);

}  // namespace morvaxel
