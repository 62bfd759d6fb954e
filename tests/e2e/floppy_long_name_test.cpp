// End-to-end: pieces whose names are no 8.3 names.  They are written under
// their long names with a generated alias; mdir and mtype read them under
// the long name, mshortname tells the alias, fsck.fat judges the images.
// Existing long names are replaced and erased with all their entries, and
// a source is found under its long name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

constexpr const char* kSeries = "disks/disk###.img";

// The alias mtools finds for `name` in the root of `image`.
std::string alias_of(const std::string& image, const std::string& name) {
  ShellResult r =
      run_shell("mshortname" + mtools_image(image) + shell_quote("::" + name));
  EXPECT_EQ(r.status, 0) << r.err;
  std::string alias = r.out;
  if (alias.rfind("::/", 0) == 0) alias.erase(0, 3);
  if (!alias.empty() && alias.back() == '\n') alias.pop_back();
  return alias;
}

struct LongNameCase {
  const char* title;
  std::vector<std::string> switches;
  std::string base;   // the pieces' name without the number
  std::string alias;  // of piece 1 without its extension
  std::string label_line = "<UNCHANGED>";
  std::vector<std::string> labels = {"", ""};
};

void PrintTo(const LongNameCase& c, std::ostream* os) { *os << c.title; }

class FloppyLongName : public ::testing::TestWithParam<LongNameCase> {};

// backup-2024.tar, two million bytes, onto two diskettes the program
// formats.
TEST_P(FloppyLongName, PiecesUnderTheirLongNames) {
  const LongNameCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> images = series(scratch.file("disks"), 2);
  const std::string data =
      write_random_file(scratch.file("backup-2024.tar"), 2000000, 21);
  std::vector<std::string> args = {"backup-2024.tar"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  RunResult r = run_floppy(args, scratch.path, "xx", kSeries);

  ex::Summary summary = floppy_summary(c.base);
  summary.label = c.label_line;
  std::string expected =
      ex::summary(summary) + ex::total_bytes(2000000) +
      ex::progress_prompt(1, "0.00", "BACKUP-2024.TAR", "", "A:") + "x" +
      capacity(kBlankFree) +
      ex::progress_prompt(2, "72.88", "BACKUP-2024.TAR", "", "A:") + "x" +
      capacity(kBlankFree) + ex::kCompleted;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err, "");

  for (int i = 0; i < 2; ++i) {
    const std::string piece = c.base + ".00" + std::to_string(i + 1);
    EXPECT_EQ(image_pieces(images[i]), std::vector<std::string>{piece});
    EXPECT_EQ(alias_of(images[i], piece),
              c.alias + ".00" + std::to_string(i + 1));
    EXPECT_EQ(live_long_name_entries(images[i]),
              static_cast<int>((piece.size() + 12) / 13));
    EXPECT_EQ(label_of(images[i]), c.labels[i]);
  }
  expect_pieces_give_back(images, data, true);
}

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppyLongName,
    ::testing::Values(
        LongNameCase{.title = "NameLongerThanEight",
                     .switches = {},
                     .base = "BACKUP-2024",
                     .alias = "BACKUP~1"},
        LongNameCase{.title = "BlankInTheName",
                     .switches = {"/t:my backup"},
                     .base = "MY BACKUP",
                     .alias = "MYBACK~1"},
        LongNameCase{.title = "SignNoShortNameHolds",
                     .switches = {"/t:hot+cold"},
                     .base = "HOT+COLD",
                     .alias = "HOT_CO~1"},
        // The label made from a long piece name keeps the rule of labels:
        // BACKUP-2024_001, cut to twelve, written with eleven.
        LongNameCase{.title = "LabelFromTheLongName",
                     .switches = {"/v:+"},
                     .base = "BACKUP-2024",
                     .alias = "BACKUP~1",
                     .label_line = "<COPY-FILENAME>",
                     .labels = {"BACKUP-2024", "BACKUP-2024"}}));

// A label made from a long name with a sign no label may hold ends the run
// as a label that cannot be set always did, before the piece is created.
TEST(FloppyLongNameLabel, LabelNoDisketteHoldsStopsWithWriteError) {
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 10000, 4);
  RunResult r =
      run_floppy({"BIG.DAT", "/t:MY+FILE", "/v:+"}, scratch.path, "x", kSeries);
  ex::Summary summary = floppy_summary("MY+FILE");
  summary.label = "<COPY-FILENAME>";
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(
      same_bytes(ex::summary(summary) + ex::total_bytes(10000) +
                     ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") + "x" +
                     capacity(kBlankFree) + ex::stopped(ex::kErrWrite),
                 r.out));
  const std::string image = series(scratch.file("disks"), 1)[0];
  EXPECT_TRUE(image_tree(image).empty());
  EXPECT_TRUE(fsck_clean(image));
}

