// Pieces copied into an image by the kernel: the same bytes, clusters and
// end-of-source and full-volume results as a read followed by a write.

#include <fcntl.h>
#include <unistd.h>

#include "support/fat_engine.h"

namespace {

using namespace fat_test;

struct CopyCase {
  std::size_t source_bytes;
  std::uint32_t chunk;
};

class FatCopyTest : public BlankFloppy,
                    public ::testing::WithParamInterface<CopyCase> {};

// Copies the whole source in chunks, as the split loop does, and checks
// every chunk's result against what the source still held.
TEST_P(FatCopyTest, ChunksArriveWholeAndTheEndIsSeen) {
  const Bytes data = pattern_bytes(GetParam().source_bytes, 7);
  write_host_file(scratch_.file("src.bin"), data);
  int fd = open(scratch_.file("src.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);

  mount();
  fat::File* f = nullptr;
  ASSERT_EQ(fat::create_file(v_, "PIECE.001", &f), morvaxel::kOk);
  std::size_t copied = 0;
  for (;;) {
    morvaxel::platform::CopyResult r;
    ASSERT_EQ(fat::copy_in(f, fd, GetParam().chunk, &r), morvaxel::kOk);
    ASSERT_EQ(r.read_code, 0);
    ASSERT_FALSE(r.short_write);
    std::size_t left = data.size() - copied;
    EXPECT_EQ(r.moved, std::min<std::size_t>(left, GetParam().chunk));
    copied += r.moved;
    if (r.source_ended) break;
    ASSERT_LE(copied, data.size());
  }
  EXPECT_EQ(copied, data.size());
  ASSERT_EQ(fat::close(f), morvaxel::kOk);
  unmount();
  close(fd);
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(tool_read(scratch_, image_, "PIECE.001"), data);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FatCopyTest,
    ::testing::Values(CopyCase{0, 32768}, CopyCase{1, 32768},
                      CopyCase{512, 512}, CopyCase{100000, 32768},
                      CopyCase{65536, 32768}, CopyCase{70001, 1000}));

using FatCopy = BlankFloppy;

TEST_F(FatCopy, FullVolumeGivesShortWriteAndConsistentFat) {
  const Bytes data = pattern_bytes(1600000, 3);  // more than fits
  write_host_file(scratch_.file("src.bin"), data);
  int fd = open(scratch_.file("src.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  mount();
  fat::File* f = nullptr;
  ASSERT_EQ(fat::create_file(v_, "BIG.001", &f), morvaxel::kOk);
  std::size_t copied = 0;
  bool short_write = false;
  while (!short_write) {
    morvaxel::platform::CopyResult r;
    ASSERT_EQ(fat::copy_in(f, fd, 32768, &r), morvaxel::kOk);
    ASSERT_FALSE(r.source_ended);
    copied += r.moved;
    short_write = r.short_write;
  }
  EXPECT_EQ(copied, 1457664u);
  ASSERT_EQ(fat::close(f), morvaxel::kOk);
  unmount();
  close(fd);
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(tool_read(scratch_, image_, "BIG.001"),
            Bytes(data.begin(), data.begin() + 1457664));
}

TEST_F(FatCopy, OnlyAtTheEndOfTheFile) {
  write_host_file(scratch_.file("src.bin"), pattern_bytes(5000, 1));
  int fd = open(scratch_.file("src.bin").c_str(), O_RDONLY);
  mount();
  fat::File* f = nullptr;
  ASSERT_EQ(fat::create_file(v_, "X.001", &f), morvaxel::kOk);
  std::uint32_t done = 0;
  const Bytes head = pattern_bytes(3000, 2);
  ASSERT_EQ(fat::write(f, head.data(), 3000, &done), morvaxel::kOk);
  ASSERT_EQ(fat::seek_relative(f, -1000), morvaxel::kOk);
  morvaxel::platform::CopyResult r;
  EXPECT_EQ(fat::copy_in(f, fd, 4000, &r), morvaxel::kNotSupported);
  EXPECT_EQ(r.moved, 0u);
  ASSERT_EQ(fat::close(f), morvaxel::kOk);
  unmount();
  close(fd);
  EXPECT_TRUE(fsck_clean(image_));
}

// Clusters run upward: a copy asked for more than its source holds takes
// room ahead and gives back what it did not fill, and what the file takes
// next (another source copied, a write) lies right after its data, not
// past the room it gave back.  Behind a file already there, before the
// last cluster, a new file starts at the first free one and goes on over
// the other file; only a file that reaches the last cluster goes on from
// the start.
TEST_F(FatCopy, ClustersRunUpwardOverRoomGivenBack) {
  const Bytes first = pattern_bytes(100001, 4);
  const Bytes second = pattern_bytes(200003, 5);
  write_host_file(scratch_.file("a.bin"), first);
  write_host_file(scratch_.file("b.bin"), second);
  ASSERT_TRUE(put_file(scratch_, image_, "OLD.TXT", pattern_bytes(5931, 6)));
  ASSERT_TRUE(put_file(scratch_, image_, "KEEP.TXT", pattern_bytes(2000, 7)));
  ASSERT_EQ(mtool("mdel", image_, "::OLD.TXT").status, 0);  // 2..13 free
  mount();
  fat::File* f = nullptr;
  ASSERT_EQ(fat::create_file(v_, "BIG.001", &f), morvaxel::kOk);
  Bytes written;
  for (const char* name : {"a.bin", "b.bin"}) {
    int fd = open(scratch_.file(name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    morvaxel::platform::CopyResult r;
    ASSERT_EQ(fat::copy_in(f, fd, 1400000, &r), morvaxel::kOk);
    EXPECT_TRUE(r.source_ended);
    close(fd);
  }
  const Bytes tail = pattern_bytes(1000, 8);
  std::uint32_t done = 0;
  ASSERT_EQ(fat::write(f, tail.data(), 1000, &done), morvaxel::kOk);
  ASSERT_EQ(fat::close(f), morvaxel::kOk);
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  // 301004 bytes: 588 clusters, 12 in the hole and 576 after KEEP.TXT.
  EXPECT_EQ(mtool("mshowfat", image_, "::BIG.001").out,
            "::/BIG.001 <2-13> <18-593>\n");
  written = first;
  written.insert(written.end(), second.begin(), second.end());
  written.insert(written.end(), tail.begin(), tail.end());
  EXPECT_EQ(tool_read(scratch_, image_, "BIG.001"), written);

  // A file that fills the rest up to the last cluster, and goes on into
  // what is freed meanwhile below it.
  mount();
  ASSERT_EQ(fat::create_file(v_, "REST.BIN", &f), morvaxel::kOk);
  const Bytes rest = pattern_bytes((2848 - 593) * 512 + 7000, 9);
  ASSERT_EQ(fat::write(f, rest.data(), (2848 - 593) * 512, &done),
            morvaxel::kOk);
  ASSERT_EQ(fat::delete_file(v_, "BIG.001"), morvaxel::kOk);
  ASSERT_EQ(fat::write(f, rest.data() + done, 7000, &done), morvaxel::kOk);
  ASSERT_EQ(fat::close(f), morvaxel::kOk);
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(mtool("mshowfat", image_, "::REST.BIN").out,
            "::/REST.BIN <594-2848> <2-13> <18-19>\n");
  EXPECT_EQ(tool_read(scratch_, image_, "REST.BIN"), rest);
}

}  // namespace
