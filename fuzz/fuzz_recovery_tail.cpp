// Fuzz target: any bytes as the tail of a recovery piece (its last bytes),
// with a file size taken from the input's first eight bytes.
//
// The reader must refuse what is not a tail with a reason, and what it
// takes must keep the bounds a join relies on: N of 1 to 32, a row and a
// group inside the set, a group of 1 to 255-N pieces that starts where its
// number says, 1 to 4 sources with plain names, a parity length that is
// the group's longest piece and the file's size less its tail; a geometry
// of version 1 or 2, whose labels (version 2 only) hold 0 to 11 bytes
// without a control byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "set/recovery_format.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "tail taken with %s\n", what);
  std::abort();
}

bool plain(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") {
    return false;
  }
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace morvaxel;
  if (size < 8) return 0;
  std::uint64_t file_size = 0;
  for (int i = 0; i < 8; ++i) file_size |= std::uint64_t{data[i]} << (8 * i);
  static auto geometry = std::make_unique<RecoveryGeometry>();
  const char* reason = nullptr;
  if (!decode_recovery_tail(data + 8, size - 8, file_size, *geometry, reason)) {
    if (reason == nullptr) fail("no reason");
    return 0;
  }
  const RecoveryGeometry& g = *geometry;
  const int width = group_width(g.n);
  if (g.n < 1 || g.n > kMaxRecoveryPieces) fail("N out of bounds");
  if (g.row < 0 || g.row >= g.n) fail("a row out of its group");
  if (g.piece_count < 1 || g.piece_count > 999) fail("a piece count");
  if (g.group < 0 || g.group >= g.group_count) fail("a group out of the set");
  if (g.k < 1 || g.k > width) fail("a group size out of bounds");
  if (g.first_piece != g.group * width + 1) fail("a first piece elsewhere");
  if (g.first_piece + g.k - 1 > g.piece_count) fail("pieces past the set");
  if (g.source_count < 1 || g.source_count > 4) fail("a source count");
  if (!plain(g.base.view())) fail("a base that is no plain name");
  std::uint64_t longest = 0;
  for (int i = 0; i < g.source_count; ++i) {
    if (!plain(g.sources[i].name.view())) fail("a source name");
  }
  if (g.version != 1 && g.version != 2) fail("a version other than 1 or 2");
  for (int j = 0; j < g.k; ++j) {
    if (g.pieces[j].size > longest) longest = g.pieces[j].size;
    const std::string_view label = g.pieces[j].label.view();
    if (label.size() > 11) fail("a label longer than 11 bytes");
    if (g.version == 1 && !label.empty()) fail("a label in version 1");
    for (char c : label) {
      auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) fail("a label with a control byte");
    }
  }
  if (longest != g.parity_length) fail("a parity length not the longest");
  if (g.parity_length > file_size) fail("parity longer than the file");
  return 0;
}
