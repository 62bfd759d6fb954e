// End-to-end: erasing the target diskette.  /c with its question, /x, the
// question for a diskette without room for a minimum write, and the keys
// that answer them, on images that mtools filled with long names, hidden,
// system and read-only files and nested folders.  fsck.fat and mtools judge
// what is left on the diskette.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

enum class Disk {
  kBlank,             // mkfs.fat, nothing on it but the label
  kCluttered,         // files and folders of every kind
  kReadOnlyInRoot,    // cluttered, and a read-only file in the root
  kReadOnlyInFolder,  // cluttered, and a read-only file in a folder
  kFull,              // 1024 bytes free
};

// The path of the read-only file of the two read-only kinds.
std::string read_only_path(Disk kind) {
  return kind == Disk::kReadOnlyInRoot ? "::/READONLY.TXT"
                                       : "::/Folder1/READONLY.TXT";
}

// Makes `image` of `kind`, labelled OLDDISK.
bool make_disk(const std::string& image, Disk kind,
               const std::string& scratch) {
  if (!make_image(image, "OLDDISK")) return false;
  if (kind == Disk::kBlank) return true;
  if (kind == Disk::kFull) return fill_image(image, 1024);
  if (!write_file(scratch + "/data.bin", random_bytes(30000, 3)) ||
      !write_file(scratch + "/text.txt", random_text(5000, 4, 50))) {
    return false;
  }
  std::string i = mtools_image(image);
  std::string cmd =
      "mmd" + i + "::Folder1 '::Folder1/Nested Long Dir' '::Empty Dir' && " +
      "mcopy" + i + "text.txt '::A long file name.txt' && " +  //
      "mcopy" + i + "data.bin ::HIDDEN.BIN && " +              //
      "mattrib" + i + "+h ::HIDDEN.BIN && " +                  //
      "mcopy" + i + "data.bin ::SYSTEM.BIN && " +              //
      "mattrib" + i + "+s ::SYSTEM.BIN && " +                  //
      "mcopy" + i + "text.txt ::Folder1/INNER.TXT && " +       //
      "mattrib" + i + "+h +s ::Folder1/INNER.TXT && " +        //
      "mcopy" + i + "data.bin '::Folder1/Nested Long Dir/deep file.bin'";
  if (kind == Disk::kReadOnlyInRoot || kind == Disk::kReadOnlyInFolder) {
    std::string path = "'" + read_only_path(kind).substr(2) + "'";
    path.insert(1, "::");
    cmd +=
        " && mcopy" + i + "text.txt " + path + " && mattrib" + i + "+r " + path;
  }
  return shell_ok(cmd, scratch);
}

enum class After {
  kErased,        // only the new piece is on the diskette
  kKept,          // what was there stays, and the piece joins it if written
  kReadOnlyLeft,  // the erase stopped at the read-only file, which stays
};

struct EraseCase {
  const char* title;
  Disk disk;
  std::vector<std::string> switches;
  std::string input;  // the first key answers the progress prompt
  // What follows the progress prompt's echo: questions, echoed answers,
  // the erase line, and the stop when there is one.
  std::string between;
  bool completes;
  After after;
};

void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.title; }

class FloppyErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(FloppyErase, AnswersDecideWhatIsErased) {
  const EraseCase& c = GetParam();
  ScratchDir scratch;
  std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_disk(image, c.disk, scratch.path));
  std::vector<std::string> before = image_tree(image);
  std::optional<std::uint64_t> free_before = free_bytes(image);
  ASSERT_TRUE(free_before.has_value());
  if (c.disk != Disk::kBlank && c.disk != Disk::kFull) {
    ASSERT_GT(live_long_name_entries(image), 0);
  }
  std::string data = write_random_file(scratch.file("BIG.DAT"), 10000, 9);

  std::vector<std::string> args = {"BIG.DAT"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  RunResult r = run_floppy(args, scratch.path, c.input, image);

  ex::Summary summary = floppy_summary("BIG");
  for (const std::string& s : c.switches) {
    if (s == "/c") summary.clear = "YES";
    if (s == "/x") summary.skip_verify = "YES";
  }
  std::string expected = ex::summary(summary) + ex::total_bytes(10000) +
                         ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") +
                         "x" + c.between;
  if (c.completes) {
    expected += capacity(c.after == After::kErased ? kBlankFree : *free_before);
    expected += ex::kCompleted;
  }
  EXPECT_EQ(r.exit_status, c.completes ? 0 : 255);
  EXPECT_TRUE(same_bytes(expected, r.out));

  EXPECT_TRUE(fsck_clean(image));
  // The erase leaves the volume label alone.
  EXPECT_EQ(label_of(image), "OLDDISK");
  std::vector<std::string> tree = image_tree(image);
  switch (c.after) {
    case After::kErased:
      EXPECT_EQ(tree, std::vector<std::string>{"::/BIG.001"});
      EXPECT_EQ(live_long_name_entries(image), 0);
      break;
    case After::kKept: {
      std::vector<std::string> expected_tree = before;
      if (c.completes) expected_tree.push_back("::/BIG.001");
      std::sort(expected_tree.begin(), expected_tree.end());
      EXPECT_EQ(tree, expected_tree);
      break;
    }
    case After::kReadOnlyLeft: {
      std::string path = read_only_path(c.disk);
      EXPECT_NE(std::find(tree.begin(), tree.end(), path), tree.end());
      EXPECT_TRUE(image_file(image, path.substr(3)) ==
                  random_text(5000, 4, 50));
      EXPECT_EQ(std::find(tree.begin(), tree.end(), "::/BIG.001"), tree.end());
      break;
    }
  }
  expect_pieces_give_back({image}, data, c.completes);
}

