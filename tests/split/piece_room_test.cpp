// How a chunk's request is fitted into the room a hard-disk piece has left.

#include <gtest/gtest.h>

#include <cstdint>

#include "split/split_loop.h"

namespace morvaxel {
namespace {

struct RoomCase {
  std::uint32_t piece_bytes;
  std::uint32_t piece_size;
  std::uint16_t request;
  bool ends_piece;
  std::uint16_t request_after;
};

TEST(LimitToPiece, Table) {
  constexpr std::uint32_t kMax = 0xFFFFFFFFu;
  const RoomCase cases[] = {
      // The default size: a full read fits, the second is cut to the rest.
      {0, 50000, 32768, false, 32768},
      {32768, 50000, 32768, true, 17232},
      // A room exactly equal to the request leaves the piece open.
      {17232, 50000, 32768, false, 32768},
      // A full piece asks for nothing more.
      {50000, 50000, 32768, true, 0},
      // Near 2^32 the sum would wrap in 32 bits: the piece must still end.
      {kMax - 100, kMax, 32768, true, 100},
      {kMax - 32768, kMax, 32768, false, 32768},
      {kMax - 32767, kMax, 32768, true, 32767},
      {kMax, kMax, 32768, true, 0},
      {kMax - 1, kMax - 1, 1, true, 0},
  };
  for (const RoomCase& c : cases) {
    std::uint16_t request = c.request;
    EXPECT_EQ(limit_to_piece(c.piece_bytes, c.piece_size, &request),
              c.ends_piece)
        << c.piece_bytes << " of " << c.piece_size;
    EXPECT_EQ(request, c.request_after)
        << c.piece_bytes << " of " << c.piece_size;
  }
}

}  // namespace
}  // namespace morvaxel
