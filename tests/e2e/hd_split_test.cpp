// End-to-end: how a hard-disk run cuts its sources into pieces: the piece
// size and its edge cases, sets with and without /n, /t:, the /b line-end
// cuts, and that the sources stay as they were.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pieces.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

struct Source {
  std::string name;
  std::size_t size;
};

struct ExpectedSet {
  std::string base;                // piece base name, such as "BIG"
  std::vector<int> sources;        // indexes of the sources the set holds
  std::vector<std::size_t> sizes;  // piece sizes in number order
};

struct SplitCase {
  const char* title;
  std::vector<Source> sources;
  std::vector<std::string> switches;  // after the sources; /d:c: is added
  std::string size_shown;
  bool new_set;
  std::vector<ExpectedSet> sets;
  // The summary's file name sequence when it differs from the first set's
  // base: only one extension is cut before the summary.
  std::string shown_base = "";
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.title; }

class HdSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(HdSplit, PiecesHoldTheSourcesInOrder) {
  const SplitCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < c.sources.size(); ++i) {
    names.push_back(c.sources[i].name);
    contents.push_back(random_bytes(c.sources[i].size, 100 + i));
  }
  const Sources sources = write_sources(scratch.path, names, contents);
  for (const std::string& name : names) {
    ASSERT_TRUE(set_old_mtime(scratch.file(name)));
  }
  const std::vector<std::string>& data = sources.data;
  const std::uint64_t total = sources.total;
  std::vector<std::string> args = sources.args;
  args.push_back("/d:c:");
  for (const std::string& s : c.switches) args.push_back(s);

  RunResult r = run_morvaxel(args, scratch.path);

  std::vector<std::string> paths;
  for (const ExpectedSet& set : c.sets) {
    for (const std::string& p : ex::piece_paths(
             "C:\\", set.base, static_cast<int>(set.sizes.size()))) {
      paths.push_back(p);
    }
  }
  ex::Summary summary = ex::hard_disk(
      "C:\\", c.shown_base.empty() ? c.sets[0].base : c.shown_base);
  summary.size = c.size_shown;
  summary.new_set = c.new_set ? "YES" : "NO";
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(ex::hard_disk_run(summary, {}, total, paths), r.out));

  std::vector<std::string> all_names = file_names(paths);
  std::sort(all_names.begin(), all_names.end());
  EXPECT_EQ(piece_files(scratch.path), all_names);
  for (const ExpectedSet& set : c.sets) {
    std::vector<std::string> names = file_names(
        ex::piece_paths("", set.base, static_cast<int>(set.sizes.size())));
    std::string expected_data;
    for (int i : set.sources) expected_data += data[i];
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(file_size(scratch.file(names[i])), set.sizes[i]) << names[i];
    }
    EXPECT_EQ(joined(scratch.path, names), expected_data) << set.base;
  }
  // The sources are only read.
  for (std::size_t i = 0; i < c.sources.size(); ++i) {
    std::string path = scratch.file(c.sources[i].name);
    EXPECT_EQ(read_file(path), data[i]) << c.sources[i].name;
    EXPECT_EQ(mtime_ns(path), std::int64_t{981158400} * 1000000000)
        << c.sources[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HdSplit,
    ::testing::Values(
        // Pieces of 50000 bytes, each filled by reads of 32768 and 17232.
        SplitCase{.title = "Default120000",
                  .sources = {{"BIG.DAT", 120000}},
                  .switches = {},
                  .size_shown = "50000",
                  .new_set = false,
                  .sets = {{"BIG", {0}, {50000, 50000, 20000}}}},
        // The end of a source is seen only by a short read: an exact
        // multiple of the piece size leaves an empty last piece.
        SplitCase{.title = "Default100000TrailingEmptyPiece",
                  .sources = {{"BIG.DAT", 100000}},
                  .switches = {},
                  .size_shown = "50000",
                  .new_set = false,
                  .sets = {{"BIG", {0}, {50000, 50000, 0}}}},
        SplitCase{.title = "Default50000",
                  .sources = {{"BIG.DAT", 50000}},
                  .switches = {},
                  .size_shown = "50000",
                  .new_set = false,
                  .sets = {{"BIG", {0}, {50000, 0}}}},
        SplitCase{.title = "Default49999",
                  .sources = {{"BIG.DAT", 49999}},
                  .switches = {},
                  .size_shown = "50000",
                  .new_set = false,
                  .sets = {{"BIG", {0}, {49999}}}},
        SplitCase{.title = "EmptySourceGivesOneEmptyPiece",
                  .sources = {{"BIG.DAT", 0}},
                  .switches = {},
                  .size_shown = "50000",
                  .new_set = false,
                  .sets = {{"BIG", {0}, {0}}}},
        // A piece size equal to the read size: the filling read is not the
        // marked last one, the next read asks for nothing.
        SplitCase{.title = "SizeEqualToTheBuffer",
                  .sources = {{"BIG.DAT", 65536}},
                  .switches = {"/s:32768"},
                  .size_shown = "32768",
                  .new_set = false,
                  .sets = {{"BIG", {0}, {32768, 32768, 0}}}},
        SplitCase{.title = "SizeOneAboveTheBuffer",
                  .sources = {{"BIG.DAT", 70000}},
                  .switches = {"/s:32769"},
                  .size_shown = "32769",
                  .new_set = false,
                  .sets = {{"BIG", {0}, {32769, 32769, 4462}}}},
        SplitCase{.title = "OneBytePieces",
                  .sources = {{"BIG.DAT", 3}},
                  .switches = {"/s:1"},
                  .size_shown = "1",
                  .new_set = false,
                  .sets = {{"BIG", {0}, {1, 1, 1, 0}}}},
        SplitCase{.title = "LargePieceSize",
                  .sources = {{"BIG.DAT", 100000}},
                  .switches = {"/s:4294967295"},
                  .size_shown = "4294967295",
                  .new_set = false,
                  .sets = {{"BIG", {0}, {100000}}}},
        // Without /n the sources run on into each other in one set.
        SplitCase{.title = "TwoSourcesOneSet",
                  .sources = {{"A.DAT", 30000}, {"B.DAT", 30000}},
                  .switches = {},
                  .size_shown = "50000",
                  .new_set = false,
                  .sets = {{"A", {0, 1}, {50000, 10000}}}},
        SplitCase{.title = "TwoSourcesNewSetEach",
                  .sources = {{"A.DAT", 30000}, {"B.DAT", 30000}},
                  .switches = {"/n"},
                  .size_shown = "50000",
                  .new_set = true,
                  .sets = {{"A", {0}, {30000}}, {"B", {1}, {30000}}}},
        // A source that ends exactly on a piece boundary: the next piece
        // begins, and the next source goes on in it.
        SplitCase{.title = "BoundaryBetweenSources",
                  .sources = {{"A.DAT", 50000}, {"B.DAT", 10}},
                  .switches = {},
                  .size_shown = "50000",
                  .new_set = false,
                  .sets = {{"A", {0, 1}, {50000, 10}}}},
        SplitCase{.title = "BoundaryBetweenSourcesNewSetEach",
                  .sources = {{"A.DAT", 50000}, {"B.DAT", 10}},
                  .switches = {"/n"},
                  .size_shown = "50000",
                  .new_set = true,
                  .sets = {{"A", {0}, {50000, 0}}, {"B", {1}, {10}}}},
        SplitCase{.title = "FourSourcesTotal100000",
                  .sources = {{"S1.DAT", 10000},
                              {"S2.DAT", 20000},
                              {"S3.DAT", 30000},
                              {"S4.DAT", 40000}},
                  .switches = {},
                  .size_shown = "50000",
                  .new_set = false,
                  .sets = {{"S1", {0, 1, 2, 3}, {50000, 50000, 0}}}},
        SplitCase{
            .title = "ThreeSetsNumberedFromOne",
            .sources = {{"A.TXT", 5}, {"B.TXT", 0}, {"C.TXT", 7}},
            .switches = {"/n", "/s:5"},
            .size_shown = "5",
            .new_set = true,
            .sets = {{"A", {0}, {5, 0}}, {"B", {1}, {0}}, {"C", {2}, {5, 2}}}},
        // The first set loses every extension (one when the set is named,
        // one when its first piece is); a later set only the last one.
        SplitCase{.title = "TwoPointsInFirstSource",
                  .sources = {{"DATA.TAR.GZ", 10}, {"X.DAT", 10}},
                  .switches = {"/n"},
                  .size_shown = "50000",
                  .new_set = true,
                  .sets = {{"DATA", {0}, {10}}, {"X", {1}, {10}}},
                  .shown_base = "DATA.TAR"},
        SplitCase{.title = "TwoPointsInLaterSource",
                  .sources = {{"X.DAT", 10}, {"DATA.TAR.GZ", 10}},
                  .switches = {"/n"},
                  .size_shown = "50000",
                  .new_set = true,
                  .sets = {{"X", {0}, {10}}, {"DATA.TAR", {1}, {10}}}},
        // /t: names the first set only.
        SplitCase{.title = "TargetNameWithNewSets",
                  .sources = {{"A.DAT", 10}, {"B.DAT", 10}},
                  .switches = {"/n", "/t:out.bin"},
                  .size_shown = "50000",
                  .new_set = true,
                  .sets = {{"OUT", {0}, {10}}, {"B", {1}, {10}}}},
        SplitCase{.title = "TargetNameWithoutExtension",
                  .sources = {{"A.DAT", 120}},
                  .switches = {"/t:PART", "/s:50"},
                  .size_shown = "50",
                  .new_set = false,
                  .sets = {{"PART", {0}, {50, 50, 20}}}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) {
      return std::string(info.param.title);
    });

TEST(HdSplitFiles, AnExistingPieceIsEmptiedAndRewritten) {
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("BIG.DAT"), 10, 9);
  write_random_file(scratch.file("BIG.001"), 5000, 10);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:c:"}, scratch.path);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file(scratch.file("BIG.001")), data);
}

TEST(HdSplitFiles, ASourceThatCannotBeReadIsNoSource) {
  // A folder of the source's name opens as nothing to split.
  ScratchDir scratch;
  scratch.make_dir("BIG.DAT");
  RunResult r = run_morvaxel({"BIG.DAT", "/d:c:"}, scratch.path);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(
      ex::summary(ex::Summary{}) + ex::stopped(ex::kErrNoSources), r.out));
  EXPECT_TRUE(piece_files(scratch.path).empty());
}

