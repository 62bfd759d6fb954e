// The checksum list reader: a list in the form is read whole, with either
// line end; every line that is not in the form, or breaks a bound, is
// refused with its line number.
#include "join/sum_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace morvaxel {
namespace {

// Each hash is 64 characters of its own single hex digit, so a hash stored in the wrong slot fails
// the comparisons below.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');
const std::string kD(64, 'd');

// A list of two pieces and two sources, with `end` after every line.
std::string good_list(const std::string& end = "\r\n") {
  // The list has eight lines: the head, the piece count, two sources, then the piece hashes and
  // the source hashes in the order declared. Cases below count on these positions.
  return "# MORVAXEL checksum list of set BIG, morvaxel 1.10" + end +
         "# pieces: 2" + end + "# source: 70000 big.dat" + end +
         "# source: 12 other.bin" + end + kA + "  BIG.001" + end + kB +
         "  BIG.002" + end + kC + "  big.dat" + end + kD + "  other.bin" + end;
}

TEST(SumListTest, ReadsTheListWithEitherLineEnd) {
  for (const std::string end : {"\r\n", "\n"}) {
    auto list = std::make_unique<SumList>();
    SumListError error;
    // Stops the test on a refusal, since the checks below would then read a list that was not
    // filled.
    ASSERT_TRUE(read_sum_list(good_list(end), *list, error))
        << error.line << ": " << error.reason;
    EXPECT_EQ(list->base.view(), "BIG");
    EXPECT_EQ(list->piece_count, 2);
    ASSERT_EQ(list->source_count, 2);
    EXPECT_EQ(list->sources[0].name.view(), "big.dat");
    EXPECT_EQ(list->sources[0].size, 70000u);
    EXPECT_EQ(list->sources[1].name.view(), "other.bin");
    EXPECT_EQ(list->sources[1].size, 12u);
    EXPECT_EQ(list->piece_hash[0], kA);
    EXPECT_EQ(list->piece_hash[1], kB);
    EXPECT_EQ(list->sources[0].hash, kC);
    EXPECT_EQ(list->sources[1].hash, kD);
  }
}

// Each case replaces one line of the good list (0 for the first) and names
// the line the reader must refuse.
struct BadLine {
  const char* what;
  int line;  // 0-based line of good_list to replace
  std::string text;
  int refused_at;  // 1-based line the error names
};

TEST(SumListTest, RefusesEveryLineOutOfTheForm) {
  const std::string big = "# source: 70000 ";
  // Each row breaks one rule and leaves the rest of its line in the form, so the refusal can be
  // tied to that rule. The hash ending in "g" still has 64 characters, and 8589934591, which is 2
  // * 4294967295 + 1, fits in 64 bits and fails only against the two pieces declared. "BIG.DAT"
  // repeats "big.dat" from the line before it, so names that differ only in case count as the
  // same.
  const BadLine cases[] = {
      {"another head", 0, "# checksum list of set BIG, morvaxel 1.10", 1},
      {"base with a folder", 0,
       "# MORVAXEL checksum list of set ../BIG, morvaxel 1.10", 1},
      {"base with a drive", 0,
       "# MORVAXEL checksum list of set A:BIG, morvaxel 1.10", 1},
      {"version not a number", 0,
       "# MORVAXEL checksum list of set BIG, morvaxel x", 1},
      {"no pieces", 1, "# pieces: 0", 2},
      {"too many pieces", 1, "# pieces: 1000", 2},
      {"count with a sign", 1, "# pieces: +2", 2},
      {"count with a leading zero", 1, "# pieces: 02", 2},
      {"size not a number", 2, "# source: 7e4 big.dat", 3},
      {"size past 64 bits", 2, "# source: 99999999999999999999 big.dat", 3},
      {"size past what two pieces hold", 2, "# source: 8589934591 big.dat", 3},
      {"source in a folder", 2, big + "sub/big.dat", 3},
      {"source with a backslash", 2, big + "sub\\big.dat", 3},
      {"source on a drive", 2, big + "C:big.dat", 3},
      {"source named ..", 2, big + "..", 3},
      {"source with a control byte", 2, big + "big\x01.dat", 3},
      {"source with a bare CR", 2, big + "big\r.dat", 3},
      {"source name too long", 2, big + std::string(256, 'x'), 3},
      {"two sources of one name", 3, "# source: 12 BIG.DAT", 4},
      {"short hash", 4, std::string(63, 'a') + "  BIG.001", 5},
      {"hash not hex", 4, std::string(63, 'a') + "g  BIG.001", 5},
      {"one blank", 4, kA + " BIG.001", 5},
      {"pieces out of order", 4, kA + "  BIG.002", 5},
      {"piece of another set", 5, kB + "  OTHER.002", 6},
      {"source out of order", 6, kC + "  other.bin", 7},
      {"blank line", 7, "", 8},
  };
  for (const BadLine& c : cases) {
    std::string text;
    std::string all = good_list("\n");
    int line = 0;
    std::size_t at = 0;
    while (at < all.size()) {
      // The search finds a line end every time because good_list ends its last line too. Without
      // that, npos + 1 would wrap to 0 and the loop would start over without end.
      std::size_t end = all.find('\n', at);
      text += line == c.line ? c.text : all.substr(at, end - at);
      // Added after the replaced line as well, so a case's text carries no line end of its own and
      // the blank line case becomes a bare "\r\n".
      text += "\r\n";
      at = end + 1;
      ++line;
    }
    auto list = std::make_unique<SumList>();
    SumListError error;
    EXPECT_FALSE(read_sum_list(text, *list, error)) << c.what;
    EXPECT_EQ(error.line, c.refused_at) << c.what;
    EXPECT_NE(error.reason, nullptr) << c.what;
  }
}

TEST(SumListTest, RefusesAListCutShortOrRunningOn) {
  const std::string good = good_list();
  struct Case {
    const char* what;
    std::string text;
    int refused_at;
  } cases[] = {
      {"empty", "", 1},
      {"last line end missing", good.substr(0, good.size() - 2), 8},
      {"a source hash left out", good.substr(0, good.rfind(kD)), 8},
      {"a line after the end", good + "# more\r\n", 9},
      {"more than four sources",
       "# MORVAXEL checksum list of set B, morvaxel 1\r\n# pieces: 1\r\n"
       "# source: 1 a\r\n# source: 1 b\r\n# source: 1 c\r\n# source: 1 d\r\n"
       "# source: 1 e\r\n",
       7},
      {"no source line",
       "# MORVAXEL checksum list of set B, morvaxel 1\r\n# pieces: 1\r\n" + kA +
           "  B.001\r\n",
       3},
  };
  for (const Case& c : cases) {
    // A new list and error for each case keep a result left by the case before from satisfying the
    // checks.
    auto list = std::make_unique<SumList>();
    SumListError error;
    EXPECT_FALSE(read_sum_list(c.text, *list, error)) << c.what;
    EXPECT_EQ(error.line, c.refused_at) << c.what;
  }
}

}  // namespace
}  // namespace morvaxel
