// The parity rows of recovery pieces (/p) kept in memory, and their
// digests.
#pragma once

#include <cstdint>

#include "base/sha256.h"

namespace morvaxel {

struct ParityRow {
  unsigned char* bytes = nullptr;
  std::uint64_t size = 0;

  ParityRow() = default;
  ParityRow(const ParityRow&) = delete;
  ParityRow& operator=(const ParityRow&) = delete;
  ParityRow(ParityRow&& other) noexcept;
  ParityRow& operator=(ParityRow&& other) noexcept;
  ~ParityRow();
};

// Makes `row` at least `length` long, its bytes kept and the new ones zero.
// False when memory runs out (the row stays as it was).
bool grow_row(ParityRow& row, std::uint64_t length);

// Ends `row` at `length` bytes (no more than it has).
void cut_row(ParityRow& row, std::uint64_t length);

// Gives the row's memory back.
void free_row(ParityRow& row);

// The SHA-256 of each of `count` rows, all of each, worked on threads of
// their own where the machine gives them (one after the other here where
// not).
void digest_rows(const ParityRow* const* rows, int count, Sha256Hex* digests);

}  // namespace morvaxel
