// Reading and writing files: contents, sizes, a full disk, truncation,
// seeking, names, subdirectories that grow, a full root directory.
#include <ctime>

#include "platform/fat/fat_volume.h"
#include "support/fat_engine.h"

namespace {

using namespace fat_test;
using namespace morvaxel;

class FatFile : public BlankFloppy {};

// Files mtools wrote, fragmented ones among them, read back in odd chunks.
TEST_F(FatFile, ReadsWhatMtoolsWrote) {
  const std::size_t sizes[] = {0, 1, 511, 512, 513, 5000, 100000};
  std::vector<Bytes> data;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    data.push_back(pattern_bytes(sizes[i], static_cast<std::uint32_t>(i)));
    std::string name = "F";  // appended in place, as for "R" below
    name += std::to_string(i) + ".BIN";
    ASSERT_TRUE(put_file(scratch_, image_, name, data.back()));
  }
  // Free holes between files, then a file that has to fill them.
  ASSERT_EQ(mtool("mdel", image_, "::F3.BIN ::F5.BIN").status, 0);
  const Bytes scattered = pattern_bytes(20000, 99);
  ASSERT_TRUE(put_file(scratch_, image_, "SCATTER.BIN", scattered));
  mount();
  for (std::size_t i : {0, 1, 2, 4, 6}) {
    Bytes got;
    std::string name = "f";
    name += std::to_string(i) + ".bin";
    EXPECT_EQ(engine_read(v_, name.c_str(), &got, 777), 0);
    EXPECT_EQ(got, data[i]) << i;
  }
  Bytes got;
  EXPECT_EQ(engine_read(v_, "SCATTER.BIN", &got, 10000), 0);
  EXPECT_EQ(got, scattered);
}

// Pieces of many sizes written in chunks of many sizes: fsck.fat finds the
// volume sound, mtools reads the same bytes, the free count follows.
TEST_F(FatFile, WrittenPiecesReadBackByTools) {
  struct Piece {
    std::size_t size;
    std::size_t chunk;
  };
  const Piece pieces[] = {{0, 1},         {1, 1},        {512, 512},
                          {513, 100},     {12295, 4096}, {65536, 65536},
                          {700001, 32768}};
  mount();
  std::uint32_t expected_free = 2847;
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    const std::string name = "PIECE." + std::to_string(100 + i);
    const Bytes data =
        pattern_bytes(pieces[i].size, static_cast<std::uint32_t>(i));
    ASSERT_EQ(engine_write(v_, name.c_str(), data, pieces[i].chunk), 0);
    expected_free -= static_cast<std::uint32_t>((data.size() + 511) / 512);
    EXPECT_EQ(free_units(v_), expected_free) << name;
  }
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  for (std::size_t i = 0; i < std::size(pieces); ++i) {
    const std::string name = "PIECE." + std::to_string(100 + i);
    EXPECT_EQ(tool_read(scratch_, image_, name),
              pattern_bytes(pieces[i].size, static_cast<std::uint32_t>(i)))
        << name;
  }
  // Time stamps come from the clock: mdir shows today's date.
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
  const ShellResult listing = mtool("mdir", image_, "::PIECE.106");
  EXPECT_NE(listing.out.find(today), std::string::npos) << listing.out;
}

