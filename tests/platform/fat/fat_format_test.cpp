// The diskette formatter, judged by fsck.fat and mtools (the other sizes
// in tests/e2e/floppy_media_test.cpp).
#include <cerrno>

#include "platform/fat/fat_volume.h"
#include "support/fat_engine.h"

namespace {

using namespace fat_test;
using namespace morvaxel;

// Formats new images with format_floppy and checks them from three sides: the raw bytes, what
// mtools and fsck.fat make of them, and the engine itself, which mounts one and fills it to the
// last cluster. The other tests cover refusals, where an existing file must keep its contents and
// a size without a format must create nothing. Each test works in a ScratchDir of its own.
TEST(FatFormat, BlankDisketteToolsAccept) {
  ScratchDir scratch;
  const std::string image = scratch.file("new.img");
  ASSERT_EQ(fat::format_floppy(image.c_str(), 1440), kOk);
  const Bytes img = read_host_file(image);
  ASSERT_EQ(img.size(), 1474560u);
  EXPECT_TRUE(fsck_clean(image));

  const ShellResult info = mtool("minfo", image, "::");
  ASSERT_EQ(info.status, 0) << info.out;
  for (const char* line :
       {"banner:\"MORVAXEL\"", "sector size: 512 bytes",
        "cluster size: 1 sectors", "reserved (boot) sectors: 1", "fats: 2",
        "max available root directory slots: 224", "small size: 2880 sectors",
        "media descriptor byte: 0xf0", "sectors per fat: 9",
        "sectors per track: 18", "heads: 2", "dos4=0x29"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line;
  }
  const ShellResult listing = mtool("mdir", image, "::");
  // 2847 free clusters of 512 bytes; mdir groups the digits with blanks.
  EXPECT_NE(listing.out.find("1 457 664 bytes free"), std::string::npos)
      << listing.out;
  EXPECT_EQ(mtool("mlabel", image, "-s ::").out, " Volume has no label\n");

  // 19 bytes: the label field of 11 and the file system type of 8, both padded with blanks.
  EXPECT_EQ(std::string(img.begin() + 0x2B, img.begin() + 0x3E),
            "NO NAME    FAT12   ");
  EXPECT_EQ(img[0x1FE], 0x55);
  EXPECT_EQ(img[0x1FF], 0xAA);
  // The first FAT follows the one boot sector, the second comes 9 sectors later, at sector 10.
  // Entries have 12 bits, so F0 FF FF holds the two reserved ones, 0xFF0 with the media byte and
  // 0xFFF; the 00 after them belongs to cluster 2, which is free.
  for (std::size_t fat_start : {512u, 512u * 10}) {
    EXPECT_EQ(Bytes(img.begin() + fat_start, img.begin() + fat_start + 4),
              Bytes({0xF0, 0xFF, 0xFF, 0x00}));
  }
  // Beyond the FATs' first entries everything up to the end is zero.
  std::size_t nonzero = 0;
  // Sector 19 (1 + 2 * 9) is where the root directory starts, so this also shows that it has no
  // label entry.
  for (std::size_t i = 512 * 19; i < img.size(); ++i) nonzero += img[i] != 0;
  EXPECT_EQ(nonzero, 0u);
}

TEST(FatFormat, FormattedDisketteTakesFiles) {
  ScratchDir scratch;
  const std::string image = scratch.file("new.img");
  ASSERT_EQ(fat::format_floppy(image.c_str(), 1440), kOk);
  fat::Volume* v = nullptr;
  ASSERT_EQ(fat::mount(image.c_str(), &v), kOk);
  EXPECT_EQ(free_units(v), 2847u);
  // Exactly 2847 * 512 bytes, so every cluster is used.
  const Bytes piece = pattern_bytes(1457664, 3);
  ASSERT_EQ(engine_write(v, "DATA.001", piece, 65536), kOk);
  EXPECT_EQ(free_units(v), 0u);
  // Works on a full volume because the label's entry goes into the root directory, which takes no
  // cluster.
  ASSERT_EQ(fat::set_label(v, "SET 1", 5), kOk);
  ASSERT_EQ(fat::unmount(v), kOk);
  EXPECT_TRUE(fsck_clean(image));
  EXPECT_EQ(tool_read(scratch, image, "DATA.001"), piece);
  EXPECT_EQ(mtool("mlabel", image, "-s ::").out,
            " Volume label is SET 1      \n");
}

// A new image never takes the place of a file or a link that stands at its
// name: they are left as they are.
TEST(FatFormat, WhatStandsAtTheNameIsLeftAlone) {
  ScratchDir scratch;
  const std::string image = scratch.file("taken.img");
  // Larger than the 1474560 bytes of an image, so cutting the file to size would show as well as
  // overwriting it.
  const Bytes theirs = pattern_bytes(3000000, 1);
  write_host_file(image, theirs);
  const std::string target = scratch.file("target");
  write_host_file(target, pattern_bytes(100, 2));
  const std::string link = scratch.file("link.img");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& path : {image, link}) {
    fat::Failure why;
    EXPECT_EQ(fat::format_floppy(path.c_str(), 1440, &why), kAccessDenied);
    // The link gives EEXIST too: it counts as taken itself and is not followed to its target.
    EXPECT_EQ(why.error, EEXIST);
  }
  EXPECT_EQ(read_host_file(image), theirs);
  EXPECT_EQ(read_host_file(target), pattern_bytes(100, 2));
}

TEST(FatFormat, UnwritablePlace) {
  ScratchDir scratch;
  EXPECT_NE(fat::format_floppy(scratch.file("no/such/dir.img").c_str(), 1440),
            kOk);
  // The path is the scratch directory itself, which cannot become an image.
  EXPECT_NE(fat::format_floppy(scratch.path.c_str(), 1440), kOk);
  // A size that is no diskette format makes nothing.
  const std::string image = scratch.file("dmf.img");
  EXPECT_EQ(fat::format_floppy(image.c_str(), 1680), kInvalidParameter);
  EXPECT_NE(access(image.c_str(), F_OK), 0);
}

}  // namespace
