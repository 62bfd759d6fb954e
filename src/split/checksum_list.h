// Checksum lists (/m): each set that is finished whole gets a list of the
// SHA-256 digests of its pieces and of its sources, BASE.SUM beside the
// pieces (on a diskette, after the set's last piece, or on one more
// diskette of its own when it does not fit there).
//
// The list's form, its writer and its reader are in
// set/checksum_list_format.h; this side hashes what the split writes and
// puts the list on the medium.
//
// Every operation here does nothing in a run without /m.
#pragma once

#include <cstdint>

#include "job/split_job.h"

namespace morvaxel {

// Before the first piece: takes each source's name as it stands on its
// medium and refuses (MSG_ERR_BAD_OPTION) a name that a list cannot carry:
// a control character, a byte that is not UTF-8 or a backslash in it, or
// two sources of one name.
void begin_checksum_lists(SplitJob& job);

// True when the bytes of the open source must pass through the buffer to
// be hashed: with /m, every source's.
bool bytes_are_hashed(const SplitJob& job);

// The piece `job.piece_path` is about to be created.  Before a set's first
// piece on a folder drive, and before every piece on a diskette, the list's
// name is made free on that medium: what a piece there would be refused
// over (a source, a link, a FIFO, a device) stops the run, and a list left
// by an earlier run is removed, so that the set has no list until it is
// whole.
void list_piece_begun(SplitJob& job);

// The open source is begun; `resumed` when it is taken up again where the
// open piece began (the piece is written again).
void list_source_begun(SplitJob& job, bool resumed);

// `count` bytes of the open source went into the open piece.
void list_bytes(SplitJob& job, const unsigned char* bytes, std::uint32_t count);

// The open piece is closed whole on its medium.
void list_piece_closed(SplitJob& job);

// Every byte of the open source is in the set.
void list_source_ended(SplitJob& job);

// Creates `path` as a piece would be created: over no source, through no
// link, as nothing but a regular file.  A refusal stops the run; kDiskFull
// (no directory entry free on a diskette) is returned.
int create_like_piece(SplitJob& job, const PathText& path, FileHandle* file);

// The set in hand is finished (its last piece closed, and read back with
// /w): writes its list.  Nothing when no piece of a set was begun since the
// last list.
void write_checksum_list(SplitJob& job);

}  // namespace morvaxel
