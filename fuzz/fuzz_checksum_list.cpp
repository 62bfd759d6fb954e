// Fuzz target: any bytes as a set's checksum list.
//
// The reader must refuse what is not a list with a line number and a
// reason, and what it takes must keep the bounds a join relies on: 1 to
// 999 pieces, 1 to 4 sources with plain names that differ, sizes that the
// pieces can hold, hashes of 64 lower-case hexadecimal digits.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "set/checksum_list_format.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "list taken with %s\n", what);
  std::abort();
}

bool is_hash(const char* hash) {
  if (std::strlen(hash) != 64) return false;
  for (int i = 0; i < 64; ++i) {
    char c = hash[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace morvaxel;
  static auto list = std::make_unique<ChecksumList>();
  ChecksumListError error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!read_checksum_list(text, *list, error)) {
    if (error.line < 1 || error.reason == nullptr) fail("no line or reason");
    return 0;
  }
  if (list->piece_count < 1 || list->piece_count > MAX_PIECES_PER_SET) {
    fail("a piece count out of bounds");
  }
  if (list->source_count < 1 || list->source_count > kMaxSources) {
    fail("a source count out of bounds");
  }
  if (!is_plain_name(list->base.view())) fail("a base that is no plain name");
  std::uint64_t total = 0;
  for (int i = 0; i < list->source_count; ++i) {
    const ListedSource& s = list->sources[i];
    if (!is_plain_name(s.name.view())) fail("a source that is no plain name");
    if (!is_hash(s.hash)) fail("a source hash out of the form");
    for (int k = 0; k < i; ++k) {
      if (list->sources[k].name.view() == s.name.view()) fail("two sources");
    }
    total += s.size;
  }
  if (total > 0xFFFFFFFFull * static_cast<std::uint64_t>(list->piece_count)) {
    fail("more bytes than the pieces hold");
  }
  for (int i = 0; i < list->piece_count; ++i) {
    if (!is_hash(list->piece_hash[i])) fail("a piece hash out of the form");
  }
  return 0;
}
