// The text of the progress line: the bytes done of the total, the
// percentage, the rate and the time left, each left out where it is not
// known, and the line cut to the terminal's width.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/kernel/progress.h"

namespace morvaxel::platform {
namespace {

struct TextCase {
  std::uint64_t done;
  std::uint64_t total;
  double rate;
  unsigned width;
  const char* text;
};

TEST(ProgressText, TellsWhatIsKnown) {
  const TextCase cases[] = {
      {524288, 1048576, 262144, 0,
       "morvaxel: 524288 of 1048576 bytes, 50.00%, 262.1 kB/s, 0:02 left"},
      // No rate yet: no time left either.
      {10, 20, 0, 0, "morvaxel: 10 of 20 bytes, 50.00%"},
      // A total not known (a pipe), or passed (a source that grew).
      {123, 0, 0, 0, "morvaxel: 123 bytes"},
      {2000000, 1000000, 5e6, 0, "morvaxel: 2000000 bytes, 5.0 MB/s"},
      {500, 1000, 999, 0,
       "morvaxel: 500 of 1000 bytes, 50.00%, 999 B/s, 0:01 left"},
      // Hours, and a rate in GB/s.
      {0, 3725000000, 1e6, 0,
       "morvaxel: 0 of 3725000000 bytes, 0.00%, 1.0 MB/s, 1:02:05 left"},
      {1000000000, 6000000000, 2.5e9, 0,
       "morvaxel: 1000000000 of 6000000000 bytes, 16.67%, 2.5 GB/s, 0:02 "
       "left"},
      // Never as wide as the terminal, so that it does not wrap.
      {524288, 1048576, 262144, 30, "morvaxel: 524288 of 1048576 b"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(progress_text(c.done, c.total, c.rate, c.width), c.text);
  }
}

}  // namespace
}  // namespace morvaxel::platform
