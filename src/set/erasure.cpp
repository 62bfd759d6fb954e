#include "set/erasure.h"

#include <isa-l/erasure_code.h>

#include <new>
#include <vector>

namespace morvaxel {
namespace {

// The coefficient of data piece `column` in recovery row `row`.
unsigned char coefficient(int width, int row, int column) {
  return gf_inv(static_cast<unsigned char>((width + row) ^ column));
}

}  // namespace

bool begin_parity_coder(ParityCoder& coder, int n) {
  coder.n = n;
  coder.width = group_width(n);
  std::vector<unsigned char> matrix(static_cast<std::size_t>(n) * coder.width);
  for (int r = 0; r < n; ++r) {
    for (int j = 0; j < coder.width; ++j) {
      matrix[static_cast<std::size_t>(r) * coder.width + j] =
          coefficient(coder.width, r, j);
    }
  }
  coder.tables.reset(
      new (std::nothrow) unsigned char[32u * static_cast<unsigned>(n) *
                                       static_cast<unsigned>(coder.width)]);
  if (!coder.tables) return false;
  ec_init_tables(coder.width, n, matrix.data(), coder.tables.get());
  return true;
}

void add_to_parity(const ParityCoder& coder, int column,
                   const unsigned char* bytes, std::uint32_t count,
                   unsigned char* const* parity) {
  if (count == 0) return;
  ec_encode_data_update(static_cast<int>(count), coder.width, coder.n, column,
                        coder.tables.get(), const_cast<unsigned char*>(bytes),
                        const_cast<unsigned char**>(parity));
}

bool plan_rebuild(int n, int k, const bool* data_lost, const bool* parity_ok,
                  RebuildPlan& plan) {
  const int width = group_width(n);
  plan.k = k;
  plan.lost_count = 0;
  int used = 0;
  for (int j = 0; j < k; ++j) {
    if (data_lost[j]) {
      if (plan.lost_count == kMaxRecoveryPieces) return false;
      plan.lost[plan.lost_count++] = j;
    } else {
      plan.rows[used++] = j;
    }
  }
  for (int r = 0; r < n && used < k; ++r) {
    if (parity_ok[r]) plan.rows[used++] = k + r;
  }
  if (used < k) return false;
  if (plan.lost_count == 0) return true;

  // The k-by-k matrix that gives the surviving rows from the data pieces;
  // its inverse gives the data pieces from the surviving rows.
  const auto size = static_cast<std::size_t>(k);
  std::vector<unsigned char> forward(size * size, 0);
  std::vector<unsigned char> inverse(size * size, 0);
  for (int i = 0; i < k; ++i) {
    const int row = plan.rows[i];
    for (int j = 0; j < k; ++j) {
      forward[i * size + j] =
          row < k ? (row == j ? 1 : 0) : coefficient(width, row - k, j);
    }
  }
  if (gf_invert_matrix(forward.data(), inverse.data(), k) != 0) return false;
  std::vector<unsigned char> wanted(size * plan.lost_count);
  for (int e = 0; e < plan.lost_count; ++e) {
    for (int j = 0; j < k; ++j) {
      wanted[e * size + j] = inverse[plan.lost[e] * size + j];
    }
  }
  plan.tables.reset(
      new (std::nothrow) unsigned char[32u * size * plan.lost_count]);
  if (!plan.tables) return false;
  ec_init_tables(k, plan.lost_count, wanted.data(), plan.tables.get());
  return true;
}

void rebuild(const RebuildPlan& plan, std::uint32_t count,
             unsigned char* const* survivors, unsigned char* const* lost) {
  if (count == 0 || plan.lost_count == 0) return;
  ec_encode_data(static_cast<int>(count), plan.k, plan.lost_count,
                 plan.tables.get(), const_cast<unsigned char**>(survivors),
                 const_cast<unsigned char**>(lost));
}

void rebuild_add(const RebuildPlan& plan, int index, std::uint32_t count,
                 const unsigned char* bytes, unsigned char* const* lost) {
  if (count == 0 || plan.lost_count == 0) return;
  ec_encode_data_update(static_cast<int>(count), plan.k, plan.lost_count, index,
                        plan.tables.get(), const_cast<unsigned char*>(bytes),
                        const_cast<unsigned char**>(lost));
}

}  // namespace morvaxel
