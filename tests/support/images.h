// Diskette images for tests, made and judged by the real FAT tools:
// mkfs.fat lays them down, fsck.fat checks them, mtools reads what is on
// them.  Every command goes through run_shell (support/shell.h).
//
//   ASSERT_TRUE(make_image(scratch.file("a.img")));
//   ASSERT_TRUE(make_image(image, "OLDDISK"));
//   ASSERT_TRUE(make_image(image, "", 20480, "-F 16"));
//   ...
//   EXPECT_TRUE(fsck_clean(image));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvaxel::test_support {

// Makes the image (and the folders above it) with mkfs.fat: `kib` in size,
// with the volume `label` unless it is empty and the further mkfs.fat
// options `mkfs_options` (such as "-F 16").  The defaults make a blank
// 1.44 MB diskette.  False, with a test failure, when it cannot.
bool make_image(const std::string& image, const std::string& label = "",
                unsigned kib = 1440, const std::string& mkfs_options = "");

// fsck.fat -n finds nothing to repair.  fsck.fat calls some labels invalid
// that the label check accepts and the diskette takes ("[OLD]", " LEAD"):
// with `label` given, a complaint about exactly that root-directory label is
// allowed, and nothing else.
::testing::AssertionResult fsck_clean(const std::string& image,
                                      const std::string& label = "");

// What fsck.fat -n may find on a diskette whose run was killed at some
// write: clusters that no file claims, and FAT copies that differ because
// the kill fell between the two.  Anything else (a file whose size or chain
// is wrong, clusters shared by two files, a bad long name or label, no file
// system at all) fails.
::testing::AssertionResult fsck_sound_after_kill(const std::string& image);

// `command` through the shell, failing the test when it does not succeed.
bool shell_ok(const std::string& command, const std::string& working_dir = "");

// " -i 'IMAGE' ": the part of an mtools command that names the image.
std::string mtools_image(const std::string& image);

// Free bytes of the image as mdir counts them.
std::optional<std::uint64_t> free_bytes(const std::string& image);

// Copies a file named FILLER.BIN onto the image, big enough to leave
// exactly `leave` bytes free (a multiple of the cluster).
bool fill_image(const std::string& image, std::uint64_t leave);

// The volume label as mlabel shows it, trailing spaces dropped; empty when
// the diskette has none.
std::string label_of(const std::string& image);

// Every file and folder on the image (hidden ones too), as mdir names them
// with their long names: "::/SUB/", "::/SUB/X.BIN".  Sorted; empty for an
// empty diskette.
std::vector<std::string> image_tree(const std::string& image);

// The bytes of `name` in the image's root, read back by mcopy.
std::optional<std::string> image_file(const std::string& image,
                                      const std::string& name);

// Root directory entries that are live parts of a long name (attribute
// 0x0F, neither free nor deleted), read straight from the image by the boot
// sector's figures; -1 when the image cannot be read.
int live_long_name_entries(const std::string& image);

// A loop device over an image, detached again when it goes; empty when the
// machine gives none (it needs root).
struct LoopDevice {
  std::string path;
  explicit LoopDevice(const std::string& image);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
};

}  // namespace morvaxel::test_support
