// The recovery pieces' code (docs/recovery-format.txt, section 3): parity
// grown piece by piece as the bytes stream past, and the rebuilding of
// lost pieces from any k surviving files of a group.  The field arithmetic
// and its vector forms are the erasure-code library's.
#pragma once

#include <cstdint>
#include <memory>

#include "set/recovery_format.h"

namespace morvaxel {

// The tables that add a data piece's bytes into the N parity rows.
struct ParityCoder {
  int n = 0;
  int width = 0;  // 255 - n
  std::unique_ptr<unsigned char[]> tables;
};

// Builds the tables for /p:`n`.  False when memory runs out.
bool begin_parity_coder(ParityCoder& coder, int n);

// Adds `count` bytes of the group's data piece `column` (0 to width-1),
// taken at one position in that piece, into `parity`: n pointers, each at
// the same position of its row.
void add_to_parity(const ParityCoder& coder, int column,
                   const unsigned char* bytes, std::uint32_t count,
                   unsigned char* const* parity);

// How the lost data pieces of a group are rebuilt where one pattern of
// losses holds: which k rows survive (0 to k-1 the data pieces, k + r
// recovery piece r) and the tables that turn them into the lost pieces.
struct RebuildPlan {
  int k = 0;
  int lost_count = 0;
  int lost[kMaxRecoveryPieces] = {};  // the lost data pieces' columns
  int rows[kCodeWordPieces] = {};     // the k surviving rows, in order
  std::unique_ptr<unsigned char[]> tables;
};

// Plans the rebuilding of the `k` data pieces of a group coded with
// /p:`n`, where `data_lost[j]` says that piece j is lost and
// `parity_ok[r]` that recovery piece r may be used.  False when more data
// pieces are lost than usable recovery pieces (or memory runs out).
bool plan_rebuild(int n, int k, const bool* data_lost, const bool* parity_ok,
                  RebuildPlan& plan);

// Rebuilds `count` bytes at one position: `survivors` holds, for each of
// the plan's rows in order, that row's bytes at the position; `lost`
// receives, for each lost piece in order, its bytes there.
void rebuild(const RebuildPlan& plan, std::uint32_t count,
             unsigned char* const* survivors, unsigned char* const* lost);

// Adds `count` bytes of the plan's surviving row `index` (in the plan's
// order), taken at one position, into `lost`: for each lost piece in
// order, its bytes at that position, zeros before the first row is added.
// Once every row is added they hold what rebuild gives.
void rebuild_add(const RebuildPlan& plan, int index, std::uint32_t count,
                 const unsigned char* bytes, unsigned char* const* lost);

}  // namespace morvaxel
