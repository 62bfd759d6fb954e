// SHA-256 of a stream of bytes, as 64 lower-case hexadecimal digits.
//
// A hash is begun, fed any number of byte runs, and ended.  The state lives
// in the record itself: nothing is allocated, nothing can fail, and a hash
// that is dropped half way needs no clean-up.
#pragma once

#include <cstddef>

namespace morvaxel {

struct Sha256 {
  // The hash library's own context, kept opaque so that its headers stay in
  // one source file.
  alignas(8) unsigned char context[128] = {};
};

// 64 hexadecimal digits and a terminator.
struct Sha256Hex {
  char digits[65];
};

void sha256_begin(Sha256& hash);
void sha256_add(Sha256& hash, const void* bytes, std::size_t count);
// Writes the digest of everything added since the begin; the hash must be
// begun again before it is fed more.
void sha256_end(Sha256& hash, Sha256Hex& out);

}  // namespace morvaxel
