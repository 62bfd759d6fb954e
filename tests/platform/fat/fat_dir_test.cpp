// Directory searches, deleting files, removing directories, volume labels.
#include <algorithm>
#include <cstring>

#include "platform/fat/fat_volume.h"
#include "support/fat_engine.h"

namespace {

using namespace fat_test;
using namespace morvaxel;

// Checks searches, deletions, directory removal and volume labels of the FAT engine against mtools
// and fsck.fat. The files a test starts from are put on the blank image with put() and tool()
// before mount(); the engine then works through v_. unmount() comes before the tools look again,
// so engine and tools do not have the image open at the same time. Free counts are held against
// 2847, the clusters of an empty diskette, so that lost or doubly freed ones show.
class FatDir : public BlankFloppy {
 protected:
  // A failed ASSERT in a helper returns from the helper alone: the failure is recorded, but the
  // test itself runs on.
  void put(const std::string& name, std::size_t size) {
    ASSERT_TRUE(put_file(scratch_, image_, name, pattern_bytes(size, 1)));
  }
  void tool(const std::string& name, const std::string& args) {
    const ShellResult r = mtool(name, image_, args);
    ASSERT_EQ(r.status, 0) << name << " " << args << ": " << r.out;
  }
};

using Names = std::vector<std::string>;

TEST_F(FatDir, SearchFiltersByAttributesAndPattern) {
  put("PLAIN.TXT", 10);
  put("RO.TXT", 1234);
  put("HID.TXT", 1);
  put("SYS.TXT", 1);
  put("NOEXT", 1);
  put("Long file name.txt", 1);
  tool("mmd", "::DIR");
  put("DIR/INNER.TXT", 1);
  tool("mattrib", "+r ::RO.TXT");
  tool("mattrib", "+h ::HID.TXT");
  tool("mattrib", "+s ::SYS.TXT");
  tool("mlabel", "::MYDISK");
  mount();

  struct Case {
    const char* pattern;
    // The bits add kinds of entry to the plain files: with kAttrHidden, HID.TXT joins the four
    // names that 0 gives. RO.TXT comes back with 0 as well, so read-only needs no bit.
    std::uint16_t attrs;
    // In alphabetical order, not that of the puts (PLAIN.TXT went first), so names() has to give
    // them sorted.
    Names expected;
  };
  const std::uint16_t all = kAttrHidden | kAttrSystem | kAttrDirectory;
  // Patterns ignore case. *.* also takes a name without a dot, while *. takes NOEXT and none of
  // the names with an extension.
  const Case cases[] = {
      {"*.*", 0, {"Long file name.txt", "NOEXT", "PLAIN.TXT", "RO.TXT"}},
      {"*.*",
       kAttrHidden,
       {"HID.TXT", "Long file name.txt", "NOEXT", "PLAIN.TXT", "RO.TXT"}},
      {"*.*",
       kAttrSystem,
       {"Long file name.txt", "NOEXT", "PLAIN.TXT", "RO.TXT", "SYS.TXT"}},
      {"*.*",
       kAttrDirectory,
       {"DIR", "Long file name.txt", "NOEXT", "PLAIN.TXT", "RO.TXT"}},
      {"\\*",
       all,
       {"DIR", "HID.TXT", "Long file name.txt", "NOEXT", "PLAIN.TXT", "RO.TXT",
        "SYS.TXT"}},
      {"*.txt", 0, {"Long file name.txt", "PLAIN.TXT", "RO.TXT"}},
      {"?O.*", 0, {"RO.TXT"}},
      {"p*", 0, {"PLAIN.TXT"}},
      {"noext", 0, {"NOEXT"}},
      {"*.", 0, {"NOEXT"}},
      {"dir\\*.*", kAttrDirectory, {".", "..", "INNER.TXT"}},
      {"DIR/*.*", 0, {"INNER.TXT"}},
      {"X*.*", all, {}},
      {"MYDISK", all, {}},  // the label is never returned
  };
  for (const Case& c : cases) {
    int rc = -1;
    EXPECT_EQ(names(c.pattern, c.attrs, &rc), c.expected)
        << c.pattern << " " << c.attrs;
    // Nothing matched in a directory that exists is kNoMoreFiles; a bad directory part gives
    // kPathNotFound instead, as checked below.
    EXPECT_EQ(rc, c.expected.empty() ? kNoMoreFiles : kOk) << c.pattern;
  }

  fat::Search* s = nullptr;
  FindEntry e{};
  ASSERT_EQ(fat::find_first(v_, "RO.TXT", 0, &s, &e), kOk);
  EXPECT_STREQ(e.name, "RO.TXT");
  EXPECT_EQ(e.size, 1234u);
  EXPECT_EQ(e.attributes, kAttrReadOnly | kAttrArchive);
  // A name without wildcards matches one entry, so the second call already ends the search. It
  // still has to be closed before s is used again.
  EXPECT_EQ(fat::find_next(s, &e), kNoMoreFiles);
  fat::find_close(s);
  ASSERT_EQ(fat::find_first(v_, "DIR", kAttrDirectory, &s, &e), kOk);
  EXPECT_EQ(e.attributes, kAttrDirectory);
  fat::find_close(s);

  // The directory part fails when it is missing, is a file, or goes through "..", from the root as
  // well as from DIR. Before the first turn s still holds the closed search, so the null shows
  // that a failed find_first sets it.
  for (const char* missing :
       {"NODIR\\*.*", "PLAIN.TXT\\*.*", "..\\*.*", "DIR\\..\\*.*"}) {
    EXPECT_EQ(fat::find_first(v_, missing, all, &s, &e), kPathNotFound)
        << missing;
    EXPECT_EQ(s, nullptr);
  }
}

// Deleting what a search returned, and what it has yet to return, while it
// is open; a search outliving its volume ends quietly.
TEST_F(FatDir, SearchWhileDeleting) {
  // A 512-byte sector holds 16 entries, so 20 files make the search cross into another sector
  // while entries vanish. At 600 bytes each file takes two clusters.
  for (int i = 0; i < 20; ++i) {
    // Not "F" + std::to_string(i): GCC 12 at -O3 sees a false overlap in
    // it (-Wrestrict).
    std::string name = "F";
    name += std::to_string(i);
    put(name + ".BIN", 600);
  }
  mount();
  fat::Search* s = nullptr;
  FindEntry e{};
  ASSERT_EQ(fat::find_first(v_, "*.BIN", 0, &s, &e), kOk);
  ASSERT_STREQ(e.name, "F0.BIN");
  // F19.BIN is still ahead of the search here and must not turn up later.
  ASSERT_EQ(fat::delete_file(v_, "F19.BIN"), kOk);
  Names seen;
  int rc = kOk;
  while (rc == kOk) {
    // The name is used up before find_next fills e again; the first turn handles F0.BIN, which
    // find_first returned.
    seen.push_back(e.name);
    ASSERT_EQ(fat::delete_file(v_, e.name), kOk) << e.name;
    rc = fat::find_next(s, &e);
  }
  EXPECT_EQ(rc, kNoMoreFiles);
  fat::find_close(s);
  EXPECT_EQ(seen.size(), 19u);
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "F19.BIN"), seen.end());
  EXPECT_EQ(free_units(v_), 2847u);
  EXPECT_EQ(names("*.*", 0, &rc), Names{});

  ASSERT_EQ(engine_write(v_, "A.BIN", {1}), kOk);
  ASSERT_EQ(engine_write(v_, "B.BIN", {2}), kOk);
  ASSERT_EQ(fat::find_first(v_, "*.*", 0, &s, &e), kOk);
  // The search is still open when its volume goes. Its handle stays usable: find_next reports the
  // end, and find_close is still due.
  unmount();
  EXPECT_EQ(fat::find_next(s, &e), kNoMoreFiles);
  fat::find_close(s);
  EXPECT_TRUE(fsck_clean(image_));
}