const std::string kQuestion = kConfirmErase;
const std::string kFullQuestion = kConfirmEraseFull;
const std::string kAbort = ex::stopped(ex::kErrUserAbort);

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppyErase,
    ::testing::Values(
        // /c: asked, and Y (in either case) erases the whole tree.
        EraseCase{.title = "ClearYesErasesEverything",
                  .disk = Disk::kCluttered,
                  .switches = {"/c"},
                  .input = "xY",
                  .between = kQuestion + "Y" + kErasing,
                  .completes = true,
                  .after = After::kErased},
        EraseCase{.title = "ClearLowerCaseYes",
                  .disk = Disk::kCluttered,
                  .switches = {"/c"},
                  .input = "xy",
                  .between = kQuestion + "y" + kErasing,
                  .completes = true,
                  .after = After::kErased},
        // /x: erased without the question.
        EraseCase{.title = "ClearWithXSkipsTheQuestion",
                  .disk = Disk::kCluttered,
                  .switches = {"/c", "/x"},
                  .input = "x",
                  .between = kErasing,
                  .completes = true,
                  .after = After::kErased},
        // Another key asks once more (the tone never reaches the output);
        // N keeps everything and the piece goes into the free room.
        EraseCase{.title = "ClearOtherKeyAsksAgainThenNoKeeps",
                  .disk = Disk::kCluttered,
                  .switches = {"/c"},
                  .input = "xQN",
                  .between = kQuestion + "Q" + kQuestion + "N",
                  .completes = true,
                  .after = After::kKept},
        EraseCase{.title = "ClearEscAtQuestion",
                  .disk = Disk::kCluttered,
                  .switches = {"/c"},
                  .input = "x\x1b",
                  .between = kQuestion + kAbort,
                  .completes = false,
                  .after = After::kKept},
        EraseCase{.title = "ClearEndOfInputAtQuestion",
                  .disk = Disk::kCluttered,
                  .switches = {"/c"},
                  .input = "x",
                  .between = kQuestion + kAbort,
                  .completes = false,
                  .after = After::kKept},
        // /x alone changes nothing for a diskette with room.
        EraseCase{.title = "XWithoutClearKeeps",
                  .disk = Disk::kCluttered,
                  .switches = {"/x"},
                  .input = "x",
                  .between = "",
                  .completes = true,
                  .after = After::kKept},
        // A read-only file is not deleted: the erase stops there.
        EraseCase{
            .title = "ReadOnlyFileInRootStopsTheErase",
            .disk = Disk::kReadOnlyInRoot,
            .switches = {"/c"},
            .input = "xY",
            .between = kQuestion + "Y" + kErasing + ex::stopped(kErrClear),
            .completes = false,
            .after = After::kReadOnlyLeft},
        EraseCase{.title = "ReadOnlyFileInFolderStopsTheErase",
                  .disk = Disk::kReadOnlyInFolder,
                  .switches = {"/c", "/x"},
                  .input = "x",
                  .between = kErasing + ex::stopped(kErrClear),
                  .completes = false,
                  .after = After::kReadOnlyLeft},
        // An empty diskette is neither asked about nor erased.
        EraseCase{.title = "ClearOnEmptyDisketteAsksNothing",
                  .disk = Disk::kBlank,
                  .switches = {"/c"},
                  .input = "x",
                  .between = "",
                  .completes = true,
                  .after = After::kKept},
        EraseCase{.title = "ClearWithXOnEmptyDisketteErasesNothing",
                  .disk = Disk::kBlank,
                  .switches = {"/c", "/x"},
                  .input = "x",
                  .between = "",
                  .completes = true,
                  .after = After::kKept},
        // Fewer than 2048 bytes free and no /c: only Y goes on.
        EraseCase{.title = "FullYesErases",
                  .disk = Disk::kFull,
                  .switches = {},
                  .input = "xY",
                  .between = kFullQuestion + "Y" + kErasing,
                  .completes = true,
                  .after = After::kErased},
        EraseCase{.title = "FullLowerCaseYesErases",
                  .disk = Disk::kFull,
                  .switches = {},
                  .input = "xy",
                  .between = kFullQuestion + "y" + kErasing,
                  .completes = true,
                  .after = After::kErased},
        EraseCase{.title = "FullNoStops",
                  .disk = Disk::kFull,
                  .switches = {},
                  .input = "xN",
                  .between = kFullQuestion + "N" + kAbort,
                  .completes = false,
                  .after = After::kKept},
        EraseCase{.title = "FullOtherKeyStops",
                  .disk = Disk::kFull,
                  .switches = {},
                  .input = "xQ",
                  .between = kFullQuestion + "Q" + kAbort,
                  .completes = false,
                  .after = After::kKept},
        EraseCase{.title = "FullEscStops",
                  .disk = Disk::kFull,
                  .switches = {},
                  .input = "x\x1b",
                  .between = kFullQuestion + kAbort,
                  .completes = false,
                  .after = After::kKept},
        EraseCase{.title = "FullEndOfInputStops",
                  .disk = Disk::kFull,
                  .switches = {},
                  .input = "x",
                  .between = kFullQuestion + kAbort,
                  .completes = false,
                  .after = After::kKept},
        // /x does not answer this question.
        EraseCase{.title = "FullWithXStillAsks",
                  .disk = Disk::kFull,
                  .switches = {"/x"},
                  .input = "xY",
                  .between = kFullQuestion + "Y" + kErasing,
                  .completes = true,
                  .after = After::kErased}));

