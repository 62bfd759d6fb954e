// End-to-end: where the pieces go and how names are found: the current
// directory of C:, drives mapped to folders, case-insensitive lookup of
// sources, the limits of the 79-character paths and of 999 pieces a set,
// and totals beyond 32 bits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/pieces.h"
#include "support/shell.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;
using Env = std::vector<std::pair<std::string, std::string>>;

// Expected output of a run that asks nothing and makes one piece. The destination must end in a
// backslash because the base is appended directly: "C:\SUB\" and "BIG" give "C:\SUB\BIG.001". It
// fits only runs whose switches leave the rest of the summary at its defaults and whose data stays
// within one piece.
std::string one_piece_run(const std::string& destination,
                          const std::string& base, std::uint64_t size) {
  return ex::hard_disk_run(ex::hard_disk(destination, base), {}, size,
                           {destination + base + ".001"});
}

// The scratch folder is mapped as the root of C: and the run starts in SUB below it, so the
// current directory of C: is the part of the host path below the mapped folder.
TEST(HdPaths, PiecesGoUnderTheCurrentDirectoryOfC) {
  ScratchDir scratch;
  std::string here = scratch.make_dir("SUB");
  std::string data = write_random_file(here + "/BIG.DAT", 100, 1);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:c:"}, here,
                             {{"MORVAXEL_DRIVE_C", scratch.path}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(one_piece_run("C:\\SUB\\", "BIG", 100), r.out));
  EXPECT_EQ(read_file(here + "/BIG.001"), data);
  // The root still holds nothing but SUB, so the piece did not land there.
  EXPECT_EQ(list_folder(scratch.path), std::vector<std::string>{"SUB"});
}

// The folder names keep the spelling they have on disk, while the piece name is upper case.
TEST(HdPaths, NestedCurrentDirectoryIsJoinedWithBackslashes) {
  ScratchDir scratch;
  std::string here = scratch.make_dir("Work/Data");
  std::string data = write_random_file(here + "/BIG.DAT", 100, 2);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:c:"}, here,
                             {{"MORVAXEL_DRIVE_C", scratch.path}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(one_piece_run("C:\\Work\\Data\\", "BIG", 100), r.out));
  EXPECT_EQ(read_file(here + "/BIG.001"), data);
}

// The working folder gives \SUB on C:, and that same path is then used on D:. The folder d/SUB is
// made beforehand because the program does not create target folders.
TEST(HdPaths, AnotherDriveTakesTheCurrentDirectoryOfC) {
  ScratchDir scratch;
  std::string c_folder = scratch.make_dir("c");
  std::string here = scratch.make_dir("c/SUB");
  std::string d_sub = scratch.make_dir("d/SUB");
  std::string data = write_random_file(here + "/BIG.DAT", 100, 3);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:d:"}, here,
                             {{"MORVAXEL_DRIVE_C", c_folder},
                              {"MORVAXEL_DRIVE_D", scratch.file("d")}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(one_piece_run("D:\\SUB\\", "BIG", 100), r.out));
  EXPECT_EQ(read_file(d_sub + "/BIG.001"), data);
  // The piece went to D: only; the source folder is unchanged.
  EXPECT_EQ(list_folder(here), std::vector<std::string>{"BIG.DAT"});
}

// D: is mapped to a folder that exists but has no SUB. This comes to light only when the first
// piece is created, so the summary, the total and the line naming the piece are all printed before
// the stop.
TEST(HdPaths, AMissingTargetFolderStopsAtTheFirstPiece) {
  ScratchDir scratch;
  std::string here = scratch.make_dir("c/SUB");
  scratch.make_dir("d");
  write_random_file(here + "/BIG.DAT", 100, 4);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:d:"}, here,
                             {{"MORVAXEL_DRIVE_C", scratch.file("c")},
                              {"MORVAXEL_DRIVE_D", scratch.file("d")}});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(
      ex::summary(ex::hard_disk("D:\\SUB\\", "BIG")) + ex::total_bytes(100) +
          ex::creating_file("D:\\SUB\\BIG.001") + ex::stopped(ex::kErrWrite),
      r.out));
  // Standard output has only the general write error. The host path, the cause and the advice go
  // to standard error.
  EXPECT_EQ(r.err, "morvaxel: " + scratch.file("d") +
                       "/SUB/BIG.001: create: No such file or directory; the "
                       "folder does not exist on drive D:; make it first\n");
  EXPECT_TRUE(list_folder(scratch.file("d")).empty());
}

