// Piece paths: base names, the target name and extensions.

#include <gtest/gtest.h>

#include <string>

#include "split/naming.h"

namespace morvaxel {
namespace {

// Backslash and slash both separate, and whichever comes last decides. A colon does not, so
// B:REPORT.TXT comes back whole.
TEST(BaseName, PartAfterTheLastSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\DATA\\REPORT.TXT", "REPORT.TXT"},
      {"REPORT.TXT", "REPORT.TXT"},
      {"B:REPORT.TXT", "B:REPORT.TXT"},
      {"DATA/BIG.DAT", "BIG.DAT"},
      {"A\\B/C", "C"},
      {"A/B\\C.D", "C.D"},
      {"DIR\\", ""},
      {"\\ROOT", "ROOT"},
      {"", ""},
  };
  for (const auto& [path, base] : cases)
    EXPECT_EQ(base_name(path), base) << path;
}

// The second path loses its drive and directory, except in B:REPORT.TXT, where no separator cuts
// off the drive. The old text in the result must be replaced, not added to.
TEST(BuildTargetName, TargetDirectoryAndBaseName) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"C:\\WORK\\", "D:\\DATA\\REPORT.TXT"}, "C:\\WORK\\REPORT.TXT"},
      {{"A:\\", "REPORT.TXT"}, "A:\\REPORT.TXT"},
      {{"B:\\", "C:\\OUT\\PART.DAT"}, "B:\\PART.DAT"},
      {{"C:\\", "DATA/BIG.DAT"}, "C:\\BIG.DAT"},
      {{"A:\\", "B:REPORT.TXT"}, "A:\\B:REPORT.TXT"},
  };
  for (const auto& [in, result] : cases) {
    PathText out;
    out.assign("old text");
    EXPECT_TRUE(build_target_name(in.first, in.second, out));
    EXPECT_EQ(out.view(), result);
  }
}

// The source view and the result share one PathText. In the second call the base name starts at
// offset 2, inside the 24 characters that the new directory takes up, so it has to be kept before
// the directory is written.
TEST(BuildTargetName, ThePathMayBeTheResultItself) {
  PathText path;
  path.assign("C:\\SOME\\LONGER\\FOLDER\\NAME.EXT");
  EXPECT_TRUE(build_target_name("D:\\T\\", path.view(), path));
  EXPECT_EQ(path.view(), "D:\\T\\NAME.EXT");
  // The target directory is longer than the old text, which it overwrites
  // before the base name is added.
  path.assign("X\\NAME.001");
  EXPECT_TRUE(
      build_target_name("C:\\A\\RATHER\\LONG\\TARGET\\", path.view(), path));
  EXPECT_EQ(path.view(), "C:\\A\\RATHER\\LONG\\TARGET\\NAME.001");
}

TEST(BuildTargetName, ResultOfAtMost79Characters) {
  PathText out;
  out.assign("unchanged");
  std::string dir = "C:\\" + std::string(70, 'D') + "\\";  // 74
  EXPECT_TRUE(build_target_name(dir, "X:\\ABCDE", out));   // 79
  EXPECT_EQ(out.size(), 79u);
  // Set again so that the check after the refused call proves that a failure leaves the result
  // alone.
  out.assign("unchanged");
  EXPECT_FALSE(build_target_name(dir, "X:\\ABCDEF", out));  // 80
  EXPECT_EQ(out.view(), "unchanged");
}

// Only a point after the last separator of either kind counts, so OLD.DIR stays whole. One
// extension goes at most, and .HIDDEN leaves just its directory.
TEST(StripExtension, LastPointOfTheFileNamePart) {
  const std::pair<const char*, const char*> cases[] = {
      {"A:\\REPORT.TXT", "A:\\REPORT"},
      {"A:\\ARCHIVE.ZIP", "A:\\ARCHIVE"},
      {"C:\\OLD.DIR\\README", "C:\\OLD.DIR\\README"},
      {"C:\\OLD.DIR\\README.001", "C:\\OLD.DIR\\README"},
      {"C:\\DATA.TAR.GZ", "C:\\DATA.TAR"},
      {"C:\\DATA.TAR", "C:\\DATA"},
      {"REPORT.TXT", "REPORT"},
      {"NAME.", "NAME"},
      {"C:\\X\\.HIDDEN", "C:\\X\\"},
      {"C:\\DIR.X/NAME", "C:\\DIR.X/NAME"},
      {"NOPOINT", "NOPOINT"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    PathText path;
    path.assign(in);
    strip_extension(path);
    EXPECT_EQ(path.view(), out) << in;
  }
}

}  // namespace
}  // namespace morvaxel