TEST_F(FatDir, DeleteFiles) {
  put("KEEP.TXT", 100);
  put("Long file name.txt", 5000);
  put("RO.TXT", 1);
  tool("mattrib", "+r ::RO.TXT");
  tool("mmd", "::DIR");
  put("DIR/Another long one.dat", 700);
  // Makes sure there are long name entries to begin with; otherwise the zero at the end would
  // prove nothing.
  ASSERT_GT(live_long_name_entries(), 0);
  mount();
  const std::uint32_t free_before = free_units(v_);

  // A read-only file, a directory and the root (the empty path) are refused with the same code,
  // while a missing last name and a missing directory are told apart.
  EXPECT_EQ(fat::delete_file(v_, "RO.TXT"), kAccessDenied);
  EXPECT_EQ(fat::delete_file(v_, "DIR"), kAccessDenied);
  EXPECT_EQ(fat::delete_file(v_, ""), kAccessDenied);
  EXPECT_EQ(fat::delete_file(v_, "NONE.TXT"), kFileNotFound);
  EXPECT_EQ(fat::delete_file(v_, "NODIR\\KEEP.TXT"), kPathNotFound);
  // The file is reached by its short alias, in lower case. The second try shows that the alias
  // went with it.
  EXPECT_EQ(fat::delete_file(v_, "longfi~1.txt"), kOk);
  EXPECT_EQ(fat::delete_file(v_, "longfi~1.txt"), kFileNotFound);
  EXPECT_EQ(fat::delete_file(v_, "DIR\\ANOTHE~1.DAT"), kOk);
  // 5000 bytes take 10 clusters and 700 bytes take 2; the refused calls must not have freed
  // anything.
  EXPECT_EQ(free_units(v_), free_before + 10 + 2);
  fat::File* f = nullptr;
  ASSERT_EQ(fat::open_read(v_, "KEEP.TXT", &f), kOk);
  // An open handle blocks the delete even if it only reads.
  EXPECT_EQ(fat::delete_file(v_, "KEEP.TXT"), kSharingViolation);
  ASSERT_EQ(fat::close(f), kOk);
  unmount();

  EXPECT_EQ(live_long_name_entries(), 0);
  EXPECT_TRUE(fsck_clean(image_));
  const ShellResult root = mtool("mdir", image_, "::");
  EXPECT_EQ(root.out.find("Long file name"), std::string::npos) << root.out;
  EXPECT_NE(root.out.find("KEEP"), std::string::npos) << root.out;
  const ShellResult dir = mtool("mdir", image_, "::DIR");
  EXPECT_EQ(dir.out.find("Another"), std::string::npos) << dir.out;
}

