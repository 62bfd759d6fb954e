#include "base/sha256.h"

// The plain SHA-256 functions of libcrypto: the same code its digest
// providers run (with the processor's SHA instructions where present), but
// without the provider machinery, so that a static link takes in only the
// hash.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>
#include <new>

namespace morvaxel {

static_assert(sizeof(SHA256_CTX) <= sizeof(Sha256::context),
              "the SHA-256 context does not fit its field");
static_assert(alignof(SHA256_CTX) <= alignof(Sha256),
              "the SHA-256 context needs a wider alignment");

namespace {

SHA256_CTX* context_of(Sha256& hash) {
  return std::launder(reinterpret_cast<SHA256_CTX*>(hash.context));
}

}  // namespace

void sha256_begin(Sha256& hash) {
  SHA256_CTX* context = new (hash.context) SHA256_CTX;
  SHA256_Init(context);
}

void sha256_add(Sha256& hash, const void* bytes, std::size_t count) {
  if (count == 0) return;
  SHA256_Update(context_of(hash), bytes, count);
}

void sha256_end(Sha256& hash, Sha256Hex& out) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, context_of(hash));
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    out.digits[2 * i] = kHex[digest[i] >> 4];
    out.digits[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  out.digits[64] = '\0';
  std::memset(digest, 0, sizeof digest);
}

}  // namespace morvaxel
