#include "set/erasure.h"

#include <isa-l/erasure_code.h>

#include <new>
#include <vector>

namespace morvaxel {
namespace {

// The product of `a` and `b` in the library's field (x^8 + x^4 + x^3 + x^2
// + 1).  The library's own gf_mul is not called: libcrypto's static archive,
// linked for SHA-256, holds a function of that name for another field.
unsigned char field_product(unsigned char a, unsigned char b) {
  unsigned char product = 0;
  while (b != 0) {
    if ((b & 1) != 0) product ^= a;
    b = static_cast<unsigned char>(b >> 1);
    a = static_cast<unsigned char>((a << 1) ^ ((a & 0x80) != 0 ? 0x1d : 0));
  }
  return product;
}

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

  // The rows of the inverse of the k-by-k matrix that gives the surviving
  // rows from the data pieces, for the lost pieces only.  A surviving data
  // piece is its own row, so only the e-by-e matrix `lost_in` of the lost
  // pieces' coefficients in the e recovery rows used is inverted: the lost
  // pieces are that inverse applied to the recovery rows less what the
  // surviving data pieces add to them.
  const int e = plan.lost_count;
  const auto size = static_cast<std::size_t>(k);
  const auto es = static_cast<std::size_t>(e);
  std::vector<int> parity;  // the recovery rows used, by their place in rows
  for (int i = 0; i < k; ++i) {
    if (plan.rows[i] >= k) parity.push_back(i);
  }
  std::vector<unsigned char> lost_in(es * es, 0);
  std::vector<unsigned char> inverse(es * es, 0);
  for (int p = 0; p < e; ++p) {
    for (int l = 0; l < e; ++l) {
      lost_in[p * es + l] =
          coefficient(width, plan.rows[parity[p]] - k, plan.lost[l]);
    }
  }
  if (gf_invert_matrix(lost_in.data(), inverse.data(), e) != 0) return false;
  std::vector<unsigned char> wanted(size * es, 0);
  for (int l = 0; l < e; ++l) {
    for (int i = 0; i < k; ++i) {
      const int row = plan.rows[i];
      unsigned char c = 0;
      for (int p = 0; p < e; ++p) {
        const unsigned char m = inverse[l * es + p];
        if (row >= k) {
          if (i == parity[p]) c = m;
        } else {
          c ^= field_product(m,
                             coefficient(width, plan.rows[parity[p]] - k, row));
        }
      }
      wanted[l * size + i] = c;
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
