// The checksum list: what the writer writes the reader reads back as it
// was; a list in the form is read whole, with either line end; every line
// that is not in the form, or breaks a bound, is refused with its line
// number.
#include "set/checksum_list_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace morvaxel {
namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');
const std::string kD(64, 'd');

// A list of two pieces and two sources, with `end` after every line.
std::string good_list(const std::string& end = "\r\n") {
  return "# MORVAXEL checksum list of set BIG, morvaxel 1.10" + end +
         "# pieces: 2" + end + "# source: 70000 big.dat" + end +
         "# source: 12 other.bin" + end + kA + "  BIG.001" + end + kB +
         "  BIG.002" + end + kC + "  big.dat" + end + kD + "  other.bin" + end;
}

TEST(ChecksumListReader, ReadsTheListWithEitherLineEnd) {
  for (const std::string end : {"\r\n", "\n"}) {
    auto list = std::make_unique<ChecksumList>();
    ChecksumListError error;
    ASSERT_TRUE(read_checksum_list(good_list(end), *list, error))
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

TEST(ChecksumListReader, RefusesEveryLineOutOfTheForm) {
  const std::string big = "# source: 70000 ";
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
      {"source with a C1 control", 2,
       big + "big\xc2\x9b"
             "2J.dat",
       3},
      {"source in Latin-1", 2, big + "caf\xe9.dat", 3},
      {"base with a C1 control", 0,
       "# MORVAXEL checksum list of set B\xc2\x85G, morvaxel 1.10", 1},
      {"source name too long", 2, big + std::string(256, 'x'), 3},
      {"two sources of one name", 3, "# source: 12 BIG.DAT", 4},
      {"short hash", 4, std::string(63, 'a') + "  BIG.001", 5},
      {"hash not hex", 4, std::string(63, 'a') + "g  BIG.001", 5},
      {"one blank", 4, kA + " BIG.001", 5},
      {"a blank and another byte", 4, kA + " xBIG.001", 5},
      {"pieces out of order", 4, kA + "  BIG.002", 5},
      {"piece of another set", 5, kB + "  OTHER.002", 6},
      {"piece of another set of as long a name", 5, kB + "  OLD.002", 6},
      {"source out of order", 6, kC + "  other.bin", 7},
      {"blank line", 7, "", 8},
  };
  for (const BadLine& c : cases) {
    std::string text;
    std::string all = good_list("\n");
    int line = 0;
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find('\n', at);
      text += line == c.line ? c.text : all.substr(at, end - at);
      text += "\r\n";
      at = end + 1;
      ++line;
    }
    auto list = std::make_unique<ChecksumList>();
    ChecksumListError error;
    EXPECT_FALSE(read_checksum_list(text, *list, error)) << c.what;
    EXPECT_EQ(error.line, c.refused_at) << c.what;
    EXPECT_NE(error.reason, nullptr) << c.what;
  }
}

TEST(ChecksumListReader, RefusesAListCutShortOrRunningOn) {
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
    auto list = std::make_unique<ChecksumList>();
    ChecksumListError error;
    EXPECT_FALSE(read_checksum_list(c.text, *list, error)) << c.what;
    EXPECT_EQ(error.line, c.refused_at) << c.what;
  }
}

void expect_same(const ChecksumList& a, const ChecksumList& b) {
  EXPECT_EQ(a.base.view(), b.base.view());
  ASSERT_EQ(a.piece_count, b.piece_count);
  ASSERT_EQ(a.source_count, b.source_count);
  for (int i = 0; i < a.source_count; ++i) {
    EXPECT_EQ(a.sources[i].name.view(), b.sources[i].name.view()) << i;
    EXPECT_EQ(a.sources[i].size, b.sources[i].size) << i;
    EXPECT_STREQ(a.sources[i].hash, b.sources[i].hash) << i;
  }
  for (int i = 0; i < a.piece_count; ++i) {
    EXPECT_STREQ(a.piece_hash[i], b.piece_hash[i]) << i;
  }
}

// Names a terminal shows as text: UTF-8 throughout, without a C0 or C1
// control or DEL.  The writer and the reader take the same ones.
TEST(ChecksumListFormat, NamesAreUtf8WithoutControls) {
  struct Case {
    std::string name;
    bool taken;
  } cases[] = {
      {"big.dat", true},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80.dat", true},
      {"nbsp\xc2\xa0"
       "and \xc2\xbf",
       true},                      // U+00A0 and U+00BF: no controls
      {"\xef\xbf\xbf", true},      // U+FFFF
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF, the last
      {"csi\xc2\x9b", false},      // U+009B
      {"nel\xc2\x85", false},      // U+0085
      {"first c1 \xc2\x80", false},
      {"del\x7f", false},
      {"esc\x1b", false},
      {"lone \x9b", false},
      {"latin-1 caf\xe9", false},
      {"cut \xc3", false},
      {"cut \xe6\x97", false},
      {"overlong \xc0\xaf", false},
      {"overlong \xe0\x80\xaf", false},
      {"overlong \xf0\x80\x80\xaf", false},
      {"surrogate \xed\xa0\x80", false},
      {"past U+10FFFF \xf4\x90\x80\x80", false},
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_control_free_utf8(c.name), c.taken) << c.name;
    EXPECT_EQ(is_listable_name(c.name), c.taken) << c.name;
    EXPECT_EQ(is_plain_name(c.name), c.taken) << c.name;
  }
}

// The writer writes the lines the reader takes, byte for byte but the
// version, and what it writes reads back as the list it was written from:
// the small list above, and one at the bounds (999 pieces, four sources,
// names with blanks and signs, sizes of none and of all the pieces hold).
TEST(ChecksumListFormat, WhatIsWrittenReadsBackTheSame) {
  auto small = std::make_unique<ChecksumList>();
  ChecksumListError error;
  ASSERT_TRUE(read_checksum_list(good_list(), *small, error));
  const std::string text = checksum_list_text(*small);
  const std::string head = "# MORVAXEL checksum list of set BIG, morvaxel ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::string good = good_list();
  EXPECT_EQ(text.substr(text.find("\r\n")), good.substr(good.find("\r\n")));

  auto large = std::make_unique<ChecksumList>();
  large->base.assign("a b.c");
  large->piece_count = MAX_PIECES_PER_SET;
  const char* names[] = {"big.dat", " lead blank", "*#  two", "x.SUM"};
  const std::uint64_t sizes[] = {0, 1, 0xFFFFFFFFull * 998, 0xFFFFFFFFull - 1};
  large->source_count = kMaxSources;
  for (int i = 0; i < kMaxSources; ++i) {
    large->sources[i].name.assign(names[i]);
    large->sources[i].size = sizes[i];
    std::string hash(64, static_cast<char>('0' + i));
    hash.copy(large->sources[i].hash, 64);
  }
  const char hex[] = "0123456789abcdef";
  for (int n = 0; n < large->piece_count; ++n) {
    for (int k = 0; k < 64; ++k) large->piece_hash[n][k] = hex[(n + k) % 16];
  }
  for (const ChecksumList* list : {small.get(), large.get()}) {
    auto back = std::make_unique<ChecksumList>();
    ASSERT_TRUE(read_checksum_list(checksum_list_text(*list), *back, error))
        << error.line << ": " << error.reason;
    expect_same(*list, *back);
  }
}

}  // namespace
}  // namespace morvaxel