// /b: the piece size is 8 bytes, so every full read of 8 bytes ends a piece
// and is cut back to before its last line end.
struct LineEndCase {
  const char* title;
  std::string source;
  std::vector<std::string> switches;
  std::vector<std::string> pieces;
};

void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.title; }

class HdLineEnds : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(HdLineEnds, CutBeforeTheLastLineEnd) {
  const LineEndCase& c = GetParam();
  ScratchDir scratch;
  write_file(scratch.file("T.TXT"), c.source);
  std::vector<std::string> args = {"T.TXT", "/d:c:", "/b"};
  for (const std::string& s : c.switches) args.push_back(s);
  RunResult r = run_morvaxel(args, scratch.path);

  ex::Summary summary = ex::hard_disk("C:\\", "T");
  summary.line_ends = "YES";
  summary.size = c.switches.empty() ? "50000" : c.switches[0].substr(3);
  std::vector<std::string> paths =
      ex::piece_paths("C:\\", "T", static_cast<int>(c.pieces.size()));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(ex::hard_disk_run(summary, {}, c.source.size(), paths),
                         r.out));
  std::vector<std::string> names = file_names(paths);
  ASSERT_EQ(piece_files(scratch.path), names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(same_bytes(c.pieces[i], *read_file(scratch.file(names[i]))))
        << names[i];
  }
}

