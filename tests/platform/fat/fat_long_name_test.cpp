// Long file names: names that are no valid 8.3 name are written with
// long-name entries and a generated alias, which mtools and fsck.fat judge;
// lookups take either form; replacing and deleting take the long entries
// along; names no long name can hold are refused.
#include <algorithm>
#include <cstring>

#include "platform/fat/fat_volume.h"
#include "support/fat_engine.h"

namespace {

using namespace fat_test;
using namespace morvaxel;
using Names = std::vector<std::string>;

class FatLongName : public BlankFloppy {
 protected:
  // The alias mtools finds for `name` ("SUB/NAME"), without "::/".
  std::string alias_of(const std::string& name) {
    const ShellResult r = mtool("mshortname", image_, shell_quote("::" + name));
    EXPECT_EQ(r.status, 0) << r.out;
    std::string out = r.out;
    if (out.rfind("::/", 0) == 0) out.erase(0, 3);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

// Each name as the engine writes it, and the alias it gets, in the root and
// in a subdirectory; mtools read the data back under the long name.
TEST_F(FatLongName, AliasesAndDataAsToolsReadThem) {
  struct Case {
    std::string name;
    std::string alias;
  };
  const std::string long_255 = std::string(251, 'X') + ".001";
  const Case cases[] = {
      {"BACKUP-2024.001", "BACKUP~1.001"},
      {"BACKUP-2025.001", "BACKUP~2.001"},  // the same basis: the next tail
      {"DATA.TAR.001", "DATATA~1.001"},     // inner points dropped
      {"A B.TXT", "AB~1.TXT"},              // blanks dropped
      {"HOT+COLD", "HOT_CO~1"},             // what 8.3 cannot hold: "_"
      {"1+2=3;4,5.XY", "1_2_3_~1.XY"},
      {".PROFILE", "PROFIL~1"},            // leading point: no extension
      {"A.LONG", "A~1.LON"},               // extension cut to three
      {"CAF\xC3\x89.TXT", "CAF_~1.TXT"},   // UTF-8, held as UTF-16
      {"lower case.txt", "LOWERC~1.TXT"},  // the long name keeps its case
      {long_255, "XXXXXX~1.001"},
  };
  ASSERT_EQ(mtool("mmd", image_, "::SUB").status, 0);
  mount();
  std::uint32_t seed = 1;
  for (const std::string dir : {"", "SUB/"}) {
    for (const Case& c : cases) {
      ASSERT_EQ(engine_write(v_, (dir + c.name).c_str(),
                             pattern_bytes(600 * seed, seed)),
                0)
          << c.name;
      ++seed;
    }
  }
  unmount();
  EXPECT_TRUE(fsck_clean(image_));

  seed = 1;
  for (const std::string dir : {"", "SUB/"}) {
    for (const Case& c : cases) {
      EXPECT_EQ(alias_of(dir + c.name), dir + c.alias) << c.name;
      EXPECT_EQ(tool_read(scratch_, image_, dir + c.name),
                pattern_bytes(600 * seed, seed))
          << c.name;
      ++seed;
    }
  }
  const ShellResult listing = mtool("mdir", image_, "-b ::SUB");
  EXPECT_NE(listing.out.find("::/SUB/CAF\xC3\x89.TXT\n"), std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find("::/SUB/lower case.txt\n"), std::string::npos)
      << listing.out;

  // Lookups take the long name in any case, or the alias; a search by the
  // alias gives the long names.
  mount();
  for (const char* name :
       {"backup-2024.001", "BACKUP~1.001", "sub\\Data.Tar.001",
        "SUB\\DATATA~1.001", "Lower Case.TXT", "caf\xC3\x89.txt"}) {
    fat::File* f = nullptr;
    EXPECT_EQ(fat::open_read(v_, name, &f), kOk) << name;
    if (f != nullptr) fat::close(f);
  }
  const std::vector<std::string> found =
      names("SUB\\BACKUP~*.*", kAttrDirectory);
  EXPECT_EQ(found,
            (std::vector<std::string>{"BACKUP-2024.001", "BACKUP-2025.001"}));
}

// A search matches the pattern against the long names as well as the
// short ones, and names each entry by its long name, so that a set whose
// name is no 8.3 name is found as the split named it; what it returns
// opens and deletes.  A long name that a path cannot give again (one whose
// UTF-8 is longer than a search entry holds) is named by its alias.
TEST_F(FatLongName, SearchesMatchAndGiveLongNames) {
  const char* const written[] = {
      "BIGNAME12.001", "BIGNAME12.R01",  "BIGNAME12.SUM",
      "BIGNAME12",     "BIGNAME123.001", "BIGNAME1.001",
      "MY+FILE.R01",   "A B.R02",        "lower case.r03"};
  for (const char* name : written) {
    ASSERT_TRUE(put_file(scratch_, image_, name, {'x'})) << name;
  }
  const std::string wide = [] {
    std::string w;
    for (int i = 0; i < 200; ++i) w += "\xC3\x89";  // 200 x U+00C9
    return w + ".R04";
  }();
  mount();
  ASSERT_EQ(engine_write(v_, wide.c_str(), {'w'}), 0);
  struct Case {
    const char* pattern;
    Names expected;
  };
  const Case cases[] = {
      {"BIGNAME12.*",
       {"BIGNAME12", "BIGNAME12.001", "BIGNAME12.R01", "BIGNAME12.SUM"}},
      {"bigname12.r01", {"BIGNAME12.R01"}},
      {"BIGNAME1.*", {"BIGNAME1.001"}},
      {"MY+FILE.*", {"MY+FILE.R01"}},
      {"A B.*", {"A B.R02"}},
      {"Lower Case.*", {"lower case.r03"}},
      {"*.R0?",
       {"A B.R02", "BIGNAME12.R01", "MY+FILE.R01", "______~1.R04",
        "lower case.r03"}},
      {"BIG?AME12.*",
       {"BIGNAME12", "BIGNAME12.001", "BIGNAME12.R01", "BIGNAME12.SUM"}},
      {"*12.S*", {"BIGNAME12.SUM"}},
      {"NOSUCH NAME.*", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(c.pattern, 0), c.expected) << c.pattern;
  }
  fat::Search* s = nullptr;
  FindEntry e{};
  ASSERT_EQ(fat::find_first(v_, "A B.R02", 0, &s, &e), kOk);
  EXPECT_STREQ(e.name, "A B.R02");
  EXPECT_STREQ(e.alias, "AB~1.R02");
  fat::find_close(s);

  for (const std::string& name : names("*.*", 0)) {
    EXPECT_EQ(fat::delete_file(v_, name.c_str()), kOk) << name;
  }
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(mtool("mdir", image_, "-b ::").out, "");
  EXPECT_EQ(live_long_name_entries(), 0);
}

// Ten names on one basis: ~1 to ~9, then the basis is cut for ~10.  A long
// folder name leads into the folder.
TEST_F(FatLongName, TailsAndLongFolders) {
  ASSERT_EQ(mtool("mmd", image_, shell_quote("::Long Folder Name")).status, 0);
  mount();
  for (int i = 0; i < 10; ++i) {
    const std::string name =
        "LONG FOLDER NAME\\REPORT-" + std::to_string(2010 + i) + ".TXT";
    ASSERT_EQ(engine_write(v_, name.c_str(), pattern_bytes(100, i)), 0);
  }
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(alias_of("Long Folder Name/REPORT-2018.TXT"),
            "LONGFO~1/REPORT~9.TXT");
  EXPECT_EQ(alias_of("Long Folder Name/REPORT-2019.TXT"),
            "LONGFO~1/REPOR~10.TXT");
}

// Replacing a file under its long name writes its entries afresh; under its
// alias the file becomes a plain 8.3 entry; deleting by either name frees
// every entry of the file, those mtools wrote included.
TEST_F(FatLongName, ReplaceAndDeleteTakeTheLongEntries) {
  ASSERT_TRUE(put_file(scratch_, image_, "Mixed Case Name.txt", {'m'}));
  ASSERT_TRUE(put_file(scratch_, image_, "Locked Long Name", {'l'}));
  ASSERT_EQ(mtool("mattrib", image_, "+r " + shell_quote("::Locked Long Name"))
                .status,
            0);
  EXPECT_EQ(live_long_name_entries(), 4);
  mount();
  fat::File* f = nullptr;
  EXPECT_EQ(fat::create_file(v_, "LOCKED LONG NAME", &f), kAccessDenied);
  EXPECT_EQ(fat::delete_file(v_, "locked long name"), kAccessDenied);

  const Bytes first = pattern_bytes(5000, 1);
  const Bytes second = pattern_bytes(3000, 2);
  ASSERT_EQ(engine_write(v_, "BACKUP-2024.001", first), 0);
  ASSERT_EQ(engine_write(v_, "backup-2024.001", second), 0);
  ASSERT_EQ(engine_write(v_, "MIXED CASE NAME.TXT", first), 0);
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(mtool("mdir", image_, "-b ::").out,
            "::/MIXED CASE NAME.TXT\n::/Locked Long Name\n"
            "::/backup-2024.001\n");
  EXPECT_EQ(tool_read(scratch_, image_, "BACKUP-2024.001"), second);
  EXPECT_EQ(tool_read(scratch_, image_, "Mixed Case Name.txt"), first);
  EXPECT_EQ(live_long_name_entries(), 6);
  mount();
  EXPECT_EQ(free_units(v_), 2847u - 1u - 6u - 10u);
  ASSERT_EQ(engine_write(v_, "BACKUP~1.001", first), 0);
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(live_long_name_entries(), 4);
  EXPECT_EQ(tool_read(scratch_, image_, "BACKUP~1.001"), first);

  mount();
  EXPECT_EQ(fat::delete_file(v_, "mixed case name.txt"), kOk);
  EXPECT_EQ(fat::delete_file(v_, "BACKUP~1.001"), kOk);
  EXPECT_EQ(fat::delete_file(v_, "MIXED CASE NAME.TXT"), kFileNotFound);
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(live_long_name_entries(), 2);
  EXPECT_EQ(mtool("mdir", image_, "-b ::").out, "::/Locked Long Name\n");
}

// Names that no long name can hold fail as before, and change nothing.
TEST_F(FatLongName, NamesThatCannotBeStored) {
  mount();
  const std::string too_long = std::string(252, 'X') + ".001";
  const std::string invalid[] = {
      too_long, "A:B.001",   "A*B",       "A?B",          "A<B>",
      "A|B",    "A\"B",      "TAB\tX",    "END.",         "END ",
      "...",    "\xE9T\xE9", "\xC3(.TXT", "\xED\xA0\x80X"};
  for (const std::string& name : invalid) {
    fat::File* f = nullptr;
    EXPECT_EQ(fat::create_file(v_, name.c_str(), &f), kInvalidName) << name;
    EXPECT_EQ(f, nullptr);
  }
  unmount();
  EXPECT_EQ(mtool("mdir", image_, "-b ::").out, "");
  EXPECT_TRUE(fsck_clean(image_));
}

// A chain needs slots in a row: a full subdirectory cluster grows by one;
// a root directory with fewer free slots than the chain needs is full, and
// nothing is written.
TEST_F(FatLongName, RoomForTheChain) {
  ASSERT_EQ(mtool("mmd", image_, "::SUB").status, 0);
  mount();
  for (int i = 0; i < 14; ++i) {  // with "." and "..": one cluster full
    const std::string name = "SUB\\F" + std::to_string(i);
    ASSERT_EQ(engine_write(v_, name.c_str(), {}), 0);
  }
  const std::uint32_t free_before = free_units(v_);
  const std::string hundred = "SUB\\" + std::string(96, 'N') + ".TXT";
  ASSERT_EQ(engine_write(v_, hundred.c_str(), pattern_bytes(10, 1)), 0);
  EXPECT_EQ(free_units(v_), free_before - 2);  // a directory and a data one
  for (int i = 0; i < 221; ++i) {              // with SUB: two root slots left
    // Appended in place: GCC 12 at -O3 sees a false overlap in
    // "R" + std::to_string(i) (-Wrestrict).
    std::string name = "R";
    name += std::to_string(i);
    ASSERT_EQ(engine_write(v_, name.c_str(), {}), 0);
  }
  fat::File* f = nullptr;
  EXPECT_EQ(fat::create_file(v_, "FOURTEEN-CHARS", &f), kDiskFull);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(fat::create_file(v_, "THIRTEEN-PLUS", &f), kOk);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fat::close(f), kOk);
  unmount();
  EXPECT_TRUE(fsck_clean(image_));
  EXPECT_EQ(tool_read(scratch_, image_, "SUB/" + hundred.substr(4)),
            pattern_bytes(10, 1));
  EXPECT_EQ(alias_of("THIRTEEN-PLUS"), "THIRTE~1");
  EXPECT_EQ(live_long_name_entries(), 1);
}

// Behind the end mark of a directory everything counts as free, even what
// a damaged directory holds there: a chain placed across the end mark is
// found again, and the end mark moves behind it.
TEST_F(FatLongName, ChainAcrossTheEndMark) {
  ASSERT_TRUE(put_file(scratch_, image_, "A.TXT", {'a'}));
  Bytes img = read_host_file(image_);
  const std::size_t root = 19 * 512;
  // Slot 1 ends the directory; slots 2 and 4 hold leftover entries.
  for (std::size_t slot : {2, 4}) {
    std::copy(img.begin() + root, img.begin() + root + 32,
              img.begin() + root + slot * 32);
    std::memcpy(img.data() + root + slot * 32, "LEFTOVERTXT", 11);
  }
  write_host_file(image_, img);
  mount();
  ASSERT_EQ(engine_write(v_, "PIECE OF A LONG NAME.001", pattern_bytes(9, 1)),
            0);
  fat::File* f = nullptr;
  ASSERT_EQ(fat::open_read(v_, "PIECE OF A LONG NAME.001", &f), kOk);
  EXPECT_EQ(fat::close(f), kOk);
  unmount();
  EXPECT_EQ(mtool("mdir", image_, "-b ::").out,
            "::/A.TXT\n::/PIECE OF A LONG NAME.001\n");
  EXPECT_EQ(read_host_file(image_)[root + 4 * 32], 0);
}

}  // namespace
