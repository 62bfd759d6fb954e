// Recovery pieces (/p:N): as each piece streams past, its bytes are added
// into the parity of its group (docs/recovery-format.txt); when the set is
// finished, its recovery pieces NAME.R01 ... are written with the geometry
// that lets a join repair the set without its list: on a hard disk beside
// the pieces, on diskettes each on a diskette of its own after the set's
// last piece and its list.  The parity of every group of the set is held in
// memory until then; parity that would not fit in kParityMemoryLimit is
// kept in unnamed files instead: on a hard disk in the target folder, where
// they then become the recovery pieces; on diskettes in the folder the
// drive is kept in (its own, or that of its images), from which the
// recovery pieces are copied.  A diskette drive of a device lies in no
// folder, and keeps all its parity in memory; past kParityMemoryNote the
// run says so on standard error.
//
// Every operation here does nothing in a run without /p.
#pragma once

#include <cstdint>

#include "job/split_job.h"

namespace morvaxel {

// The most parity a run keeps in memory (a set cut at line ends, or
// diskettes of other sizes, may make more than the first foretold).
constexpr std::uint64_t kParityMemoryLimit = 24u << 20;

// Parity held in memory past this (on a drive of a device, which keeps no
// files) is said on standard error.
constexpr std::uint64_t kParityMemoryNote = 64u << 20;

// Before the first piece: the code's tables, and on a hard disk whether the
// parity goes into files.
void begin_recovery_pieces(SplitJob& job);

// How many threads share the parity beside the copy: 0 without /p.
int parity_threads(const SplitJob& job);

// Piece `job.piece_number` is about to be made (again, after a failed
// read-back: its earlier bytes are taken out of the parity).
void recovery_piece_begun(SplitJob& job);

// On a hard disk, before the set's first piece: a source that one of the
// set's recovery pieces would be written over stops the run, as does a
// link, folder, FIFO or device at such a name, which the create refuses.
void refuse_sources_at_recovery_names(SplitJob& job);

// `count` bytes went into the open piece at `job.piece_bytes`.
void recovery_bytes(SplitJob& job, const unsigned char* bytes,
                    std::uint32_t count);

// The open piece is closed whole on its medium.
void recovery_piece_closed(SplitJob& job);

// A write stop: where the parity of the set in hand is kept in files in a
// folder whose file system is full, the noted failure says so, and how much
// room the parity takes (a diskette that had room is not to blame).
void note_parity_room(SplitJob& job);

// The set in hand is finished and its list written: its recovery pieces
// are written, whole on the medium before this returns.
void write_recovery_pieces(SplitJob& job);

}  // namespace morvaxel