std::string text_with(std::size_t size,
                      std::vector<std::pair<std::size_t, char>> marks) {
  std::string text(size, 'x');
  for (auto [at, c] : marks) text[at] = c;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HdLineEnds,
    ::testing::Values(
        // The CR LF pair begins the next piece; that piece's only line end
        // is at its start, so its read is written whole.
        LineEndCase{"CrLfBeginsTheNextPiece",
                    "abc\r\nxyzMORE",
                    {"/s:8"},
                    {"abc", "\r\nxyzMOR", "E"}},
        LineEndCase{"LoneLf", "abcd\nefghij", {"/s:8"}, {"abcd", "\nefghij"}},
        LineEndCase{"LoneCr", "abc\rdefgh", {"/s:8"}, {"abc", "\rdefgh"}},
        LineEndCase{"TwoCrsBothGoToTheNextPiece",
                    "ab\r\rcdefgh",
                    {"/s:8"},
                    {"ab", "\r\rcdefgh", ""}},
        // A read ending in CR is not cut: the pair is parted.
        LineEndCase{
            "ReadEndingInCr", "abcdefg\r\nZZ", {"/s:8"}, {"abcdefg\r", "\nZZ"}},
        LineEndCase{
            "ReadEndingInLf", "abcdef\r\nZZ", {"/s:8"}, {"abcdef\r\n", "ZZ"}},
        LineEndCase{"NoLineEndWrittenWhole",
                    "abcdefghijk",
                    {"/s:8"},
                    {"abcdefgh", "ijk"}},
        LineEndCase{"LineEndOnlyAtThePieceStart",
                    "\nabcdefghij",
                    {"/s:8"},
                    {"\nabcdefg", "hij"}},
        // A read that comes back short is never cut.
        LineEndCase{"ShortReadNeverCut", "ab\ncd", {"/s:8"}, {"ab\ncd"}},
        LineEndCase{"LastLineEndWins",
                    "a\nb\r\nc\nde",
                    {"/s:8"},
                    {"a\nb\r\nc", "\nde"}},
        // Default size: the second read (17232 bytes) is the marked one;
        // the CR LF at 45000 is its last line end.
        LineEndCase{
            "DefaultSizeCutInTheSecondRead",
            text_with(60000, {{40000, '\n'}, {45000, '\r'}, {45001, '\n'}}),
            {},
            {text_with(45000, {{40000, '\n'}}),
             text_with(15000, {{0, '\r'}, {1, '\n'}})}},
        // Line ends only in the first read of a piece are not looked at.
        LineEndCase{"LineEndOnlyInTheFirstRead",
                    text_with(60000, {{100, '\n'}}),
                    {},
                    {text_with(50000, {{100, '\n'}}), text_with(10000, {})}},
        // A piece as large as one read is filled by a read that is not the
        // marked one, so it is never cut.
        LineEndCase{"PieceOfExactlyOneRead",
                    text_with(40000, {{20000, '\n'}, {32000, '\n'}}),
                    {"/s:32768"},
                    {text_with(32768, {{20000, '\n'}, {32000, '\n'}}),
                     text_with(7232, {})}}),
    [](const ::testing::TestParamInfo<LineEndCase>& info) {
      return std::string(info.param.title);
    });