TEST_F(FatDir, RemoveDirectories) {
  tool("mmd", "::EMPTY");
  tool("mmd", shell_quote("::Long directory name"));
  tool("mmd", "::FULL");
  tool("mmd", "::LOCKED");
  tool("mattrib", "+r ::LOCKED");
  put("FULL/X.TXT", 10);
  put("FILE.TXT", 10);
  // A directory whose entries were all deleted counts as empty; enough
  // entries to make it grow past one cluster.
  tool("mmd", "::EMPTIED");
  // Such a name needs a long name entry beside the short one: 20 files make 40 entries, 42 with
  // "." and "..", and at 16 to a cluster that takes three clusters.
  for (int i = 0; i < 20; ++i) put("EMPTIED/Name " + std::to_string(i), 1);
  for (int i = 0; i < 20; ++i)
    tool("mdel", shell_quote("::EMPTIED/Name " + std::to_string(i)));
  const ShellResult before = mtool("mdir", image_, "::");
  mount();
  const std::uint32_t free_before = free_units(v_);

  EXPECT_EQ(fat::remove_directory(v_, "FULL"), kAccessDenied);
  EXPECT_EQ(fat::remove_directory(v_, "FILE.TXT"), kAccessDenied);
  EXPECT_EQ(fat::remove_directory(v_, "LOCKED"), kAccessDenied);
  EXPECT_EQ(fat::remove_directory(v_, ""), kAccessDenied);
  // A missing directory is kPathNotFound here, where delete_file says kFileNotFound for a missing
  // file.
  EXPECT_EQ(fat::remove_directory(v_, "NONE"), kPathNotFound);
  EXPECT_EQ(fat::remove_directory(v_, "FULL\\.."), kPathNotFound);
  EXPECT_EQ(fat::remove_directory(v_, "empty"), kOk);
  EXPECT_EQ(fat::remove_directory(v_, "EMPTY"), kPathNotFound);
  EXPECT_EQ(fat::remove_directory(v_, "LONGDI~1"), kOk);
  EXPECT_EQ(fat::remove_directory(v_, "EMPTIED"), kOk);
  // X.TXT was what kept FULL from being removed above; without it the same call succeeds.
  ASSERT_EQ(fat::delete_file(v_, "FULL\\X.TXT"), kOk);
  EXPECT_EQ(fat::remove_directory(v_, "FULL"), kOk);
  // All that is left in use: LOCKED and FILE.TXT, one cluster each.
  EXPECT_EQ(free_units(v_), 2847u - 2u);
  // Besides EMPTIED, four directories and two files held one cluster each. With one cluster for
  // EMPTIED the count would be 2847 - 7 = 2840, just the limit, so a smaller one means it had
  // grown.
  EXPECT_LT(free_before, 2847u - 2u - 5u);  // EMPTIED took several clusters
  unmount();

  EXPECT_EQ(live_long_name_entries(), 0);
  EXPECT_TRUE(fsck_clean(image_));
  const ShellResult after = mtool("mdir", image_, "-b ::");
  EXPECT_EQ(after.out, "::/LOCKED/\n::/FILE.TXT\n");
  EXPECT_NE(before.out.find("Long directory name"), std::string::npos);
}