// No folder is given for Q:, and this too is noticed only at the first piece, after the total. The
// test of totals above 4 GiB relies on that order to stop before copying.
TEST(HdPaths, AnUnmappedDriveStopsAtTheFirstPiece) {
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 100, 5);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:q:"}, scratch.path);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(
      ex::summary(ex::hard_disk("Q:\\", "BIG")) + ex::total_bytes(100) +
          ex::creating_file("Q:\\BIG.001") + ex::stopped(ex::kErrWrite),
      r.out));
  EXPECT_EQ(r.err,
            "morvaxel: drive Q: find the drive: MORVAXEL_DRIVE_Q not set; set "
            "MORVAXEL_DRIVE_Q to a folder, a diskette image or a device\n");
  EXPECT_EQ(list_folder(scratch.path), std::vector<std::string>{"BIG.DAT"});
}

// The working folder lies beside the folder of C:, not below it, so no current directory can be
// derived and the root is used. The source is still read from the working folder.
TEST(HdPaths, WorkingFolderOutsideCGivesTheRootOfC) {
  ScratchDir scratch;
  std::string c_folder = scratch.make_dir("c");
  std::string here = scratch.make_dir("elsewhere");
  std::string data = write_random_file(here + "/BIG.DAT", 100, 6);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:c:"}, here,
                             {{"MORVAXEL_DRIVE_C", c_folder}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(one_piece_run("C:\\", "BIG", 100), r.out));
  EXPECT_EQ(read_file(c_folder + "/BIG.001"), data);
}

// The extension must be looked for in the last part of the path only. Cutting the whole path at
// its last point would turn C:\OLD.DIR\README into C:\OLD.
TEST(HdPaths, PointInTheCurrentDirectoryIsNoExtension) {
  ScratchDir scratch;
  std::string here = scratch.make_dir("OLD.DIR");
  std::string data = write_random_file(here + "/README", 100, 7);
  RunResult r = run_morvaxel({"README", "/d:c:"}, here,
                             {{"MORVAXEL_DRIVE_C", scratch.path}});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(one_piece_run("C:\\OLD.DIR\\", "README", 100), r.out));
  EXPECT_EQ(read_file(here + "/README.001"), data);
}

TEST(HdPaths, ADriveSignInsideThePieceNameIsRefusedOnCreation) {
  // C:BIG.DAT names a file of C:, but its base name keeps the drive sign.
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("BIG.DAT"), 100, 8);
  // The prefix works for reading, as the total of 100 shows, but the piece path becomes
  // C:\C:BIG.001. POSIX file systems commonly accept a colon, so the program has to refuse the
  // name itself.
  RunResult r = run_morvaxel({"c:big.dat", "/d:c:"}, scratch.path);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(
      ex::summary(ex::hard_disk("C:\\", "C:BIG")) + ex::total_bytes(100) +
          ex::creating_file("C:\\C:BIG.001") + ex::stopped(ex::kErrWrite),
      r.out));
  EXPECT_EQ(r.err, "morvaxel: " + scratch.path +
                       "/C:BIG.001: create: a file name cannot hold \":\"\n");
  EXPECT_EQ(list_folder(scratch.path), std::vector<std::string>{"BIG.DAT"});
  EXPECT_EQ(read_file(scratch.file("BIG.DAT")), data);
}

