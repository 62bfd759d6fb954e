// The layout of a recovery piece (NAME.R01 ...): parity bytes, then the
// geometry block that lets a join check and repair a set without its
// checksum list, then a trailer of fixed size.  docs/recovery-format.txt
// says every field; this file is that text in code, both sides of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bounded_text.h"
#include "base/sha256.h"
#include "job/split_job.h"
#include "set/set_names.h"

namespace morvaxel {

constexpr int kMaxRecoveryPieces = 32;  // N of /p:N
constexpr int kCodeWordPieces = 255;    // data and recovery pieces of a group
constexpr std::size_t kRecoveryTrailerBytes = 48;
constexpr std::size_t kRecoveryNameWidth = 256;  // 255 bytes and terminator
// A diskette's volume label: 0 to 11 bytes and terminator.
constexpr std::size_t kGeometryLabelWidth = 12;

// The data pieces of a full group with N recovery pieces.
constexpr int group_width(int n) { return kCodeWordPieces - n; }

// The longest geometry block and trailer together: a full group of 254
// pieces, each with a label of 11 bytes, four sources, every name at 255
// bytes.
constexpr std::size_t kRecoveryTailMax =
    kRecoveryTrailerBytes + 91 + 255 + 4 * (42 + 255) +
    static_cast<std::size_t>(kCodeWordPieces - 1) * (40 + 1 + 11);
// What every data diskette of a set with /p leaves free beyond /r:, so
// that a recovery piece (a data piece's length and its tail) fits on a
// diskette of the same size.
constexpr std::uint32_t kRecoveryDisketteReserve = 16384;
static_assert(kRecoveryTailMax <= kRecoveryDisketteReserve);

struct GeometrySource {
  std::uint64_t size = 0;
  Sha256Hex digest = {};
  BoundedText<kRecoveryNameWidth> name;
};

struct GeometryPiece {
  std::uint64_t size = 0;
  Sha256Hex digest = {};
  // The volume label of the diskette the piece was written on; empty for
  // none (a diskette without a label, a hard disk, a geometry of version 1).
  BoundedText<kGeometryLabelWidth> label;
};

// The version of a block written before its set was finished (on a drive
// of a device, whose parity is not held until the set's end): the set's
// own fields are not known then, and are left out.
constexpr int kEarlyGeometryVersion = 3;

struct RecoveryGeometry {
  // Of the block read; a block is written as version 2, or as
  // kEarlyGeometryVersion when so set (its counts, list digest and
  // sources then 0).
  int version = 0;
  int n = 0;      // recovery pieces per group
  int row = 0;    // this piece's row in its group, 0 to n-1
  int group = 0;  // from 0
  int group_count = 0;
  int piece_count = 0;              // data pieces in the set
  int first_piece = 0;              // number of the group's first data piece
  int k = 0;                        // data pieces in the group
  std::uint64_t parity_length = 0;  // the group's longest data piece
  Sha256Hex list_digest = {};
  Sha256Hex parity_digest = {};
  BoundedText<kRecoveryNameWidth> base;
  int source_count = 0;
  GeometrySource sources[kMaxSources];
  GeometryPiece pieces[kCodeWordPieces - 1];
};

// The number of groups a set of `pieces` data pieces has with /p:`n`.
int group_count_of(int pieces, int n);

// The geometry block and the trailer, as they end a recovery piece.
std::string encode_recovery_tail(const RecoveryGeometry& geometry);

// Reads the tail of a recovery piece of `file_size` bytes (a geometry of
// version 1, without labels, 2, or kEarlyGeometryVersion): `tail` holds its
// last bytes (all of them when the file is shorter than kRecoveryTailMax).
// False, with `reason`, for anything not in the form or whose fields do not
// agree; `geometry` is then not to be used.  The parity's own digest is
// not checked here: that needs the parity bytes.
bool decode_recovery_tail(const unsigned char* tail, std::size_t tail_size,
                          std::uint64_t file_size, RecoveryGeometry& geometry,
                          const char*& reason);

// Whether the last kRecoveryTrailerBytes bytes of a file, at `trailer`,
// begin as a recovery piece's trailer does.  Says only that the file was
// made as a recovery piece, not that its tail is whole.
bool looks_like_recovery_trailer(const unsigned char* trailer);

// Raw digest bytes and their 64 hexadecimal digits, both ways.
void digest_bytes(const Sha256Hex& hex, unsigned char out[32]);
void digest_hex(const unsigned char bytes[32], Sha256Hex& out);

}  // namespace morvaxel