TEST_F(FatDir, VolumeLabels) {
  put("A.TXT", 1);
  mount();
  struct Step {
    const char* label;   // null: remove
    const char* stored;  // the 11 bytes at 0x2B and in the root entry
    bool fsck_refuses;   // fsck.fat holds this label for invalid
  };
  // The steps build on each other: a label is replaced, removed, removed again when there is none,
  // and set anew. Text is stored in upper case and filled with blanks to 11 bytes.
  const Step steps[] = {
      {"backup 1", "BACKUP 1   ", false}, {"ABCDEFGHIJK", "ABCDEFGHIJK", false},
      {"{x}-#1~", "{X}-#1~    ", false},  {"[old]", "[OLD]      ", true},
      {"a\\b", "A\\B        ", true},     {" lead", " LEAD      ", true},
      {nullptr, "NO NAME    ", false},    {nullptr, "NO NAME    ", false},
      {"AGAIN", "AGAIN      ", false},
  };
  for (const Step& step : steps) {
    const std::size_t length = step.label ? std::strlen(step.label) : 0;
    ASSERT_EQ(fat::set_label(v_, step.label, length), kOk);
    unmount();
    const ShellResult r = mtool("mlabel", image_, "-s ::");
    if (step.label) {
      EXPECT_EQ(r.out, std::string(" Volume label is ") + step.stored + "\n");
    } else {
      EXPECT_EQ(r.out, " Volume has no label\n");
    }
    const Bytes img = read_host_file(image_);
    // The label lives in two places that must agree. After a removal the boot sector reads NO
    // NAME, while mlabel finds no label at all.
    EXPECT_EQ(std::string(img.begin() + 0x2B, img.begin() + 0x36), step.stored);
    if (!step.fsck_refuses) {
      EXPECT_TRUE(fsck_clean(image_));
    }
    // The last turn leaves the volume mounted for the refused labels that follow.
    mount();
  }
  // TWELVECHARSX is one character over the 11 that fit. A refused label must leave the stored one
  // alone, hence AGAIN is read back below.
  for (const char* bad :
       {"A*B", "TWELVECHARSX", "A.B", "A\xE9", "A/B", "A+B", "A:B", "A|B"}) {
    EXPECT_EQ(fat::set_label(v_, bad, std::strlen(bad)), kInvalidName) << bad;
  }
  unmount();
  EXPECT_EQ(mtool("mlabel", image_, "-s ::").out,
            " Volume label is AGAIN      \n");
  // One label entry in the root, next to the file.
  EXPECT_EQ(mtool("mdir", image_, "-b ::").out, "::/A.TXT\n");
}

}  // namespace