// Host paths begin with the same slash as switches, so the program has to tell the two apart. The
// sources add up to 70030 bytes, which take two pieces at the default size.
TEST(HdPaths, AbsoluteHostPathsAreSourcesWhateverTheirCase) {
  ScratchDir scratch;
  std::string here = scratch.make_dir("here");
  scratch.make_dir("Data Files/Sub");
  std::string big =
      write_random_file(scratch.file("Data Files/Sub/Big.Dat"), 70000, 41);
  std::string small = write_random_file(scratch.file("small.bin"), 30, 42);
  // Upper-cased like every word, found whatever the case; a host path after
  // the switches is no source and no switch either, and is named as one
  // passed over.
  RunResult r = run_morvaxel({scratch.file("Data Files/Sub/Big.Dat"),
                              scratch.file("small.bin"), "/d:c:", "/new/x"},
                             here);
  EXPECT_EQ(r.exit_status, 0);
  // The stray word /new/x begins like the switch /n. Had it been read as one, the summary would
  // show new sets as switched on and this comparison would fail.
  EXPECT_TRUE(
      same_bytes(ex::hard_disk_run(ex::hard_disk("C:\\", "BIG"), {}, 70030,
                                   ex::piece_paths("C:\\", "BIG", 2)),
                 r.out));
  EXPECT_EQ(r.err,
            "morvaxel: /new/x: ignored: source names come before the "
            "switches\n");
  EXPECT_EQ(list_folder(here),
            (std::vector<std::string>{"BIG.001", "BIG.002"}));
  // Within one set the sources run on without a break, so the pieces joined give the first source
  // followed directly by the second.
  EXPECT_EQ(joined(here, {"BIG.001", "BIG.002"}), big + small);

  RunResult missing = run_morvaxel({scratch.file("gone/x.dat"), "/d:c:"}, here);
  EXPECT_EQ(missing.exit_status, 255);
  EXPECT_TRUE(same_bytes(
      ex::summary(ex::hard_disk("C:\\", "X")) + ex::stopped(ex::kErrNoSources),
      missing.out));
  // The part of the path that exists keeps its spelling on disk; the part that was not found
  // appears in the upper-cased form it was searched under.
  EXPECT_EQ(missing.err, "morvaxel: " + scratch.path +
                             "/GONE/X.DAT: open: No such file or directory\n");
}

// Source names with folders and in other spellings; the pieces always go
// to the target folder under the formed (upper-case) name.
struct LookupCase {
  const char* title;
  std::vector<std::string> files;  // made with distinct contents
  std::string argument;
  int chosen;  // index into files of the one that is split
  // Expected base name of the piece: upper case, without folder, drive or extension.
  std::string base;
};

// Shows the title in failure messages in place of the raw bytes of the struct.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.title; }

class HdSourceLookup : public ::testing::TestWithParam<LookupCase> {};

