// The size of one call of the kernel's copy while the progress line may be
// drawn: long enough that calls cost nothing, short enough that the line is
// drawn on time, whatever the medium's rate.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/kernel/kernel_copy.h"

namespace morvaxel::platform {
namespace {

constexpr std::uint32_t kMiB = 1u << 20;

struct PaceCase {
  double rate;  // bytes per second of the last call; 0: not measured
  std::uint32_t last;
  std::uint32_t bytes;
};

TEST(CopyPace, CallsLastAboutAThirdOfASecond) {
  const PaceCase cases[] = {
      // Nothing measured yet: a probe.
      {0, 0, kProbeCallBytes},
      {0, 64 * kMiB, kProbeCallBytes},
      // 100 MB/s: 35 MB, within four times the last call.
      {100e6, 64 * kMiB, 35000000},
      // A slow medium: far less than the fixed 64 MiB of old, which would
      // have blocked the line for seconds; but never less than 1 MiB.
      {10e6, 64 * kMiB, 3500000},
      {1000, 64 * kMiB, kLeastCallBytes},
      // The probe at 2 GB/s grows fourfold, not to the 700 MB measured.
      {2e9, kProbeCallBytes, 4 * kProbeCallBytes},
      // Fast media (shared blocks) keep the most a call moves, with no
      // overflow of the 32-bit size.
      {50e9, 512 * kMiB, kMostCallBytes},
      {1e15, kMostCallBytes, kMostCallBytes},
      // A tiny last call (a cluster run of an image) still lets the next
      // one have 1 MiB.
      {1e9, 4096, kLeastCallBytes},
  };
  for (const PaceCase& c : cases) {
    EXPECT_EQ(paced_call_bytes(c.rate, c.last), c.bytes)
        << "rate " << c.rate << ", last " << c.last;
  }
}

}  // namespace
}  // namespace morvaxel::platform
