#include "split/parity_rows.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace morvaxel {

ParityRow::ParityRow(ParityRow&& other) noexcept
    : bytes(other.bytes), size(other.size) {
  other.bytes = nullptr;
  other.size = 0;
}

ParityRow& ParityRow::operator=(ParityRow&& other) noexcept {
  if (this != &other) {
    std::free(bytes);
    bytes = other.bytes;
    size = other.size;
    other.bytes = nullptr;
    other.size = 0;
  }
  return *this;
}

ParityRow::~ParityRow() { std::free(bytes); }

bool grow_row(ParityRow& row, std::uint64_t length) {
  if (length <= row.size) return true;
  void* grown = std::malloc(static_cast<std::size_t>(length));
  if (grown == nullptr) return false;
  if (row.size > 0) std::memcpy(grown, row.bytes, row.size);
  // Written here, not left to fresh pages that read as zero: the first
  // write into such a page, by a thread that adds parity, would make the
  // kernel stop every thread of the run to flush its mappings.
  std::memset(static_cast<unsigned char*>(grown) + row.size, 0,
              static_cast<std::size_t>(length - row.size));
  std::free(row.bytes);
  row.bytes = static_cast<unsigned char*>(grown);
  row.size = length;
  return true;
}

void cut_row(ParityRow& row, std::uint64_t length) {
  if (length < row.size) row.size = length;
}

void free_row(ParityRow& row) {
  std::free(row.bytes);
  row.bytes = nullptr;
  row.size = 0;
}

namespace {

void digest_every(const ParityRow* const* rows, int count, int first,
                  int stride, Sha256Hex* digests) {
  for (int i = first; i < count; i += stride) {
    Sha256 hash;
    sha256_begin(hash);
    sha256_add(hash, rows[i]->bytes, rows[i]->size);
    sha256_end(hash, digests[i]);
  }
}

}  // namespace

void digest_rows(const ParityRow* const* rows, int count, Sha256Hex* digests) {
  // A few threads: the rows are a few MiB each at most in memory, and the
  // hash runs at about 2 GB/s on one.
  constexpr int kMostThreads = 8;
  const int stride = count < kMostThreads ? count : kMostThreads;
  std::vector<std::thread> threads;
  int begun = 1;
  try {
    threads.reserve(static_cast<std::size_t>(stride));
    for (; begun < stride; ++begun) {
      threads.emplace_back([=] {
        platform::keep_signals_away();
        digest_every(rows, count, begun, stride, digests);
      });
    }
  } catch (const std::exception&) {
    // No thread to be had: the rows of those not begun are digested here.
  }
  digest_every(rows, count, 0, stride, digests);
  for (std::thread& t : threads) t.join();
  for (int first = begun; first < stride; ++first) {
    digest_every(rows, count, first, stride, digests);
  }
}

}  // namespace morvaxel
