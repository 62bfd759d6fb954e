// Helpers for the FAT engine tests: test data as bytes, writing and reading
// through the engine, mtools on the image, and the blank-diskette fixture.
// Scratch folders, images and the fsck check are those of the other tests
// (support/scratch_dir.h, support/images.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fat/fat_volume.h"
#include "support/files.h"
#include "support/images.h"
#include "support/scratch_dir.h"
#include "support/shell.h"

namespace fat_test {

namespace fat = morvaxel::fat;
using Bytes = std::vector<std::uint8_t>;
using morvaxel::test_support::free_bytes;
using morvaxel::test_support::fsck_clean;
using morvaxel::test_support::make_image;
using morvaxel::test_support::mtools_image;
using morvaxel::test_support::read_file;
using morvaxel::test_support::run_shell;
using morvaxel::test_support::ScratchDir;
using morvaxel::test_support::shell_quote;
using morvaxel::test_support::ShellResult;
using morvaxel::test_support::write_file;

// Reproducible test data that differs from one offset to the next.
Bytes pattern_bytes(std::size_t n, std::uint32_t seed);

// The whole host file as bytes; empty when it cannot be read.
Bytes read_host_file(const std::string& path);

void write_host_file(const std::string& path, const Bytes& data);

// Runs an mtools command on `image`: `tool` is e.g. "mcopy", `args` follows
// "-i IMAGE".  What the tool writes to standard error joins its standard
// output in `out`.  The tool runs in a UTF-8 locale, the engine's own for
// long names.
ShellResult mtool(const std::string& tool, const std::string& image,
                  const std::string& args);

// Copies host bytes onto the image as `name` (path below ::/).
::testing::AssertionResult put_file(const ScratchDir& scratch,
                                    const std::string& image,
                                    const std::string& name, const Bytes& data);

// What mtools reads back for `name`; empty with a failure when it cannot.
Bytes tool_read(const ScratchDir& scratch, const std::string& image,
                const std::string& name);

// Writes `data` as `path` through the engine in chunks of `chunk` bytes.
int engine_write(fat::Volume* v, const char* path, const Bytes& data,
                 std::size_t chunk = 4096);

// Reads the whole of `path` through the engine in chunks of `chunk` bytes.
int engine_read(fat::Volume* v, const char* path, Bytes* out,
                std::size_t chunk = 4096);

// A test on a blank 1.44 MB image made by mkfs.fat, which the test mounts
// and unmounts through the engine; a volume still mounted at the end is
// unmounted.
class BlankFloppy : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = scratch_.file("a.img");
    ASSERT_TRUE(make_image(image_));
  }
  void TearDown() override {
    if (v_ != nullptr) fat::unmount(v_);
  }
  void mount() { ASSERT_EQ(fat::mount(image_.c_str(), &v_), 0); }
  void unmount() {
    ASSERT_EQ(fat::unmount(v_), 0);
    v_ = nullptr;
  }

  // Names a search returns, sorted; kNoMoreFiles gives none.
  std::vector<std::string> names(const char* pattern, std::uint16_t attrs,
                                 int* rc = nullptr) {
    std::vector<std::string> out;
    fat::Search* s = nullptr;
    morvaxel::FindEntry e{};
    int code = fat::find_first(v_, pattern, attrs, &s, &e);
    if (rc != nullptr) *rc = code;
    while (code == morvaxel::kOk) {
      out.push_back(e.name);
      code = fat::find_next(s, &e);
    }
    fat::find_close(s);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Long-name entries in the root directory not marked free.
  int live_long_name_entries() {
    return morvaxel::test_support::live_long_name_entries(image_);
  }

  ScratchDir scratch_;
  std::string image_;
  fat::Volume* v_ = nullptr;
};

std::uint32_t free_units(fat::Volume* v);

}  // namespace fat_test
