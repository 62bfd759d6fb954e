// Damaged and hostile images: every one gives an error code and says what
// is wrong, never a crash, a hang, or a write to the image.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>

#include "platform/fat/fat_volume.h"
#include "support/fat_engine.h"

namespace {

using namespace fat_test;
using namespace morvaxel;

constexpr std::size_t kFat = 512;          // FAT copy 1 of a 1.44 MB image
constexpr std::size_t kFatCopy = 9 * 512;  // distance to copy 2
// One boot sector and two FATs of nine sectors come first, so the root folder starts at sector 19.
constexpr std::size_t kRoot = 19 * 512;

// Stores the low byte first, as FAT fields on disk are laid out. Bits above 16 are dropped, and
// the caller must keep at + 1 inside the image, since nothing checks it.
void put16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
unsigned get16(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}

// Sets a FAT12 entry in both copies.
void set_fat(Bytes& b, unsigned cluster, unsigned value) {
  for (std::size_t base : {kFat, kFat + kFatCopy}) {
    // An entry takes 12 bits, so two entries share three bytes. Cluster 2 starts at byte 3 and
    // cluster 3 in the middle of byte 4.
    const std::size_t at = base + cluster + cluster / 2;
    unsigned pair = get16(b, at);
    // The 16-bit pair also holds four bits of a neighbour's entry, which must survive. An odd
    // cluster owns the upper 12 bits and an even one the lower 12. Setting cluster 3 to 0
    // therefore keeps the low four bits, which belong to cluster 2.
    pair = (cluster & 1) ? (pair & 0x000F) | (value << 4)
                         : (pair & 0xF000) | (value & 0x0FFF);
    put16(b, at, pair);
  }
}

// Offset of the root entry with the 11-byte name `name`.
std::size_t root_entry(const Bytes& b, const char* name) {
  // The root folder has 224 entries of 32 bytes, 14 sectors in all. Names are compared as stored:
  // padded with blanks to 8 + 3 characters, without the point.
  for (std::size_t i = 0; i < 224; ++i) {
    if (std::memcmp(b.data() + kRoot + i * 32, name, 11) == 0) {
      return kRoot + i * 32;
    }
  }
  // The failure is recorded but does not stop the test, so the offset returned must still lie
  // inside the image.
  ADD_FAILURE() << "no entry " << name;
  return kRoot;
}
unsigned start_of(const Bytes& b, const char* name) {
  // Bytes 26 and 27 of a directory entry hold the first cluster. The damage cases overwrite the
  // same field.
  return get16(b, root_entry(b, name) + 26);
}

// The engine call a case is aimed at. For every value but kMount the image must still mount, so
// that the damage is met only by the later call.
enum class Step { kMount, kOpen, kFindSub, kDelete, kCreate };

const std::string kNoFileSystem = "no sound FAT12/FAT16 file system: ";

// One way to damage a copy of the base image. The reason is compared as a whole string, so a
// changed wording or figure in the engine needs the same change here.
struct Corruption {
  const char* what;
  std::function<void(Bytes&)> apply;
  Step step;           // the first step that must fail
  std::string reason;  // what the engine says is wrong
};

// Builds one good image with the host tools for the whole suite and keeps its bytes in memory. The
// tests only copy base_, so none of them sees another's damage.
class FatHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir;
    const std::string image = scratch_->file("base.img");
    ASSERT_TRUE(make_image(image));
    ASSERT_TRUE(
        put_file(*scratch_, image, "FILE1.BIN", pattern_bytes(3000, 1)));
    ASSERT_EQ(mtool("mmd", image, "::SUB").status, 0);
    ASSERT_TRUE(put_file(*scratch_, image, "SUB/INNER.TXT", {'i'}));
    // From here on the tests work from these bytes and no longer read base.img.
    base_ = new Bytes(read_host_file(image));
  }
  static void TearDownTestSuite() {
    delete base_;
    delete scratch_;
  }
  static ScratchDir* scratch_;
  static Bytes* base_;
};
ScratchDir* FatHostile::scratch_ = nullptr;
Bytes* FatHostile::base_ = nullptr;

