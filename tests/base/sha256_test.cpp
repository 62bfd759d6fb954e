#include "base/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace morvaxel {
namespace {

std::string hash_in_runs(std::string_view bytes, std::size_t run) {
  Sha256 hash;
  sha256_begin(hash);
  for (std::size_t at = 0; at < bytes.size(); at += run) {
    sha256_add(hash, bytes.data() + at, std::min(run, bytes.size() - at));
  }
  Sha256Hex hex;
  sha256_end(hash, hex);
  return hex.digits;
}

// The published test messages, fed whole and in runs that cross the 64-byte
// blocks at every offset: the digest depends on the bytes only.
TEST(Sha256, KnownDigestsWhateverTheRuns) {
  const std::string million(1000000, 'a');
  struct Case {
    std::string_view bytes;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (std::size_t run : {std::size_t{1}, std::size_t{7}, std::size_t{64},
                            std::size_t{65}, std::size_t{1} << 20}) {
      if (run == 1 && c.bytes.size() > 1000) continue;
      EXPECT_EQ(hash_in_runs(c.bytes, run), c.digest)
          << c.bytes.size() << " bytes in runs of " << run;
    }
  }
}

// A record begun again after its end starts afresh.
TEST(Sha256, BegunAgainStartsAfresh) {
  Sha256 hash;
  Sha256Hex hex;
  sha256_begin(hash);
  sha256_add(hash, "xyz", 3);
  sha256_end(hash, hex);
  sha256_begin(hash);
  sha256_add(hash, "abc", 3);
  sha256_add(hash, nullptr, 0);
  sha256_end(hash, hex);
  EXPECT_STREQ(
      hex.digits,
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace morvaxel