// Lists the folder before and after the run, so that exactly one new file is allowed and a piece
// written beside a source in a subfolder is noticed. For SlashFolder the list goes from "data" to
// "BIG.001" and "data".
TEST_P(HdSourceLookup, FindsTheSourceAndNamesThePiecesAfterIt) {
  const LookupCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> data;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    std::string path = scratch.file(c.files[i]);
    std::size_t cut = c.files[i].find_last_of('/');
    // The subfolder has to exist before the file can be written into it.
    if (cut != std::string::npos) scratch.make_dir(c.files[i].substr(0, cut));
    // Length and seed both depend on the index, so a wrongly chosen source shows in the total as
    // well as in the contents: 50 bytes for the first file, 51 for the second.
    data.push_back(write_random_file(path, 50 + i, 20 + i));
  }
  std::vector<std::string> before = list_folder(scratch.path);
  RunResult r = run_morvaxel({c.argument, "/d:c:"}, scratch.path);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(
      same_bytes(one_piece_run("C:\\", c.base, data[c.chosen].size()), r.out));
  std::vector<std::string> after = list_folder(scratch.path);
  before.push_back(c.base + ".001");
  // The new name was added at the end, and the comparison below needs both lists in the same
  // order.
  std::sort(before.begin(), before.end());
  EXPECT_EQ(after, before);
  EXPECT_EQ(read_file(scratch.file(c.base + ".001")), data[c.chosen]);
  // The sources must come through unchanged, including the one that differs only in case.
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    EXPECT_EQ(read_file(scratch.file(c.files[i])), data[i]) << c.files[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HdSourceLookup,
    ::testing::Values(
        LookupCase{"LowerCaseFile", {"big.dat"}, "BIG.DAT", 0, "BIG"},
        LookupCase{"MixedCaseFile", {"Big.Dat"}, "big.dat", 0, "BIG"},
        LookupCase{
            "ExactSpellingWins", {"big.dat", "BIG.DAT"}, "big.dat", 1, "BIG"},
        LookupCase{"SlashFolder", {"data/Big.Dat"}, "data/big.dat", 0, "BIG"},
        LookupCase{
            "BackslashFolder", {"Data/big.dat"}, "DATA\\BIG.DAT", 0, "BIG"},
        LookupCase{
            "DriveAndRoot", {"SUB/big.dat"}, "C:\\SUB\\BIG.DAT", 0, "BIG"},
        LookupCase{"NoExtension", {"readme"}, "README", 0, "README"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) {
      return std::string(info.param.title);
    });

// ---- the 79-character limit ------------------------------------------------

// A current folder so long that the target path, or the piece path in it,
// passes 79 characters: the run stops before the summary and leaves the
// folder as it was.
TEST(HdPaths, CurrentFolderTooLongStopsBeforeTheSummary) {
  struct Case {
    std::size_t folder_length;
    const char* why;
  };
  // The two rows fail at different points. With 76 characters the target path alone is too long;
  // with 69 the target path has 73 characters and fits, and only the added BIG.001 brings it to
  // 80.
  const Case cases[] = {
      {76, "C:\\ + 76 characters + \\ is 80 characters"},
      {69, "C:\\ + 69 + \\ + BIG + .001 is 80 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScratchDir scratch;
    std::string here = scratch.make_dir(std::string(c.folder_length, 'D'));
    write_random_file(here + "/BIG.DAT", 10, 1);
    RunResult r = run_morvaxel({"BIG.DAT", "/d:c:"}, here,
                               {{"MORVAXEL_DRIVE_C", scratch.path}});
    EXPECT_EQ(r.exit_status, 255);
    // The error is the whole output: the path is checked before the summary is printed.
    EXPECT_TRUE(same_bytes(ex::stopped(ex::kErrPathTooLong), r.out));
    EXPECT_EQ(list_folder(here), std::vector<std::string>{"BIG.DAT"});
  }
}

TEST(HdPaths, PiecePathOfExactly79CharactersIsMade) {
  // C:\ + 68 + \ + BIG + .001 = 79 characters.
  ScratchDir scratch;
  std::string folder(68, 'D');
  std::string here = scratch.make_dir(folder);
  std::string data = write_random_file(here + "/BIG.DAT", 10, 1);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:c:"}, here,
                             {{"MORVAXEL_DRIVE_C", scratch.path}});
  std::string destination = "C:\\" + folder + "\\";
  // Checks the test's own arithmetic, since with a different length the run would no longer sit on
  // the limit.
  ASSERT_EQ((destination + "BIG.001").size(), 79u);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(one_piece_run(destination, "BIG", 10), r.out));
  EXPECT_EQ(read_file(here + "/BIG.001"), data);
}

// Three runs share one folder. The piece of the first stays there, and the last check uses it to
// show that the two refused runs added nothing.
TEST(HdPaths, TargetNameLengthLimits) {
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("BIG.DAT"), 10, 1);
  // C:\ + 72 + .001 = 79: made.
  std::string name72(72, 'P');
  RunResult fits =
      run_morvaxel({"BIG.DAT", "/d:c:", "/t:" + name72}, scratch.path);
  EXPECT_EQ(fits.exit_status, 0);
  EXPECT_TRUE(same_bytes(one_piece_run("C:\\", name72, 10), fits.out));
  EXPECT_EQ(read_file(scratch.file(name72 + ".001")), data);
  // 73 characters leave no room for the extension.
  RunResult too_long = run_morvaxel(
      {"BIG.DAT", "/d:c:", "/t:" + std::string(73, 'P')}, scratch.path);
  EXPECT_EQ(too_long.exit_status, 255);
  EXPECT_TRUE(same_bytes(ex::stopped(ex::kErrPathTooLong), too_long.out));
  // 79 characters fit the switch, not the path.
  RunResult longest = run_morvaxel(
      {"BIG.DAT", "/d:c:", "/t:" + std::string(79, 'P')}, scratch.path);
  EXPECT_EQ(longest.exit_status, 255);
  EXPECT_TRUE(same_bytes(ex::stopped(ex::kErrPathTooLong), longest.out));
  EXPECT_EQ(piece_files(scratch.path),
            std::vector<std::string>{name72 + ".001"});
}

