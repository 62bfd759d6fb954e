// The rules the option checks apply to the target: which drives are
// floppies, which /v: texts are labels, and the label made from a piece's
// file name.

#include <gtest/gtest.h>

#include <string>

#include "media/drive.h"
#include "media/label.h"

namespace morvaxel {
namespace {

// Checks three functions by table: the floppy test on a target path, the check of a volume label,
// and the label built from a piece's path. The label check works on JobOptions in place, so its
// tests look at the result, the rewritten text and the mode together. The other two are judged by
// their return value alone.
TEST(IsFloppyTarget, ExactlyAColonAndBColon) {
  const std::pair<const char*, int> cases[] = {
      {"A:", 1}, {"B:", 1}, {"C:", 0},  {"D:", 0},   {"Z:", 0},
      {"1:", 0}, {"a:", 0}, {"b:", 0},  {"A:\\", 0}, {"A:X", 0},
      {"A", 0},  {"", 0},   {"AB:", 0}, {"B:\\", 0},
  };
  // Lower-case "a:" gives 0, so the path must be upper-cased before it is asked about.
  for (const auto& [drive, floppy] : cases) {
    EXPECT_EQ(is_floppy_target(drive), floppy) << drive;
  }
}

struct LabelCase {
  std::string input;
  std::uint8_t result;
  std::string label;
  std::uint8_t mode;
};

TEST(CheckVolumeLabel, Table) {
  const LabelCase cases[] = {
      {"backup", 0, "BACKUP", 0},
      {"MY DISK", 0, "MY DISK", 0},
      {"[OLD]", 0, "[OLD]", 0},
      {"ABCDEFGHIJKL", 0, "ABCDEFGHIJKL", 0},
      {"!#$%&'()-[\\]", 0, "!#$%&'()-[\\]", 0},
      {"^_@`09AZ az", 0, "^_@`09AZ AZ", 0},
      {"MY.DISK", 0xFF, "", 0},
      {"A+B", 0xFF, "", 0},
      {"a~", 0xFF, "", 0},
      {"DISK\x01", 0xFF, "", 0},
      {"DISK\xC8", 0xFF, "", 0},
      // Only the first character selects a mode; the text stays.
      {"-", 0, "-", 1},
      {"-KEEP", 0, "-KEEP", 1},
      {"-A.B", 0, "-A.B", 1},
      {"+", 0, "+", 2},
      {"+x.y", 0, "+X.Y", 2},
      // A double quote ends the text.
      {"AB\"CD", 0, "AB", 0},
      {"\"ABC", 0, "", 0},
      {"AB\"C.D", 0, "AB", 0},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.input);
    JobOptions options;
    // The text is assigned directly, without parse_switch, so the upper case expected below is the
    // label check's own work.
    options.volume_label.assign(c.input);
    EXPECT_EQ(check_volume_label(options), c.result);
    EXPECT_EQ(options.volume_label.view(), c.label);
    EXPECT_EQ(options.label_mode, c.mode);
  }
}

TEST(CheckVolumeLabel, EverySignOutsideTheAllowedSetIsInvalid) {
  for (char bad : std::string("*+,./:;<=>?{|}~")) {
    JobOptions options;
    // "OK" in front keeps "+" from being the first character, where it would select a mode instead
    // of being refused.
    options.volume_label.assign(std::string("OK") + bad);
    EXPECT_EQ(check_volume_label(options), 0xFF) << bad;
    EXPECT_TRUE(options.volume_label.empty()) << bad;
  }
}

TEST(LabelFromFileName, Table) {
  // A dot after exactly eight characters is dropped, otherwise the last dot becomes "_"; the
  // result is cut at twelve, so "ABCDEFGHI_001" loses its final 1.
  const std::pair<const char*, const char*> cases[] = {
      {"A:\\REPORT12.001", "REPORT12001"},
      {"A:\\DATA.001", "DATA_001"},
      {"A:\\X.012", "X_012"},
      {"B:\\ABCDEFGH.999", "ABCDEFGH999"},
      {"A:\\DATA.TAR.001", "DATA.TAR001"},
      {"A:\\ABCDEFGHI.001", "ABCDEFGHI_00"},
      {"A:\\LONGERNAME.TXT.001", "LONGERNAME.T"},
  };
  for (const auto& [path, label] : cases) {
    EXPECT_EQ(label_from_file_name(path).view(), label) << path;
  }
}

}  // namespace
}  // namespace morvaxel
