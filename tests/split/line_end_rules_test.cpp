// Where a /b cut falls in a full read that ends a piece.

#include <gtest/gtest.h>

#include <string>

#include "split/split_loop.h"

namespace morvaxel {
namespace {

std::uint32_t position(const std::string& bytes) {
  return line_end_position(reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<std::uint32_t>(bytes.size()));
}

TEST(LineEndPosition, Table) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      // Before the CR of the last CR LF pair.
      {"abc\r\nxyz", 3},
      // Before a lone LF, and before a CR that no LF follows.
      {"abcd\nefg", 4},
      {"abc\rdefg", 3},
      // Before both of two CRs, and only one CR is taken along.
      {"ab\r\rcdef", 2},
      {"a\r\r\rb", 2},
      {"a\r\r\nb", 2},
      // LF LF: the first LF stays.
      {"ab\n\ncd", 3},
      // The last line end decides.
      {"a\nb\r\nc\nd", 6},
      {"\r\nabc\r\nx", 5},
      // A read that ends with CR or LF is kept whole.
      {"abcdefg\r", 8},
      {"abcdef\r\n", 8},
      {"abcdefg\n", 8},
      {"\r", 1},
      {"\n", 1},
      // No line end: kept whole.
      {"abcdefgh", 8},
      {"x", 1},
      {std::string(32768, 'x'), 32768},
      // The only line end at the start: nothing would stay.
      {"\nabcdefg", 0},
      {"\r\nabcdef", 0},
      {"\rabcdefg", 0},
      // Other control bytes are no line ends.
      {std::string("ab\0\tcd\x0b\x0c", 8), 8},
  };
  for (const auto& [bytes, keep] : cases) {
    EXPECT_EQ(position(bytes), keep) << testing::PrintToString(bytes);
  }
}

TEST(LineEndPosition, LargeReadCutNearItsEnd) {
  std::string read(32768, 'x');
  read[100] = '\n';
  read[32000] = '\r';
  read[32001] = '\n';
  EXPECT_EQ(position(read), 32000u);
}

TEST(LineEndPosition, NeverLooksBeforeTheRead) {
  // A CR right before the read must not pull the cut below 0.
  std::string storage = "\r\nabc";
  const auto* bytes =
      reinterpret_cast<const unsigned char*>(storage.data()) + 1;
  EXPECT_EQ(line_end_position(bytes, 4), 0u);
}

}  // namespace
}  // namespace morvaxel
