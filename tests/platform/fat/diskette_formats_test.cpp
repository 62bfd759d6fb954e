// The table of diskette formats: every row lays down the geometry mkfs.fat
// gives that size (the parameter block byte for byte), and the names are
// read from it as the settings and the hints use them.
#include "platform/fat/diskette_formats.h"

#include <string>

#include "support/fat_engine.h"

namespace {

using namespace fat_test;
using namespace morvaxel;

TEST(DisketteFormats, EveryRowIsTheGeometryMkfsFatGivesItsSize) {
  for (const fat::DisketteFormat& row : fat::kDisketteFormats) {
    SCOPED_TRACE(row.name);
    ScratchDir scratch;
    const std::string ours = scratch.file("ours.img");
    const std::string theirs = scratch.file("theirs.img");
    ASSERT_EQ(fat::format_floppy(ours.c_str(), row.kib), kOk);
    ASSERT_TRUE(make_image(theirs, "", row.kib));
    const Bytes a = read_host_file(ours);
    const Bytes b = read_host_file(theirs);
    ASSERT_EQ(a.size(), std::size_t{row.total_sectors} * 512);
    ASSERT_EQ(a.size(), b.size());
    // Bytes per sector up to the number of heads.
    EXPECT_EQ(Bytes(a.begin() + 0x0B, a.begin() + 0x1C),
              Bytes(b.begin() + 0x0B, b.begin() + 0x1C));
    EXPECT_TRUE(fsck_clean(ours));
  }
}

TEST(DisketteFormats, NamesAreReadFromTheRows) {
  ASSERT_NE(fat::format_named("1.44m"), nullptr);
  EXPECT_EQ(fat::format_named("1.44m")->kib, 1440u);
  EXPECT_EQ(fat::format_named("2.88M"), fat::format_of_size(2880));
  for (const char* none : {"", "1.44", "1440", "1.44MB", "3M"}) {
    EXPECT_EQ(fat::format_named(none), nullptr) << none;
  }
  EXPECT_EQ(fat::format_of_size(1680), nullptr);
  EXPECT_EQ(fat::format_names(), "360K, 720K, 1.2M, 1.44M or 2.88M");
  EXPECT_EQ(fat::fewest_format_sectors(), 720u);
  EXPECT_EQ(fat::most_format_sectors(), 5760u);
}

}  // namespace