// /b over sources that run on into one piece: the read that a cut looks at
// is the one the room limits, counted from where the earlier source ended in
// the piece, not from the piece's start.
struct RunOnCase {
  const char* title;
  std::vector<std::string> sources;  // S1.TXT, S2.TXT, ...
  std::vector<std::string> pieces;   // of the set S1, in number order
};

void PrintTo(const RunOnCase& c, std::ostream* os) { *os << c.title; }

class HdLineEndsRunOn : public ::testing::TestWithParam<RunOnCase> {};

TEST_P(HdLineEndsRunOn, CutInTheReadThatEndsThePiece) {
  const RunOnCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> source_names;
  for (std::size_t i = 0; i < c.sources.size(); ++i) {
    source_names.push_back("S" + std::to_string(i + 1) + ".TXT");
  }
  const Sources sources = write_sources(scratch.path, source_names, c.sources);
  const std::uint64_t total = sources.total;
  std::vector<std::string> args = sources.args;
  args.insert(args.end(), {"/d:c:", "/b"});
  RunResult r = run_morvaxel(args, scratch.path);

  ex::Summary summary = ex::hard_disk("C:\\", "S1");
  summary.line_ends = "YES";
  std::vector<std::string> paths =
      ex::piece_paths("C:\\", "S1", static_cast<int>(c.pieces.size()));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(ex::hard_disk_run(summary, {}, total, paths), r.out));
  std::vector<std::string> names = file_names(paths);
  ASSERT_EQ(piece_files(scratch.path), names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string got = read_file(scratch.file(names[i])).value_or("?");
    EXPECT_EQ(got.size(), c.pieces[i].size()) << names[i];
    EXPECT_TRUE(got == c.pieces[i]) << names[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HdLineEndsRunOn,
    ::testing::Values(
        // S1 ends in the first read; S2 fills the piece with a read of 32768
        // and one of 7232 (S2's bytes 32768 to 40000), which holds the line
        // end at 35000 and is cut there.  The line end at 30000 lies in the
        // whole read.
        RunOnCase{"FirstSourceEndsInAWholeRead",
                  {text_with(10000, {{500, '\n'}}),
                   text_with(60000, {{30000, '\n'}, {35000, '\n'}})},
                  {text_with(10000, {{500, '\n'}}) +
                       text_with(35000, {{30000, '\n'}}),
                   text_with(25000, {{0, '\n'}})}},
        // The same with no line end in the limited read: no cut, although
        // one lies within the piece's last 17232 bytes.
        RunOnCase{"NoLineEndInTheLimitedRead",
                  {text_with(10000, {}), text_with(60000, {{30000, '\n'}})},
                  {text_with(10000, {}) + text_with(40000, {{30000, '\n'}}),
                   text_with(20000, {})}},
        // S1 ends in the read that the room limits, which is short and
        // never cut; S2's first read is limited to the room, 10000 bytes,
        // and is cut at its CR LF at 5000.
        RunOnCase{"FirstSourceEndsInTheLimitedRead",
                  {text_with(40000, {{39000, '\n'}}),
                   text_with(20000, {{5000, '\r'}, {5001, '\n'}})},
                  {text_with(40000, {{39000, '\n'}}) + text_with(5000, {}),
                   text_with(15000, {{0, '\r'}, {1, '\n'}})}},
        // An empty source between them changes nothing.
        RunOnCase{"EmptySourceBetween",
                  {text_with(10000, {}), "",
                   text_with(60000, {{32000, '\n'}, {35000, '\n'}})},
                  {text_with(10000, {}) + text_with(35000, {{32000, '\n'}}),
                   text_with(25000, {{0, '\n'}})}}),
    [](const ::testing::TestParamInfo<RunOnCase>& info) {
      return std::string(info.param.title);
    });

}  // namespace
}  // namespace morvaxel::test_support