// A diskette with long names that mtools wrote: the piece replaces the file
// of its name, whatever its case, and leaves the others; with /c /x the
// erase then takes every long name, in folders too.
TEST(FloppyLongNameMedia, ReplacedThenErased) {
  ScratchDir scratch;
  const std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_image(image));
  write_random_file(scratch.file("old"), 30000, 5);
  const std::string tool = mtools_image(image);
  ASSERT_TRUE(shell_ok("mmd" + tool + "'::Long Folder Name' && mcopy" + tool +
                           "old ::backup-2024.001 && mcopy" + tool +
                           "old '::Some Long Name.txt' && mcopy" + tool +
                           "old '::Long Folder Name/Another Long File.bin'",
                       scratch.path));
  ASSERT_EQ(live_long_name_entries(image), 6);
  const std::string data =
      write_random_file(scratch.file("backup-2024.tar"), 100000, 6);
  const std::uint64_t free_before = free_bytes(image).value_or(0);

  RunResult r = run_floppy({"backup-2024.tar"}, scratch.path, "x", image);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(
      ex::summary(floppy_summary("BACKUP-2024")) + ex::total_bytes(100000) +
          ex::progress_prompt(1, "0.00", "BACKUP-2024.TAR", "", "A:") + "x" +
          capacity(free_before) + ex::kCompleted,
      r.out));
  EXPECT_EQ(image_tree(image), (std::vector<std::string>{
                                   "::/BACKUP-2024.001", "::/Long Folder Name/",
                                   "::/Long Folder Name/Another Long File.bin",
                                   "::/Some Long Name.txt"}));
  EXPECT_EQ(image_file(image, "BACKUP-2024.001"), data);
  EXPECT_EQ(live_long_name_entries(image), 6);
  EXPECT_TRUE(fsck_clean(image));

  r = run_floppy({"backup-2024.tar", "/c", "/x"}, scratch.path, "x", image);
  ex::Summary summary = floppy_summary("BACKUP-2024");
  summary.clear = "YES";
  summary.skip_verify = "YES";
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(
      ex::summary(summary) + ex::total_bytes(100000) +
          ex::progress_prompt(1, "0.00", "BACKUP-2024.TAR", "", "A:") + "x" +
          kErasing + capacity(kBlankFree) + ex::kCompleted,
      r.out));
  EXPECT_EQ(image_tree(image), std::vector<std::string>{"::/BACKUP-2024.001"});
  EXPECT_EQ(live_long_name_entries(image), 2);
  EXPECT_TRUE(fsck_clean(image));
}

// A source on B: named by its long name, in another case than mtools
// wrote it.
TEST(FloppyLongNameMedia, SourceFoundUnderItsLongName) {
  ScratchDir scratch;
  const std::string drive_b = scratch.file("b.img");
  ASSERT_TRUE(make_image(drive_b));
  const std::string data = write_random_file(scratch.file("photos"), 50000, 7);
  ASSERT_TRUE(shell_ok(
      "mcopy" + mtools_image(drive_b) + "photos '::Holiday Photos.tar'",
      scratch.path));
  RunResult r = run_floppy({"b:\\holiday photos.tar"}, scratch.path, "x",
                           kSeries, drive_b);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(
      ex::summary(floppy_summary("HOLIDAY PHOTOS")) + ex::total_bytes(50000) +
          ex::progress_prompt(1, "0.00", "B:\\HOLIDAY PHOTOS.TAR", "", "A:") +
          "x" + capacity(kBlankFree) + ex::kCompleted,
      r.out));
  const std::string image = series(scratch.file("disks"), 1)[0];
  EXPECT_EQ(alias_of(image, "HOLIDAY PHOTOS.001"), "HOLIDA~1.001");
  expect_pieces_give_back({image}, data, true);
}

// The list names a source on B: as its medium spells it, whatever case it
// was typed in, and the join gives it that name back.
TEST(FloppyLongNameMedia, TheListNamesASourceAsItsMediumSpellsIt) {
  ScratchDir scratch;
  const std::string drive_b = scratch.file("b.img");
  ASSERT_TRUE(make_image(drive_b));
  const std::string data = write_random_file(scratch.file("photos"), 50000, 9);
  ASSERT_TRUE(shell_ok(
      "mcopy" + mtools_image(drive_b) + "photos '::Holiday Photos.tar'",
      scratch.path));
  RunResult r = run_floppy({"b:\\holiday photos.tar", "/m"}, scratch.path, "x",
                           kSeries, drive_b);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  const std::string image = series(scratch.file("disks"), 1)[0];
  const std::string list = image_file(image, "HOLIDAY PHOTOS.SUM").value_or("");
  EXPECT_TRUE(list.ends_with("  Holiday Photos.tar\r\n")) << list;
  r = run_floppy({"A:HOLIDAY PHOTOS.001", "/j"}, scratch.make_dir("out"), "k",
                 "../disks/disk###.img");
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_EQ(list_folder(scratch.file("out")),
            std::vector<std::string>{"Holiday Photos.tar"});
  EXPECT_TRUE(read_file(scratch.file("out/Holiday Photos.tar")) == data);
}

// A source named by its alias is the file that the piece's long name
// names: the run stops before the piece is created, and the image keeps
// every byte.
TEST(FloppyLongNameMedia, SourceUnderItsAliasIsNoPiece) {
  ScratchDir scratch;
  const std::string image = scratch.file("d.img");
  ASSERT_TRUE(make_image(image));
  write_random_file(scratch.file("src"), 70000, 8);
  ASSERT_TRUE(shell_ok("mcopy" + mtools_image(image) + "src ::backup-2024.001",
                       scratch.path));
  const std::optional<std::string> before = read_file(image);
  RunRequest request;
  request.args = {"D:\\BACKUP~1.001", "/d:d:", "/t:backup-2024"};
  request.working_dir = scratch.path;
  request.env.emplace_back("MORVAXEL_DRIVE_D", image);
  RunResult r = run_morvaxel(request);
  EXPECT_EQ(r.exit_status, 255);
  const std::string tail = ex::creating_file("D:\\BACKUP-2024.001") +
                           ex::stopped(ex::kErrPieceIsSource);
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << escaped(r.out);
  EXPECT_TRUE(read_file(image) == before) << "the image changed";
}

}  // namespace
}  // namespace morvaxel::test_support::floppy
