// The set's names: the extensions built for every number and read back,
// and the names that are no file of a set.
#include "set/set_names.h"

#include <gtest/gtest.h>

#include <string>

namespace morvaxel {
namespace {

TEST(SetNames, ExtensionsForTheNumbersAndNoOthers) {
  const std::pair<int, const char*> pieces[] = {
      {1, ".001"},  {9, ".009"},   {10, ".010"},  {42, ".042"},
      {99, ".099"}, {100, ".100"}, {101, ".101"}, {999, ".999"},
  };
  for (const auto& [n, text] : pieces) {
    SetExtension ext;
    EXPECT_TRUE(piece_extension(n, ext)) << n;
    EXPECT_EQ(ext.view(), text);
  }
  // From 100 on, a letter stands for the tens: 100 gives RA0, 109 gives RA9, 110 moves on to RB0,
  // and the 26th letter ends the range at 100 + 25 * 10 + 9 = 359.
  const std::pair<int, const char*> recovery[] = {
      {1, ".R01"},   {9, ".R09"},   {10, ".R10"},  {99, ".R99"},
      {100, ".RA0"}, {109, ".RA9"}, {110, ".RB0"}, {359, ".RZ9"}};
  for (const auto& [n, text] : recovery) {
    SetExtension ext;
    EXPECT_TRUE(recovery_extension(n, ext)) << n;
    EXPECT_EQ(ext.view(), text);
  }
  for (int n : {0, -1, 1000, 32767}) {
    SetExtension ext;
    EXPECT_FALSE(piece_extension(n, ext)) << n;
  }
  // 360 would need a letter after Z, so it is the first number refused at the upper end.
  for (int n : {0, -1, 360}) {
    SetExtension ext;
    EXPECT_FALSE(recovery_extension(n, ext)) << n;
  }
}

// Every name built is read back as what it was built for.
TEST(SetNames, EveryBuiltNameReadsBack) {
  for (int n = 1; n <= 999; ++n) {
    SetExtension ext;
    ASSERT_TRUE(piece_extension(n, ext));
    // The base has a dot of its own, so the reader must split at the last dot to give back "a.b".
    const std::string name = "a.b" + std::string(ext.view());
    SetFileName set = read_set_name(name);
    EXPECT_EQ(set.kind, SetFileKind::kPiece) << name;
    EXPECT_EQ(set.number, n) << name;
    EXPECT_EQ(set.base, "a.b") << name;
    // Recovery numbers run out before piece numbers do; without this the assertion below would
    // stop the test at 360.
    if (n > kMaxRecoveryNumber) continue;
    ASSERT_TRUE(recovery_extension(n, ext));
    const std::string recovery = "BIG" + std::string(ext.view());
    set = read_set_name(recovery);
    EXPECT_EQ(set.kind, SetFileKind::kRecovery) << ext.view();
    EXPECT_EQ(set.number, n) << ext.view();
  }
  const std::string list_name = "BIG" + std::string(kListExtension);
  SetFileName list = read_set_name(list_name);
  EXPECT_EQ(list.kind, SetFileKind::kList);
  EXPECT_EQ(list.base, "BIG");
}

TEST(SetNames, NamesOfNoSetFile) {
  // Near misses: no base, number zero, too few or too many digits, a sign or letter among them,
  // the list's extension in lower case, and a piece's extension that is not the last.
  for (const char* name :
       {"BIG", "BIG.", ".001", ".SUM", "BIG.000", "BIG.01", "BIG.0001",
        "BIG.1000", "BIG.0a1", "BIG.-01", "BIG.sum", "BIG.SUMS", "BIG.R00",
        "BIG.R1", "BIG.R100", "BIG.RRA", "BIG.RA", "BIG.001.TXT"}) {
    SetFileName set = read_set_name(name);
    EXPECT_EQ(set.kind, SetFileKind::kNone) << name;
    EXPECT_TRUE(set.base.empty()) << name;
  }
}

TEST(SetNames, PieceNumberOfTakesTheBaseInAnyCase) {
  struct Case {
    const char* name;
    const char* base;
    int number;
  } cases[] = {
      {"BIG.007", "BIG", 7},    {"big.007", "BIG", 7}, {"BIG.999", "big", 999},
      {"BIGGER.001", "BIG", 0}, {"BI.001", "BIG", 0},  {"BIG.SUM", "BIG", 0},
      {"BIG.R01", "BIG", 0},    {"BIG.000", "BIG", 0}, {"X.Y.012", "x.y", 12},
  };
  // 0 is the answer for no match, which is unambiguous because pieces count from 1. A base that is
  // only a prefix of the other, either way round, does not match.
  for (const Case& c : cases) {
    EXPECT_EQ(piece_number_of(c.name, c.base), c.number) << c.name;
  }
}

TEST(SetNames, PathSaysWhenItWasCut) {
  BoundedText<12> path;
  EXPECT_TRUE(assign_set_path(path, "A:\\", "BIG", ".001"));
  EXPECT_EQ(path.view(), "A:\\BIG.001");
  // 3 + 6 + 4 = 13 characters, over the bound of 12; the path above takes 10. In the next case the
  // folder alone, at 15, is too long.
  EXPECT_FALSE(assign_set_path(path, "A:\\", "BIGGER", ".001"));
  EXPECT_FALSE(assign_set_path(path, "A:\\LONG\\FOLDER\\", "B", ".001"));
}

}  // namespace
}  // namespace morvaxel
