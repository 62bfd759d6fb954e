// Settling the allocation after an erase: clusters that no file or folder
// claims are freed, FAT copies that differ are made the same, and files,
// folders (hidden ones too), a file still being written and bad clusters
// keep theirs.  A tree whose files share a cluster changes nothing.
#include "platform/fat/fat_volume.h"
#include "support/fat_engine.h"

namespace {

using namespace fat_test;
using namespace morvaxel;

constexpr std::size_t kFat = 512;          // FAT copy 1 of a 1.44 MB image
constexpr std::size_t kFatCopy = 9 * 512;  // distance to copy 2
constexpr std::size_t kRoot = 19 * 512;

// Sets a FAT12 entry in the copies `copies` names: 1, 2 or both (3).
void set_fat(Bytes& b, unsigned cluster, unsigned value, int copies = 3) {
  for (int copy = 1; copy <= 2; ++copy) {
    if ((copies & copy) == 0) continue;
    const std::size_t base = kFat + (copy - 1) * kFatCopy;
    const std::size_t at = base + cluster + cluster / 2;
    unsigned pair = b[at] | (b[at + 1] << 8);
    pair = (cluster & 1) ? (pair & 0x000F) | (value << 4)
                         : (pair & 0xF000) | (value & 0x0FFF);
    b[at] = static_cast<std::uint8_t>(pair);
    b[at + 1] = static_cast<std::uint8_t>(pair >> 8);
  }
}

class FatSettle : public BlankFloppy {};

TEST_F(FatSettle, FreesWhatNoFileClaimsAndKeepsTheRest) {
  const Bytes root_file = pattern_bytes(3000, 1);
  const Bytes inner = pattern_bytes(5000, 2);
  const Bytes hidden = pattern_bytes(700, 3);
  ASSERT_TRUE(put_file(scratch_, image_, "ROOT.TXT", root_file));
  ASSERT_EQ(mtool("mmd", image_, "::SUB ::.TRASH").status, 0);
  ASSERT_TRUE(put_file(scratch_, image_, "SUB/X.BIN", inner));
  ASSERT_TRUE(put_file(scratch_, image_, ".TRASH/Y.BIN", hidden));
  Bytes image = read_host_file(image_);
  set_fat(image, 2000, 2001);  // a lost chain
  set_fat(image, 2001, 0xFFF);
  set_fat(image, 2100, 0xFFF);     // a lost cluster
  set_fat(image, 2101, 0xFFF, 1);  // in copy 1 only
  set_fat(image, 2200, 0xFF7);     // bad
  write_host_file(image_, image);

  mount();
  const std::uint32_t before = free_units(v_);
  // A file being written holds clusters that no entry claims yet.
  fat::File* open = nullptr;
  ASSERT_EQ(fat::create_file(v_, "NEW.BIN", &open), kOk);
  const Bytes fresh = pattern_bytes(2000, 4);
  std::uint32_t done = 0;
  ASSERT_EQ(fat::write(open, fresh.data(), 2000, &done), kOk);
  EXPECT_EQ(fat::settle_allocation(v_), kOk);
  // NEW.BIN took 4 clusters and keeps them; the 4 lost ones came free.
  EXPECT_EQ(free_units(v_), before);
  ASSERT_EQ(fat::close(open), kOk);
  unmount();

  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(tool_read(scratch_, image_, "ROOT.TXT"), root_file);
  EXPECT_EQ(tool_read(scratch_, image_, "SUB/X.BIN"), inner);
  EXPECT_EQ(tool_read(scratch_, image_, ".TRASH/Y.BIN"), hidden);
  EXPECT_EQ(tool_read(scratch_, image_, "NEW.BIN"), fresh);
  const Bytes settled = read_host_file(image_);
  const std::size_t bad = kFat + 2200 + 2200 / 2;
  EXPECT_EQ((settled[bad] | (settled[bad + 1] << 8)) & 0x0FFF, 0xFF7u);
}

// A stop between the two copies: nothing is lost, but the copies differ.
TEST_F(FatSettle, CopiesThatDifferAreMadeTheSame) {
  Bytes image = read_host_file(image_);
  set_fat(image, 2300, 0xFFF, 2);
  write_host_file(image_, image);
  mount();
  EXPECT_EQ(fat::settle_allocation(v_), kOk);
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  const Bytes settled = read_host_file(image_);
  EXPECT_TRUE(std::equal(settled.begin() + kFat,
                         settled.begin() + kFat + kFatCopy,
                         settled.begin() + kFat + kFatCopy));
}

TEST_F(FatSettle, ASharedClusterChangesNothing) {
  ASSERT_TRUE(put_file(scratch_, image_, "A.TXT", pattern_bytes(3000, 5)));
  ASSERT_TRUE(put_file(scratch_, image_, "B.TXT", pattern_bytes(3000, 6)));
  Bytes image = read_host_file(image_);
  // B.TXT, the second entry, starts where A.TXT does.
  image[kRoot + 32 + 26] = image[kRoot + 26];
  image[kRoot + 32 + 27] = image[kRoot + 27];
  set_fat(image, 2000, 0xFFF);
  write_host_file(image_, image);

  mount();
  fat::Failure why;
  EXPECT_EQ(fat::settle_allocation(v_, &why), kDamagedMedia);
  EXPECT_EQ(why.reason, "cluster 2 belongs to two files or folders");
  unmount();
  EXPECT_EQ(read_host_file(image_), image);
}

}  // namespace
