// End-to-end: volume labels over a run of three diskettes, each made by
// mkfs.fat with a label of its own (OLD1, OLD2, OLD3) so that a removed or
// kept label shows; mlabel reads the labels back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

struct LabelCase {
  const char* title;
  std::vector<std::string> switches;
  std::string shown;                // the summary's label line
  std::vector<std::string> labels;  // of diskettes 1 to 3 afterwards
  std::string base = "BIG";
  bool invalid = false;       // the text is refused with a warning
  bool fsck_refuses = false;  // fsck.fat calls the first label invalid
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.title; }

class FloppyLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(FloppyLabel, LabelsOfTheThreeDiskettes) {
  const LabelCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> images = series(scratch.file("disks"), 3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(make_image(images[i], "OLD" + std::to_string(i + 1)));
  }
  std::string data = write_random_file(scratch.file("BIG.DAT"), 3000000, 12);
  std::vector<std::string> args = {"BIG.DAT"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  RunResult r = run_floppy(args, scratch.path, "xxx", "disks/disk###.img");

  ex::Summary summary = floppy_summary(c.base);
  summary.label = c.shown;
  std::string expected = ex::summary(summary);
  if (c.invalid) expected += ex::kWarnLabelInvalid;
  expected += ex::total_bytes(3000000);
  const char* percents[] = {"0.00", "48.59", "97.18"};
  for (int i = 0; i < 3; ++i) {
    expected += ex::progress_prompt(i + 1, percents[i], "BIG.DAT", "", "A:") +
                "x" + capacity(kBlankFree);
  }
  expected += ex::kCompleted;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(expected, r.out));

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(label_of(images[i]), c.labels[i]) << "diskette " << i + 1;
    EXPECT_EQ(image_pieces(images[i]),
              std::vector<std::string>{c.base + ".00" + std::to_string(i + 1)});
  }
  expect_pieces_give_back(images, data, true,
                          c.fsck_refuses ? c.labels[0] : "");
}

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppyLabel,
    ::testing::Values(
        // A label text goes onto the first diskette; the later ones lose
        // theirs.
        LabelCase{.title = "TextOnFirstThenRemoved",
                  .switches = {"/v:BACKUP"},
                  .shown = "BACKUP",
                  .labels = {"BACKUP", "", ""}},
        LabelCase{.title = "LowerCaseTextIsUpperCased",
                  .switches = {"/v:backup"},
                  .shown = "BACKUP",
                  .labels = {"BACKUP", "", ""}},
        LabelCase{.title = "TextWithSpace",
                  .switches = {"/v:MY DISK"},
                  .shown = "MY DISK",
                  .labels = {"MY DISK", "", ""}},
        // Whatever the check accepts is written as typed: brackets, a
        // backslash, blanks in front.  fsck.fat holds these for invalid,
        // mlabel reads them back.
        LabelCase{.title = "Brackets",
                  .switches = {"/v:[old]"},
                  .shown = "[OLD]",
                  .labels = {"[OLD]", "", ""},
                  .base = "BIG",
                  .invalid = false,
                  .fsck_refuses = true},
        LabelCase{.title = "Backslash",
                  .switches = {"/v:A\\B"},
                  .shown = "A\\B",
                  .labels = {"A\\B", "", ""},
                  .base = "BIG",
                  .invalid = false,
                  .fsck_refuses = true},
        LabelCase{.title = "LeadingBlank",
                  .switches = {"/v: LEAD"},
                  .shown = " LEAD",
                  .labels = {" LEAD", "", ""},
                  .base = "BIG",
                  .invalid = false,
                  .fsck_refuses = true},
        LabelCase{.title = "EveryAllowedSign",
                  .switches = {"/v:!#$%&'()-^_"},
                  .shown = "!#$%&'()-^_",
                  .labels = {"!#$%&'()-^_", "", ""},
                  .base = "BIG",
                  .invalid = false,
                  .fsck_refuses = false},
        // Twelve characters are kept, eleven written.
        LabelCase{.title = "LongTextWrittenWithElevenCharacters",
                  .switches = {"/v:ABCDEFGHIJKLM"},
                  .shown = "ABCDEFGHIJKL",
                  .labels = {"ABCDEFGHIJK", "", ""}},
        LabelCase{.title = "MinusRemovesEveryLabel",
                  .switches = {"/v:-"},
                  .shown = "<DELETE>-",
                  .labels = {"", "", ""}},
        LabelCase{.title = "MinusWithTextStillRemoves",
                  .switches = {"/v:-KEEP"},
                  .shown = "<DELETE>-KEEP",
                  .labels = {"", "", ""}},
        // Each diskette is named after its own piece.
        LabelCase{.title = "PlusNamesAfterThePiece",
                  .switches = {"/v:+"},
                  .shown = "<COPY-FILENAME>",
                  .labels = {"BIG_001", "BIG_002", "BIG_003"}},
        LabelCase{.title = "PlusWithEightCharacterNameDropsThePoint",
                  .switches = {"/v:+", "/t:REPORT12"},
                  .shown = "<COPY-FILENAME>",
                  .labels = {"REPORT12001", "REPORT12002", "REPORT12003"},
                  .base = "REPORT12"},
        // An invalid text warns and changes no label.
        LabelCase{.title = "PointIsInvalid",
                  .switches = {"/v:MY.DISK"},
                  .shown = "<UNCHANGED>",
                  .labels = {"OLD1", "OLD2", "OLD3"},
                  .base = "BIG",
                  .invalid = true},
        LabelCase{.title = "PlusInsideIsInvalid",
                  .switches = {"/v:A+B"},
                  .shown = "<UNCHANGED>",
                  .labels = {"OLD1", "OLD2", "OLD3"},
                  .base = "BIG",
                  .invalid = true}));

}  // namespace
}  // namespace morvaxel::test_support::floppy