// ---- entries that only byte-crafted or foreign diskettes hold ---------------

// Offsets on a 1.44 MB diskette from mkfs.fat: the root directory at sector
// 19 and the first data cluster (cluster 2) at sector 33.
constexpr std::size_t kRootAt = 19 * 512;
constexpr std::size_t kCluster2At = 33 * 512;

struct OddCase {
  const char* title;
  // After mkfs.fat with the label OLDDISK (root entry 0), mtools makes
  // these, and then the 11 name bytes of root entry 1 become `root_name`
  // unless it is empty.
  std::string mtools;
  std::string root_name;
  bool label_in_folder;  // a label entry as entry 3 of the folder at cluster 2
};

void PrintTo(const OddCase& c, std::ostream* os) { *os << c.title; }

class FloppyEraseOdd : public ::testing::TestWithParam<OddCase> {};

// Every entry that fsck.fat accepts can be erased.
TEST_P(FloppyEraseOdd, EveryEntryFsckAcceptsIsErased) {
  const OddCase& c = GetParam();
  ScratchDir scratch;
  std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_image(image, "OLDDISK"));
  ASSERT_TRUE(write_file(scratch.file("x.txt"), "some bytes"));
  ASSERT_TRUE(shell_ok(c.mtools, scratch.path));
  if (!c.root_name.empty()) {
    ASSERT_TRUE(patch_file(image, kRootAt + 32, c.root_name));
  }
  if (c.label_in_folder) {
    std::string label = "INNERLABEL ";
    label += '\x08';
    label += std::string(20, '\0');
    ASSERT_TRUE(patch_file(image, kCluster2At + 96, label));
  }
  ASSERT_TRUE(fsck_clean(image));
  std::string data = write_random_file(scratch.file("BIG.DAT"), 10000, 9);
  RunResult r = run_floppy({"BIG.DAT", "/c", "/x"}, scratch.path, "x", image);
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_TRUE(r.out.ends_with(capacity(kBlankFree) + ex::kCompleted))
      << escaped(r.out);
  EXPECT_TRUE(fsck_clean(image));
  EXPECT_EQ(label_of(image), "OLDDISK");
  EXPECT_EQ(image_tree(image), std::vector<std::string>{"::/BIG.001"});
  expect_pieces_give_back({image}, data, true);
}

const std::string kCopyX = "mcopy -i a.img x.txt ::XABC.TXT";

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppyEraseOdd,
    ::testing::Values(
        // A name whose first byte is 0xE5 is stored with 0x05 in its place.
        OddCase{"FirstByteE5", kCopyX,
                "\x05"
                "ABC    TXT",
                false},
        // Bytes above 0x7F, as code pages store accented letters.
        OddCase{"HighBytes", kCopyX,
                "\x81\x94"
                "BC    TXT",
                false},
        OddCase{"BlankInside", kCopyX, "A B     TXT", false},
        // A label entry inside a folder, which no search returns.
        OddCase{"LabelInAFolder",
                "mmd -i a.img ::SUB && mcopy -i a.img x.txt ::SUB/X.TXT", "",
                true}));

}  // namespace
}  // namespace morvaxel::test_support::floppy