// The 79-character limit is for piece paths, not for sources: a name of 204 characters is read
// without trouble when /t gives a short target name.
TEST(HdPaths, LongSourceNameWithATargetName) {
  // Source names may be far longer than a piece path.
  ScratchDir scratch;
  std::string long_name = std::string(200, 'L') + ".DAT";
  std::string data = write_random_file(scratch.file(long_name), 10, 1);
  RunResult r = run_morvaxel({long_name, "/d:c:", "/t:OUT"}, scratch.path);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(one_piece_run("C:\\", "OUT", 10), r.out));
  EXPECT_EQ(read_file(scratch.file("OUT.001")), data);

  // Without /t the base is the 200 letters of the source name, so the piece path would have 3 +
  // 200 + 4 = 207 characters.
  RunResult unnamed = run_morvaxel({long_name, "/d:c:"}, scratch.path);
  EXPECT_EQ(unnamed.exit_status, 255);
  EXPECT_TRUE(same_bytes(ex::stopped(ex::kErrPathTooLong), unnamed.out));
}

// Only the first set's path is checked before the summary. With /n a later set's path is formed
// when that set begins, so A.001 is complete and the total of 20 already counts both sources by
// the time the error comes.
TEST(HdPaths, LaterSetWithAPathTooLongStopsAfterTheEarlierSet) {
  ScratchDir scratch;
  std::string a = write_random_file(scratch.file("A.DAT"), 10, 1);
  std::string long_name(75, 'L');  // C:\ + 75 + .001 = 82
  write_random_file(scratch.file(long_name), 10, 2);
  RunResult r = run_morvaxel({"A.DAT", long_name, "/d:c:", "/n"}, scratch.path);
  ex::Summary s = ex::hard_disk("C:\\", "A");
  s.new_set = "YES";
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(ex::summary(s) + ex::total_bytes(20) +
                             ex::creating_file("C:\\A.001") +
                             ex::stopped(ex::kErrPathTooLong),
                         r.out));
  // The finished set stays.
  EXPECT_EQ(piece_files(scratch.path), std::vector<std::string>{"A.001"});
  EXPECT_EQ(read_file(scratch.file("A.001")), a);
}

// ---- 999 pieces a set ------------------------------------------------------

TEST(HdPaths, ASetHoldsAtMost999Pieces) {
  // The data ends on a piece boundary, which normally adds an empty piece, and here that piece
  // takes the last free number.
  ScratchDir scratch;
  // 998 bytes: 998 pieces of one byte and the empty 999th.
  std::string data = write_random_file(scratch.file("FULL.DAT"), 998, 1);
  RunResult full = run_morvaxel({"FULL.DAT", "/d:c:", "/s:1"}, scratch.path);
  ex::Summary s = ex::hard_disk("C:\\", "FULL");
  s.size = "1";
  std::vector<std::string> paths = ex::piece_paths("C:\\", "FULL", 999);
  EXPECT_EQ(full.exit_status, 0);
  EXPECT_TRUE(same_bytes(ex::hard_disk_run(s, {}, 998, paths), full.out));
  std::vector<std::string> names = file_names(paths);
  EXPECT_EQ(joined(scratch.path, names), data);
  EXPECT_EQ(file_size(scratch.file("FULL.999")), 0u);
}

// Sources of the one set, and whether their bytes fit into 999 pieces of
// one byte: the 1000th piece is refused only when it would receive a byte,
// and a set whose sizes show that is refused before its first piece.
struct LimitCase {
  const char* name;
  std::vector<std::size_t> sizes;  // OVER.DAT, then TAIL.DAT when given
  bool fits;
};

class HdPieceLimit : public ::testing::TestWithParam<LimitCase> {};

