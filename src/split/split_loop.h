// Copying the sources, chunk by chunk, into numbered piece files.
#pragma once

#include <cstdint>

#include "job/split_job.h"

namespace morvaxel {

// Size of an open file; 0 when the query fails.
std::uint64_t file_size(FileHandle handle);

// Splits every source that was not passed over into pieces: on a hard disk
// of `piece_size` bytes each, on a floppy one piece per diskette.  Returns
// when all sources are done and the last piece is closed (and, with /w,
// read back).
void split_sources(SplitJob& job);

// Closes the sources still open at the end of the run (and a piece, should
// one still be open: one that cannot be closed stops the run with
// MSG_ERR_WRITE), then writes everything back to the target's medium.
void finish_pieces(SplitJob& job);

// Starts the next piece: numbers and names it, prepares the diskette or
// announces the file, and creates it.
void begin_piece(SplitJob& job);

// The chunks that the rules make of the rest of the open piece from the
// counts they keep: `full_chunks` reads of `chunk` bytes that the room holds
// whole, then one read of `last` bytes that the room limits and that ends
// the piece.
struct ChunkRun {
  std::uint32_t chunk = 0;
  std::uint32_t full_chunks = 0;
  std::uint32_t last = 0;
};
ChunkRun plan_chunks(const SplitJob& job);

// Sets the counts as the chunks of `run` leave them when `moved` bytes came
// from the source: the whole chunks, and the last one too when `with_last`
// (fewer bytes than that: the source ended in the chunk where they stop).
void settle_chunks(SplitJob& job, const ChunkRun& run, std::uint64_t moved,
                   bool with_last);

// Cuts a full chunk (`bytes`, as read) that ends a piece back to before its
// last line end and gives the rest back to the source.  A chunk without a line
// end, one that ends with CR or LF, a cut that would leave the piece empty, and
// a chunk of a source that cannot move back (a FIFO) are written whole.
void line_end_cut(SplitJob& job, const unsigned char* bytes);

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