// Gives each case a fresh copy of the image with one kind of damage, mounts it and runs the one
// step meant to fail. The code, the operation and the reason must all fit, no handle may come
// back, and after unmount the image must equal the damaged bytes.
TEST_F(FatHostile, EachCorruptionIsRefused) {
  const Bytes& base = *base_;
  // The reasons below spell out cluster numbers that follow from the order in which the setup
  // fills the image. The 3000 bytes of FILE1.BIN take six clusters of 512 bytes, 2 to 7, and SUB
  // takes cluster 8. Another file put in before them would shift these numbers.
  const unsigned file = start_of(base, "FILE1   BIN");
  const unsigned sub = start_of(base, "SUB        ");
  const std::size_t file_entry = root_entry(base, "FILE1   BIN");
  const std::size_t sub_entry = root_entry(base, "SUB        ");
  // Figures in the reasons follow from the layout. With a FAT of one sector, 1 + 2 + 14 sectors
  // come before the data, which leaves 2880 - 17 = 2863 clusters, while 512 bytes hold only 341
  // entries of 12 bits. In "chain loops" cluster 5 points back to 3, so the walk 2, 3, 4, 5 meets
  // 3 again. The delete and create cases damage cluster 7, the last of the file, so the chain is
  // sound for the full size and goes wrong only behind it.
  const Corruption cases[] = {
      {"bytes per sector 300", [](Bytes& b) { put16(b, 0x0B, 300); },
       Step::kMount, kNoFileSystem + "bytes per sector 300"},
      {"bytes per sector 256", [](Bytes& b) { put16(b, 0x0B, 256); },
       Step::kMount, kNoFileSystem + "bytes per sector 256"},
      {"zero sectors per cluster", [](Bytes& b) { b[0x0D] = 0; }, Step::kMount,
       kNoFileSystem + "sectors per cluster 0"},
      {"three sectors per cluster", [](Bytes& b) { b[0x0D] = 3; }, Step::kMount,
       kNoFileSystem + "sectors per cluster 3"},
      {"no FAT", [](Bytes& b) { b[0x10] = 0; }, Step::kMount,
       kNoFileSystem + "no copy of the FAT"},
      {"no reserved sector", [](Bytes& b) { put16(b, 0x0E, 0); }, Step::kMount,
       kNoFileSystem + "no reserved sector"},
      {"FAT too small", [](Bytes& b) { put16(b, 0x16, 1); }, Step::kMount,
       kNoFileSystem + "a FAT of 512 bytes cannot hold 2863 clusters"},
      {"FAT32 layout",
       [](Bytes& b) {
         // FAT32 leaves both of these 16-bit fields zero. The reason expected is the one for the
         // root folder, so that check must come before any complaint about the FAT size.
         put16(b, 0x11, 0);
         put16(b, 0x16, 0);
       },
       Step::kMount, kNoFileSystem + "no entries in the root folder"},
      {"media byte 0x00", [](Bytes& b) { b[0x15] = 0; }, Step::kMount,
       kNoFileSystem + "media byte 0x00"},
      {"no room for data", [](Bytes& b) { put16(b, 0x13, 33); }, Step::kMount,
       kNoFileSystem +
           "the boot sector, FATs and root folder take all 33 sectors"},
      {"volume larger than image",
       [](Bytes& b) {
         // A zero 16-bit sector count makes the 32-bit count at 0x20 the valid one. 5000 sectors
         // less the 33 before the data give 4967 clusters, more than nine sectors of FAT can hold.
         // The medium is too small as well, but the FAT is what must be reported.
         put16(b, 0x13, 0);
         put16(b, 0x20, 5000);
       },
       Step::kMount,
       kNoFileSystem + "a FAT of 4608 bytes cannot hold 4967 clusters"},
      {"truncated image", [](Bytes& b) { b.resize(700000); }, Step::kMount,
       kNoFileSystem +
           "the file system takes 1474560 bytes, the medium holds 700000"},
      {"shorter than a sector", [](Bytes& b) { b.resize(100); }, Step::kMount,
       kNoFileSystem + "the medium holds only 100 bytes"},
      {"zero-length image", [](Bytes& b) { b.clear(); }, Step::kMount,
       kNoFileSystem + "the medium holds only 0 bytes"},
      {"random garbage",
       [](Bytes& b) {
         // The junk covers the boot sector, both FATs, the root folder and part of the data, yet
         // the sector size is the first thing refused. The 18122 in the reason comes from this
         // seed, so another seed or another pattern_bytes changes it.
         const Bytes junk = pattern_bytes(65536, 77);
         std::copy(junk.begin(), junk.end(), b.begin());
       },
       Step::kMount, kNoFileSystem + "bytes per sector 18122"},
      {"chain loops", [&](Bytes& b) { set_fat(b, file + 3, file + 1); },
       Step::kOpen, "cluster chain loops at cluster 3"},
      {"chain leaves the volume", [&](Bytes& b) { set_fat(b, file + 1, 3000); },
       Step::kOpen,
       "cluster chain leads from cluster 3 to cluster 3000, which is no data "
       "cluster"},
      {"chain into a free cluster", [&](Bytes& b) { set_fat(b, file + 1, 0); },
       Step::kOpen, "cluster chain leads from cluster 3 to a free cluster"},
      {"chain into a bad cluster",
       [&](Bytes& b) { set_fat(b, file + 1, 0xFF7); }, Step::kOpen,
       "cluster chain leads from cluster 3 to a bad cluster"},
      {"chain shorter than the size",
       [&](Bytes& b) { set_fat(b, file + 1, 0xFFF); }, Step::kOpen,
       "the file's cluster chain is shorter than its size of 3000 bytes"},
      {"size beyond the chain",
       [&](Bytes& b) { put16(b, file_entry + 28, 0xFFFF); }, Step::kOpen,
       "the file's cluster chain is shorter than its size of 65535 bytes"},
      {"start cluster past the end",
       [&](Bytes& b) { put16(b, file_entry + 26, 4000); }, Step::kOpen,
       "a file or folder starts at cluster 4000, which is no data cluster"},
      {"start cluster 1", [&](Bytes& b) { put16(b, file_entry + 26, 1); },
       Step::kOpen,
       "a file or folder starts at cluster 1, which is no data cluster"},
      {"data but no start cluster",
       [&](Bytes& b) { put16(b, file_entry + 26, 0); }, Step::kOpen,
       "a file or folder starts at cluster 0, which is no data cluster"},
      {"delete over a looping chain",
       [&](Bytes& b) { set_fat(b, file + 5, file); }, Step::kDelete,
       "cluster chain loops at cluster 2"},
      {"create over a chain leaving the volume",
       [&](Bytes& b) { set_fat(b, file + 5, 0xFF0); }, Step::kCreate,
       "cluster chain leads from cluster 7 to cluster 4080, which is no data "
       "cluster"},
      {"subdirectory past the end",
       [&](Bytes& b) { put16(b, sub_entry + 26, 2900); }, Step::kFindSub,
       "a file or folder starts at cluster 2900, which is no data cluster"},
      {"subdirectory loops on itself", [&](Bytes& b) { set_fat(b, sub, sub); },
       Step::kFindSub, "cluster chain loops at cluster 8"},
      {"subdirectory without a cluster",
       [&](Bytes& b) { put16(b, sub_entry + 26, 0); }, Step::kFindSub,
       "the entry of folder SUB names no cluster"},
  };

  const std::string image = scratch_->file("case.img");
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied anew for each case, so damage never adds up.
    Bytes damaged = base;
    c.apply(damaged);
    write_host_file(image, damaged);
    fat::Volume* v = nullptr;
    fat::Failure why;
    const int mounted = fat::mount(image.c_str(), &v, &why);
    // A refused mount must leave v null, so there is nothing to unmount before the next case.
    if (c.step == Step::kMount) {
      EXPECT_EQ(mounted, kDamagedMedia);
      EXPECT_EQ(v, nullptr);
      EXPECT_STREQ(why.operation, "mount");
      EXPECT_EQ(why.reason, c.reason);
      continue;
    }
    // The other cases damage chains or directory entries, which mount must let pass. A failure
    // here ends the test, and the cases after it are not run.
    ASSERT_EQ(mounted, kOk);
    fat::File* f = nullptr;
    fat::Search* s = nullptr;
    FindEntry e{};
    int rc = kOk;
    const char* step = nullptr;  // as the engine names it in `why`
    switch (c.step) {
      case Step::kOpen:
        rc = fat::open_read(v, "FILE1.BIN", &f, &why);
        step = "open";
        break;
      case Step::kFindSub:
        rc = fat::find_first(v, "SUB\\*.*", kAttrDirectory, &s, &e, &why);
        step = "search";
        // Opening a file inside the folder and removing the folder must meet the same damage.
        // Neither call is given `why`, which has to keep the failure of the search for the checks
        // below.
        EXPECT_EQ(fat::open_read(v, "SUB\\INNER.TXT", &f), kDamagedMedia);
        EXPECT_EQ(fat::remove_directory(v, "SUB"), kDamagedMedia);
        break;
      case Step::kDelete:
        rc = fat::delete_file(v, "FILE1.BIN", &why);
        step = "delete";
        break;
      case Step::kCreate:
        // The file exists already, so creating it means giving up its old chain. The damage in
        // that chain must be found before anything is written.
        rc = fat::create_file(v, "FILE1.BIN", &f, &why);
        step = "create";
        break;
      // Not reached, since mount cases went on to the next one above.
      case Step::kMount:
        break;
    }
    EXPECT_EQ(rc, kDamagedMedia);
    EXPECT_STREQ(why.operation, step);
    EXPECT_EQ(why.reason, c.reason);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(s, nullptr);
    // Unmount must succeed after the failed step, and it comes before the comparison so that
    // anything written while unmounting would show up too.
    EXPECT_EQ(fat::unmount(v), kOk);
    EXPECT_EQ(read_host_file(image), damaged) << "image was changed";
  }
}