// With 999 bytes the boundary rule would ask for an empty 1000th piece. It is left out and the run
// succeeds, which is why the fitting rows expect exactly 999 pieces.
TEST_P(HdPieceLimit, StopsOnlyWhenBytesRemain) {
  const LimitCase& c = GetParam();
  ScratchDir scratch;
  // A row of the table can hold at most two sizes, one for each name here.
  const char* const kNames[] = {"OVER.DAT", "TAIL.DAT"};
  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < c.sizes.size(); ++i) {
    names.push_back(kNames[i]);
    contents.push_back(random_bytes(c.sizes[i], 2 + i));
  }
  const Sources sources = write_sources(scratch.path, names, contents);
  const std::string all = sources.joined();
  const std::uint64_t total = sources.total;
  std::vector<std::string> args = sources.args;
  args.insert(args.end(), {"/d:c:", "/s:1"});
  RunResult r = run_morvaxel(args, scratch.path);
  ex::Summary s = ex::hard_disk("C:\\", "OVER");
  s.size = "1";
  std::vector<std::string> paths = ex::piece_paths("C:\\", "OVER", 999);
  // The total is printed even when the set is refused, but then no line for a created file follows
  // it.
  std::string expected = ex::summary(s) + ex::total_bytes(total);
  if (c.fits) {
    for (const std::string& p : paths) expected += ex::creating_file(p);
  }
  expected +=
      c.fits ? std::string(ex::kCompleted) : ex::stopped(ex::kErrTooManyPieces);
  EXPECT_EQ(r.exit_status, c.fits ? 0 : 255);
  EXPECT_TRUE(same_bytes(expected, r.out));
  if (c.fits) {
    EXPECT_EQ(joined(scratch.path, file_names(paths)), all.substr(0, 999));
    EXPECT_EQ(piece_files(scratch.path).size(), 999u);
  } else {
    // The refusal comes from the sizes alone, so not one of the 999 possible pieces is written
    // first.
    EXPECT_EQ(piece_files(scratch.path).size(), 0u);
  }
}

// The rows sit on both sides of the limit, with one source and with two. An empty second source
// after 999 bytes changes nothing, while a single byte there makes 1000 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HdPieceLimit,
    ::testing::Values(LimitCase{"ExactlyFull", {999}, true},
                      LimitCase{"OneByteMore", {1000}, false},
                      LimitCase{"EmptySourceAfterAFullSet", {999, 0}, true},
                      LimitCase{"ByteInTheNextSource", {999, 1}, false}),
    [](const ::testing::TestParamInfo<LimitCase>& info) {
      return std::string(info.param.name);
    });

// Each source gives 600 pieces of one byte and an empty 601st. Numbered as one set, the 1200 bytes
// would pass the limit of 999, so success shows that the count starts again.
TEST(HdPaths, NumberingStartsAgainWithEachSet) {
  // With /n each set has its own 999 pieces.
  ScratchDir scratch;
  write_random_file(scratch.file("A.DAT"), 600, 1);
  write_random_file(scratch.file("B.DAT"), 600, 2);
  RunResult r =
      run_morvaxel({"A.DAT", "B.DAT", "/d:c:", "/s:1", "/n"}, scratch.path);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(piece_files(scratch.path).size(), 2u * 601u);
  EXPECT_EQ(file_size(scratch.file("B.601")), 0u);
}

// ---- totals beyond 32 bits -------------------------------------------------

TEST(HdPaths, TotalAbove4GiBIsShownInFull) {
  // A sparse source of 5 GiB + 7 bytes; the unmapped target drive stops the
  // run right after the total is shown, before any byte is copied.
  ScratchDir scratch;
  // The 64-bit literal is needed because shifting a plain int 5 by 30 would overflow. With
  // SMALL.DAT the total is 5368709130; cut to 32 bits it would show as 1073741834.
  std::uint64_t size = (std::uint64_t{5} << 30) + 7;
  // The file gets its length without data being written, so the test needs neither the time nor
  // the disk space of 5 GiB.
  ShellResult made = run_shell(
      "truncate -s " + std::to_string(size) + " HUGE.DAT", scratch.path);
  ASSERT_EQ(made.status, 0) << made.err;
  write_random_file(scratch.file("SMALL.DAT"), 3, 1);
  // Pieces of 8 MiB, so that the set fits into 999 of them.
  RunResult r =
      run_morvaxel({"HUGE.DAT", "SMALL.DAT", "/d:q:", "/s:8M"}, scratch.path);
  EXPECT_EQ(r.exit_status, 255);
  ex::Summary s = ex::hard_disk("Q:\\", "HUGE");
  // The summary repeats the size as it was typed, not converted to bytes.
  s.size = "8M";
  EXPECT_TRUE(same_bytes(ex::summary(s) + ex::total_bytes(size + 3) +
                             ex::creating_file("Q:\\HUGE.001") +
                             ex::stopped(ex::kErrWrite),
                         r.out));
}

}  // namespace
}  // namespace morvaxel::test_support