// Filling the disk: the write stops short at exactly the free space, later
// writes give 0 bytes, the FAT stays sound; re-creating the file frees it.
TEST_F(FatFile, FullDiskShortWriteThenTruncate) {
  ASSERT_TRUE(put_file(scratch_, image_, "OTHER.TXT", pattern_bytes(1000, 5)));
  mount();
  const std::uint32_t room = free_units(v_) * 512;
  const Bytes data = pattern_bytes(1500000, 11);
  fat::File* f = nullptr;
  ASSERT_EQ(fat::create_file(v_, "BIG.BIN", &f), 0);
  std::uint32_t done = 0;
  ASSERT_EQ(fat::write(f, data.data(), 1000000, &done), 0);
  ASSERT_EQ(done, 1000000u);
  ASSERT_EQ(fat::write(f, data.data() + done, 500000, &done), 0);
  EXPECT_EQ(done, room - 1000000);
  ASSERT_EQ(fat::write(f, data.data(), 100, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(fat::size(f), room);
  ASSERT_EQ(fat::close(f), 0);
  EXPECT_EQ(free_units(v_), 0u);
  // A file that gets no cluster at all on a full disk.
  ASSERT_EQ(fat::create_file(v_, "EMPTY.BIN", &f), 0);
  ASSERT_EQ(fat::write(f, data.data(), 10, &done), 0);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(fat::close(f), 0);
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(tool_read(scratch_, image_, "BIG.BIN"),
            Bytes(data.begin(), data.begin() + room));

  mount();
  ASSERT_EQ(fat::create_file(v_, "big.bin", &f), 0);
  EXPECT_EQ(fat::size(f), 0u);
  ASSERT_EQ(fat::write(f, "xyz", 3, &done), 0);
  ASSERT_EQ(fat::close(f), 0);
  EXPECT_EQ(free_units(v_), 2847u - 2u - 1u);  // OTHER.TXT and BIG.BIN
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(tool_read(scratch_, image_, "BIG.BIN"), Bytes({'x', 'y', 'z'}));
}

TEST_F(FatFile, SeekAndGaps) {
  const Bytes data = pattern_bytes(3000, 4);
  ASSERT_TRUE(put_file(scratch_, image_, "S.BIN", data));
  mount();
  fat::File* f = nullptr;
  ASSERT_EQ(fat::open_read(v_, "S.BIN", &f), 0);
  std::uint8_t buffer[600];
  std::uint32_t done = 0;
  ASSERT_EQ(fat::seek_relative(f, 1000), 0);
  ASSERT_EQ(fat::seek_relative(f, -1001), kInvalidParameter);
  ASSERT_EQ(fat::read(f, buffer, 600, &done), 0);
  ASSERT_EQ(done, 600u);
  EXPECT_EQ(Bytes(buffer, buffer + 600),
            Bytes(data.begin() + 1000, data.begin() + 1600));
  ASSERT_EQ(fat::seek_relative(f, -1600), 0);
  ASSERT_EQ(fat::read(f, buffer, 10, &done), 0);
  EXPECT_EQ(Bytes(buffer, buffer + 10), Bytes(data.begin(), data.begin() + 10));
  ASSERT_EQ(fat::seek_relative(f, 10000), 0);
  ASSERT_EQ(fat::read(f, buffer, 10, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(fat::write(f, buffer, 1, &done), kAccessDenied);
  ASSERT_EQ(fat::close(f), 0);

  // Writing past the end leaves zeros in between, and overwriting in the
  // middle keeps the size.
  ASSERT_EQ(fat::create_file(v_, "GAP.BIN", &f), 0);
  ASSERT_EQ(fat::write(f, "ab", 2, &done), 0);
  ASSERT_EQ(fat::seek_relative(f, 1500), 0);
  ASSERT_EQ(fat::write(f, "cd", 2, &done), 0);
  ASSERT_EQ(fat::seek_relative(f, -1003), 0);
  ASSERT_EQ(fat::write(f, "e", 1, &done), 0);
  EXPECT_EQ(fat::size(f), 1504u);
  ASSERT_EQ(fat::close(f), 0);
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  Bytes expected(1504, 0);
  expected[0] = 'a';
  expected[1] = 'b';
  expected[501] = 'e';
  expected[1502] = 'c';
  expected[1503] = 'd';
  EXPECT_EQ(tool_read(scratch_, image_, "GAP.BIN"), expected);
}

TEST_F(FatFile, NamesAndRefusals) {
  ASSERT_TRUE(put_file(scratch_, image_, "LOCKED.TXT", {'x'}));
  ASSERT_EQ(mtool("mattrib", image_, "+r ::LOCKED.TXT").status, 0);
  ASSERT_EQ(mtool("mmd", image_, "::DIR").status, 0);
  mount();
  fat::File* f = nullptr;
  // Names that are no 8.3 name become long names (fat_long_name_test);
  // these fit neither.
  const char* invalid[] = {"A*.TXT", "A?.TXT", "X.", "A:B", "\xE9T\xE9", ""};
  for (const char* name : invalid) {
    EXPECT_EQ(fat::create_file(v_, name, &f), kInvalidName) << name;
  }
  EXPECT_EQ(fat::create_file(v_, "LOCKED.TXT", &f), kAccessDenied);
  EXPECT_EQ(fat::create_file(v_, "DIR", &f), kAccessDenied);
  EXPECT_EQ(fat::open_read(v_, "DIR", &f), kAccessDenied);
  EXPECT_EQ(fat::open_read(v_, "NONE.TXT", &f), kFileNotFound);
  EXPECT_EQ(fat::open_read(v_, "NODIR\\X.TXT", &f), kPathNotFound);
  EXPECT_EQ(fat::create_file(v_, "NODIR\\X.TXT", &f), kPathNotFound);
  EXPECT_EQ(fat::create_file(v_, "LOCKED.TXT\\X.TXT", &f), kPathNotFound);
  EXPECT_EQ(fat::open_read(v_, "DIR\\..\\LOCKED.TXT", &f), kPathNotFound);
  EXPECT_EQ(fat::open_read(v_, ".\\LOCKED.TXT", &f), kPathNotFound);
  EXPECT_EQ(f, nullptr);

  // Lower case and either separator; the names land upper-cased.
  ASSERT_EQ(engine_write(v_, "dir/piece.001", {'1'}), 0);
  ASSERT_EQ(engine_write(v_, "\\Dir\\{~$}-#@.(!)", {'2'}), 0);
  Bytes got;
  EXPECT_EQ(engine_read(v_, "DIR\\PIECE.001", &got), 0);
  EXPECT_EQ(got, Bytes({'1'}));
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  const ShellResult listing = mtool("mdir", image_, "-b ::DIR");
  EXPECT_NE(listing.out.find("PIECE.001"), std::string::npos) << listing.out;
  EXPECT_EQ(tool_read(scratch_, image_, "DIR/{~$}-#@.(!)"), Bytes({'2'}));
}

// A subdirectory grows by clusters as files are added to it; the root
// directory cannot grow and reports a full disk.
TEST_F(FatFile, DirectoriesGrowOrFill) {
  ASSERT_EQ(mtool("mmd", image_, "::SUB").status, 0);
  mount();
  // 16 entries per 512-byte cluster: 40 files and "." ".." take 3 clusters.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "SUB\\F" + std::to_string(i) + ".TXT";
    ASSERT_EQ(engine_write(v_, name.c_str(), pattern_bytes(100, i)), 0) << name;
  }
  EXPECT_EQ(free_units(v_), 2847u - 3u - 40u);
  for (int i = 0; i < 223; ++i) {  // SUB holds the 224th root entry
    // Appended in place: GCC 12 at -O3 sees a false overlap in
    // "R" + std::to_string(i) (-Wrestrict).
    std::string name = "R";
    name += std::to_string(i);
    fat::File* f = nullptr;
    ASSERT_EQ(fat::create_file(v_, name.c_str(), &f), 0) << name;
    ASSERT_EQ(fat::close(f), 0);
  }
  fat::File* f = nullptr;
  EXPECT_EQ(fat::create_file(v_, "ONEMORE", &f), kDiskFull);
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  const ShellResult listing = mtool("mdir", image_, "::SUB");
  // mdir counts "." and ".." among the files.
  EXPECT_NE(listing.out.find("42 files"), std::string::npos) << listing.out;
  EXPECT_EQ(tool_read(scratch_, image_, "SUB/F39.TXT"), pattern_bytes(100, 39));
}

}  // namespace