// Random damage to the boot sector, the FATs, the root directory and the
// first data clusters, then everything a caller might do: each call ends
// with one of the documented result codes (the sanitizers watch memory).
TEST_F(FatHostile, RandomDamageGivesCodes) {
  const std::set<int> known = {
      kOk,           kFileNotFound,     kPathNotFound,    kTooManyOpenFiles,
      kAccessDenied, kInvalidHandle,    kNotEnoughMemory, kNoMoreFiles,
      kWriteProtect, kNotReady,         kGeneralFailure,  kSharingViolation,
      kDiskFull,     kInvalidParameter, kInvalidName,     kDamagedMedia};
  const std::string image = scratch_->file("fuzz.img");
  int mounted_count = 0;
  // The round number seeds the noise, so the round named in a failure is enough to make the same
  // damage again.
  for (std::uint32_t round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Bytes damaged = *base_;
    const Bytes noise = pattern_bytes(64, round);
    // Gives one to eight changes. Each reads four noise bytes and starts three after the one
    // before, so the highest index used is 4 + 7 * 3 = 25, well within the 64.
    const int flips = 1 + noise[0] % 8;
    for (int i = 0; i < flips; ++i) {
      // Mostly the boot sector's fields, otherwise anywhere in 40 sectors.
      const std::size_t at =
          (noise[1 + i * 3] & 1)
              ? noise[2 + i * 3] % 64
              : (noise[2 + i * 3] | (noise[3 + i * 3] << 8)) % (40 * 512);
      // The byte is replaced, not inverted, so a change may leave it as it was. The 40 sectors
      // reach past the 33 of the boot sector, FATs and root folder to clusters 2 to 8, which are
      // the data of FILE1.BIN and the folder SUB.
      damaged[at] = noise[4 + i * 3];
    }
    write_host_file(image, damaged);
    fat::Volume* v = nullptr;
    const int rc = fat::mount(image.c_str(), &v);
    ASSERT_TRUE(known.count(rc)) << rc;
    // Refusing the damaged image is a correct outcome, and the round ends there.
    if (rc != kOk) continue;
    ++mounted_count;
    // Search the root and each directory found in it, read every file.
    std::vector<std::string> dirs = {""};
    // The list grows while it is walked, hence the index. A damaged entry can make a folder
    // contain itself or a parent, so the limit of eight folders keeps the walk finite.
    for (std::size_t d = 0; d < dirs.size() && d < 8; ++d) {
      fat::Search* s = nullptr;
      FindEntry e{};
      const std::string pattern = dirs[d] + "*.*";
      int code = fat::find_first(v, pattern.c_str(), 0x37, &s, &e);
      // The limit ends the search even if a damaged folder keeps giving entries. The code is then
      // still kOk, which the check after the loop accepts.
      for (int n = 0; code == kOk && n < 300; ++n) {
        const std::string path = dirs[d] + e.name;
        if (e.attributes & kAttrDirectory) {
          // These two lead back to the folder itself and its parent, and would use up the eight
          // folders without reaching anything new.
          if (std::strcmp(e.name, ".") != 0 && std::strcmp(e.name, "..") != 0) {
            dirs.push_back(path + "\\");
          }
        } else {
          Bytes content;
          // Only the code counts; the content may be anything once the image is damaged.
          ASSERT_TRUE(known.count(engine_read(v, path.c_str(), &content)));
        }
        code = fat::find_next(s, &e);
      }
      fat::find_close(s);
      ASSERT_TRUE(known.count(code)) << code;
    }
    // The changes come after the reads, on the same mounted volume. A refusal is as good as
    // success: SUB, for one, holds INNER.TXT on a sound image, so removing it need not work.
    ASSERT_TRUE(
        known.count(engine_write(v, "NEW.BIN", pattern_bytes(3000, 1))));
    ASSERT_TRUE(known.count(engine_write(v, "SUB\\NEW.BIN", {1, 2, 3})));
    ASSERT_TRUE(known.count(fat::delete_file(v, "FILE1.BIN")));
    ASSERT_TRUE(known.count(fat::remove_directory(v, "SUB")));
    ASSERT_TRUE(known.count(fat::set_label(v, "FUZZ", 4)));
    ASSERT_TRUE(known.count(fat::unmount(v)));
  }
  // The damage must not be so heavy that nothing past mount is exercised.
  EXPECT_GT(mounted_count, 50);
}

}  // namespace
