// End-to-end: /k writes a restore kit, JOIN.SH and JOIN.BAT, beside each
// set's checksum list.  A run with /k shows what the run with /m shows, with
// one more summary line, and makes the same pieces and list.  JOIN.SH is
// run by dash and busybox sh on the pieces as they came, and on pieces gone
// missing, short, spoiled or left over; JOIN.BAT is run by DOSBox on a
// folder of pieces and from diskette images, and read line by line against
// what COMMAND.COM takes, since DOSBox is not DOS.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/floppy.h"
#include "support/medium_bench.h"

namespace morvaxel::test_support {
namespace {

using namespace floppy;

const std::string kListLine = "\r\n   Checksum list for each set =     YES";
const std::string kKitLine = "\r\n   Restore kit for each set =       YES";
const std::string kKeys(12, 'x');

std::vector<std::string> kit_shells() {
  std::vector<std::string> shells;
  if (tool_available("dash")) shells.push_back("dash");
  if (tool_available("busybox")) shells.push_back("busybox");
  return shells;
}

// Runs JOIN.SH in `folder` under `shell`: dash with the system's tools, or
// busybox with nothing but its own applets on PATH.
ShellResult run_kit(const std::string& shell, const std::string& folder) {
  if (shell != "busybox") return run_shell(shell + " JOIN.SH", folder);
  ScratchDir bin;
  ShellResult where = run_shell("command -v busybox");
  std::string busybox = where.out.substr(0, where.out.find('\n'));
  for (const char* applet : {"sh", "cat", "dd", "wc", "rm", "ln", "mv",
                             "sha256sum", "printf", "["}) {
    EXPECT_EQ(symlink(busybox.c_str(), bin.file(applet).c_str()), 0);
  }
  return run_shell(bin.file("sh") + " JOIN.SH", folder, {{"PATH", bin.path}});
}

// The files of `folder` but the ones named in `leave`.
std::vector<std::string> files_but(const std::string& folder,
                                   const std::set<std::string>& leave) {
  std::vector<std::string> names;
  for (const std::string& name : list_folder(folder)) {
    if (leave.count(name) == 0) names.push_back(name);
  }
  return names;
}

// A set made with /k on the hard disk (the scratch folder as C:), its
// sources then moved into src/, so that the folder holds what a user would
// carry away: the pieces, the list and the kit.
struct KitSet {
  ScratchDir scratch;
  std::vector<std::pair<std::string, std::string>> sources;  // name, bytes

  KitSet(const std::vector<std::pair<std::string, std::size_t>>& list,
         const std::vector<std::string>& switches, std::uint64_t seed = 7) {
    std::vector<std::string> args;
    for (const auto& [name, size] : list) {
      sources.emplace_back(name,
                           write_random_file(scratch.file(name), size, seed++));
      args.push_back(name);
    }
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("/k");
    RunResult r = run_morvaxel(args, scratch.path);
    EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
    std::string src = scratch.make_dir("src");
    for (const auto& [name, bytes] : sources) {
      EXPECT_EQ(
          std::rename(scratch.file(name).c_str(), (src + "/" + name).c_str()),
          0);
    }
  }

  std::vector<std::string> carried() const {
    return files_but(scratch.path, {"src"});
  }
};

TEST(RestoreKit, SameRunAsWithListAndOneMoreLine) {
  for (Medium medium : {Medium::kHardDisk, Medium::kSeries}) {
    SCOPED_TRACE(medium == Medium::kHardDisk ? "hard disk" : "series");
    const std::vector<Source> sources = {{"big.dat", 1600000}};
    std::vector<std::string> switches = {"BIG.DAT"};
    if (medium == Medium::kHardDisk) switches.push_back("/d:c:");
    MediumBench listed(medium, sources, 3);
    MediumBench kit(medium, sources, 3);
    if (medium == Medium::kSeries) {
      listed.scratch.make_dir("disks");
      kit.scratch.make_dir("disks");
    }
    std::vector<std::string> with_m = switches;
    with_m.push_back("/m");
    std::vector<std::string> with_k = switches;
    with_k.push_back("/k");
    RunResult m = run_morvaxel_with_input(with_m, listed.scratch.path, kKeys,
                                          listed.env());
    RunResult k =
        run_morvaxel_with_input(with_k, kit.scratch.path, kKeys, kit.env());
    ASSERT_EQ(m.exit_status, 0) << escaped(m.out);
    ASSERT_EQ(k.exit_status, 0) << escaped(k.out) << k.err;
    EXPECT_TRUE(same_bytes(with_summary_line(m.out, kKitLine), k.out));
    EXPECT_NE(k.out.find(kListLine + kKitLine), std::string::npos);
    EXPECT_EQ(k.err, "");

    if (medium == Medium::kHardDisk) {
      std::vector<std::string> want = list_folder(listed.scratch.path);
      want.push_back("JOIN.BAT");
      want.push_back("JOIN.SH");
      std::sort(want.begin(), want.end());
      EXPECT_EQ(list_folder(kit.scratch.path), want);
      for (const std::string& name : list_folder(listed.scratch.path)) {
        EXPECT_TRUE(read_file(listed.scratch.file(name)) ==
                    read_file(kit.scratch.file(name)))
            << name;
      }
      continue;
    }
    // Two diskettes: the kit lies with the list beside the last piece.
    ASSERT_EQ(kit.images().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      std::vector<std::string> want = image_tree(listed.images()[i]);
      if (i == 1) {
        want.push_back("::/JOIN.BAT");
        want.push_back("::/JOIN.SH");
        std::sort(want.begin(), want.end());
      }
      std::vector<std::string> got = image_tree(kit.images()[i]);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want);
      EXPECT_TRUE(fsck_clean(kit.images()[i]));
    }
  }
}

// The kit that does not fit beside the last piece goes with the list onto
// one more diskette; /m alone keeps the list beside the piece.
TEST(RestoreKit, OnOneMoreDisketteWithTheListWhenItDoesNotFit) {
  if (!tool_available("mdir")) GTEST_SKIP() << "mtools missing";
  // 360K diskettes of 1024-byte clusters: the last piece of 360000 bytes
  // leaves two clusters, room for the list, not for list and kit.
  const std::vector<Source> sources = {{"big.dat", 362496 + 360000}};
  for (const std::string sw : {"/m", "/k"}) {
    SCOPED_TRACE(sw);
    MediumBench bench(Medium::kSeries, sources, 5);
    bench.scratch.make_dir("disks");
    auto env = bench.env();
    env.emplace_back("MORVAXEL_FORMAT_A", "360K");
    RunResult r = run_morvaxel_with_input({"BIG.DAT", sw}, bench.scratch.path,
                                          kKeys, env);
    ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
    const std::vector<std::string> images = bench.images();
    if (sw == "/m") {
      ASSERT_EQ(images.size(), 2u);
      EXPECT_EQ(image_tree(images[1]),
                (std::vector<std::string>{"::/BIG.002", "::/BIG.SUM"}));
      continue;
    }
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(image_tree(images[1]), std::vector<std::string>{"::/BIG.002"});
    std::vector<std::string> last = image_tree(images[2]);
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, (std::vector<std::string>{"::/BIG.SUM", "::/JOIN.BAT",
                                              "::/JOIN.SH"}));
    EXPECT_NE(r.out.find("Currently on Disk #3"), std::string::npos);
  }
}

// A list and kit larger than an empty diskette of the format after its
// reserve would have the run ask for diskette after diskette: the set gets
// its list alone, and standard error says why.  376 pieces on 160K
// diskettes that keep 64 KiB free.
TEST(RestoreKit, TooLargeForAnyDisketteTheListGoesAlone) {
  if (!tool_available("mkfs.fat")) GTEST_SKIP() << "dosfstools missing";
  ScratchDir scratch;
  scratch.make_dir("disks");
  ASSERT_TRUE(make_image(scratch.file("blank.img"), "", 160));
  const std::string blank = read_file(scratch.file("blank.img")).value_or("");
  for (int i = 1; i <= 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "disks/d%03d.img", i);
    ASSERT_TRUE(write_file(scratch.file(name), blank));
  }
  write_random_file(scratch.file("big.dat"), 30000000, 6);
  RunResult r = run_morvaxel_with_input(
      {"big.dat", "/k", "/r:65535"}, scratch.path, std::string(400, 'x'),
      {{"MORVAXEL_DRIVE_A", scratch.file("disks/d###.img")}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err,
            "morvaxel: JOIN.SH and JOIN.BAT: the restore kit and the list take "
            "more room than a diskette of this format has; the set gets its "
            "list alone\n");
  EXPECT_EQ(image_tree(scratch.file("disks/d376.img")),
            (std::vector<std::string>{"::/BIG.376", "::/BIG.SUM"}));
  EXPECT_EQ(image_tree(scratch.file("disks/d377.img")),
            std::vector<std::string>{});
}

// A kit of an earlier run in the folder is removed as the first piece is
// made: a run that stops leaves no kit that would join other pieces.
TEST(RestoreKit, AnEarlierRunsKitGoesBeforeTheFirstPiece) {
  ScratchDir scratch;
  write_random_file(scratch.file("big.dat"), 1000, 1);
  ASSERT_TRUE(write_file(scratch.file("JOIN.SH"),
                         "#!/bin/sh\n# Restore kit written by MORVAXEL: old"));
  ASSERT_TRUE(write_file(scratch.file("JOIN.BAT"),
                         "@ECHO OFF\r\nREM Restore kit written by MORVAXEL"));
  // Stopped at its first piece: a source of that name.
  write_random_file(scratch.file("BIG.001"), 10, 2);
  RunResult r = run_morvaxel({"big.dat", "BIG.001", "/d:c:", "/t:BIG.X", "/k"},
                             scratch.path);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_FALSE(file_exists(scratch.file("JOIN.SH")));
  EXPECT_FALSE(file_exists(scratch.file("JOIN.BAT")));
}

// A file of the user's at a kit's name is no kit of an earlier run: the run
// stops before its first piece and leaves both files as they were.
TEST(RestoreKit, AUsersFileAtAKitsNameIsKept) {
  for (const char* name : {"JOIN.SH", "JOIN.BAT"}) {
    SCOPED_TRACE(name);
    ScratchDir scratch;
    write_random_file(scratch.file("big.dat"), 1000, 1);
    const std::string own = write_random_file(scratch.file(name), 300, 2);
    RunResult r =
        run_morvaxel({"big.dat", "/d:c:", "/s:400", "/k"}, scratch.path);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_NE(r.out.find("Unknown error writing target file"),
              std::string::npos)
        << escaped(r.out);
    EXPECT_EQ(r.err, "morvaxel: " + scratch.file(name) +
                         ": create: a file that is no restore kit of this "
                         "program; a run with /k never writes over it; move "
                         "it away or split into another folder\n");
    EXPECT_EQ(read_file(scratch.file(name)), own);
    EXPECT_EQ(files_but(scratch.path, {"big.dat"}),
              std::vector<std::string>{name});
  }
}

struct ShellCase {
  const char* title;
  std::vector<std::pair<std::string, std::size_t>> sources;
  std::vector<std::string> switches;
};

void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.title; }

class RestoreKitShell : public ::testing::TestWithParam<ShellCase> {};

// Every piece there: each shell rebuilds every source byte for byte, checks
// its SHA-256, and leaves nothing else behind.
TEST_P(RestoreKitShell, RebuildsEverySource) {
  const ShellCase& c = GetParam();
  if (kit_shells().empty()) GTEST_SKIP() << "neither dash nor busybox is here";
  for (const std::string& shell : kit_shells()) {
    SCOPED_TRACE(shell);
    KitSet set(c.sources, c.switches);
    const std::vector<std::string> before = set.carried();
    ShellResult r = run_kit(shell, set.scratch.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want = before;
    for (const auto& [name, bytes] : set.sources) {
      EXPECT_TRUE(read_file(set.scratch.file(name)) == bytes) << name;
      EXPECT_NE(r.out.find(name + ": " + std::to_string(bytes.size()) +
                           " bytes, SHA-256 checked"),
                std::string::npos)
          << r.out;
      want.push_back(name);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(set.carried(), want);  // no temporary file left
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, RestoreKitShell,
    ::testing::Values(
        ShellCase{"OneSource", {{"big.dat", 250000}}, {"/d:c:", "/s:100000"}},
        // Sizes that meet no block: the cuts fall at odd places inside the
        // pieces, and a source smaller than a block lies among them.
        ShellCase{"ThreeSourcesCutInsidePieces",
                  {{"a.bin", 1300007}, {"b.txt", 1}, {"c.bin", 70001}},
                  {"/d:c:", "/s:65537"}},
        ShellCase{"TwoSetsWithN",
                  {{"one.dat", 120000}, {"two's.dat", 3}},
                  {"/d:c:", "/n"}},
        ShellCase{"OddNames", {{"-x y.dat", 5000}}, {"/d:c:", "/s:999"}}),
    [](const auto& info) { return std::string(info.param.title); });

// What the pieces lack or have too much, and what JOIN.SH says of it.
struct Spoil {
  const char* title;
  const char* command;  // run in the folder of the carried files
  const char* said;     // on standard error
  int status;
};

TEST(RestoreKitShell, NamesWhatIsWrongAndLeavesNothing) {
  if (kit_shells().empty()) GTEST_SKIP() << "neither dash nor busybox is here";
  const std::vector<Spoil> spoils = {
      {"missing", "rm BIG.002", "JOIN.SH: BIG.002 is missing\n", 1},
      {"short", "head -c 100 BIG.003 > x && mv x BIG.003",
       "JOIN.SH: BIG.003 is short: 100 bytes of 50000\n", 1},
      {"too long", "printf z >> BIG.001",
       "JOIN.SH: BIG.001 is too long: 50001 bytes, not 50000\n", 1},
      {"spoiled", "printf z | dd of=BIG.004 bs=1 seek=77 conv=notrunc",
       "JOIN.SH: a.dat: its SHA-256 is not the one listed\n", 1},
      {"source there", "echo mine > b.dat",
       "JOIN.SH: b.dat is here already: move it away first\n", 1},
      {"a link that leads nowhere at a source's name", "ln -s nowhere b.dat",
       "JOIN.SH: b.dat is here already: move it away first\n", 1},
      {"extra piece", "echo old > BIG.006",
       "JOIN.SH: BIG.006 is no piece of this set (it has 5): left alone\n", 0},
  };
  for (const std::string& shell : kit_shells()) {
    for (const Spoil& spoil : spoils) {
      SCOPED_TRACE(shell + ": " + spoil.title);
      // Two sources; the set of 5 pieces of 50000 bytes and one shorter.
      KitSet set({{"a.dat", 180000}, {"b.dat", 30000}}, {"/d:c:", "/t:BIG"}, 9);
      ASSERT_EQ(run_shell(spoil.command, set.scratch.path).status, 0);
      const std::vector<std::string> before = set.carried();
      const std::string mine =
          read_file(set.scratch.file("b.dat")).value_or("");
      ShellResult r = run_kit(shell, set.scratch.path);
      EXPECT_EQ(r.status, spoil.status) << r.out << r.err;
      EXPECT_EQ(r.err.substr(0, std::string(spoil.said).size()), spoil.said)
          << r.err;
      if (spoil.status != 0) {
        EXPECT_EQ(set.carried(), before) << "a file left or taken";
        EXPECT_TRUE(read_file(set.scratch.file("b.dat")).value_or("") == mine);
        EXPECT_NE(r.err.find("JOIN.SH: "), std::string::npos);
      } else {
        EXPECT_TRUE(read_file(set.scratch.file("a.dat")) ==
                    set.sources[0].second);
        EXPECT_EQ(read_file(set.scratch.file("BIG.006")), "old\n");
      }
    }
  }
}

// A set split with /p: a stop on its pieces says too that it has recovery
// pieces and that the program's own join can rebuild it, and that join,
// run there, does; a stop that is not on the pieces says nothing of them.
TEST(RestoreKitShell, ASetWithRecoveryPiecesNamesTheJoinThatRebuildsIt) {
  std::vector<std::string> shells = kit_shells();
  if (tool_available("bash")) shells.push_back("bash");
  if (shells.empty()) GTEST_SKIP() << "no shell to run the kit";
  const std::string two =
      "JOIN.SH: set BIG has 2 recovery pieces, BIG.R01 and BIG.R02: with "
      "them here, morvaxel BIG.SUM /j can rebuild up to 2 lost or bad "
      "pieces\n";
  struct Case {
    const char* title;
    std::vector<std::pair<std::string, std::size_t>> sources;
    std::vector<std::string> switches;
    const char* command;  // run in the folder of the carried files
    std::string err;      // all of standard error
    bool rebuilds;        // the program's join then rebuilds the set
  };
  const std::vector<std::pair<std::string, std::size_t>> ab = {
      {"a.dat", 180000}, {"b.dat", 30000}};
  const std::vector<std::string> p2 = {"/d:c:", "/t:BIG", "/p:2"};
  const std::vector<Case> cases = {
      {"missing", ab, p2, "rm BIG.002",
       "JOIN.SH: BIG.002 is missing\n" + two + "JOIN.SH: nothing is joined\n",
       true},
      {"short", ab, p2, "head -c 100 BIG.003 > x && mv x BIG.003",
       "JOIN.SH: BIG.003 is short: 100 bytes of 50000\n" + two +
           "JOIN.SH: nothing is joined\n",
       true},
      {"spoiled", ab, p2, "printf z | dd of=BIG.004 bs=1 seek=77 conv=notrunc",
       "JOIN.SH: a.dat: its SHA-256 is not the one listed\n" + two, true},
      {"one recovery piece",
       ab,
       {"/d:c:", "/t:BIG", "/p:1"},
       "rm BIG.005",
       "JOIN.SH: BIG.005 is missing\nJOIN.SH: set BIG has 1 recovery piece, "
       "BIG.R01: with it here, morvaxel BIG.SUM /j can rebuild up to 1 lost "
       "or bad piece\nJOIN.SH: nothing is joined\n",
       true},
      {"source there", ab, p2, "echo mine > b.dat",
       "JOIN.SH: b.dat is here already: move it away first\n"
       "JOIN.SH: nothing is joined\n",
       false},
      // 300 pieces: two groups, each with its two recovery pieces.
      {"two groups",
       {{"a.dat", 300}},
       {"/d:c:", "/t:BIG", "/s:1", "/p:2"},
       "rm BIG.007 BIG.290",
       "JOIN.SH: BIG.007 is missing\nJOIN.SH: BIG.290 is missing\n"
       "JOIN.SH: set BIG has 4 recovery pieces, BIG.R01 to BIG.R04: with "
       "them here, morvaxel BIG.SUM /j can rebuild up to 2 lost or bad "
       "pieces in each group of 253\nJOIN.SH: nothing is joined\n",
       true},
  };
  for (const Case& c : cases) {
    KitSet set(c.sources, c.switches, 9);
    ASSERT_EQ(run_shell(c.command, set.scratch.path).status, 0) << c.title;
    const std::vector<std::string> before = set.carried();
    for (const std::string& shell : shells) {
      SCOPED_TRACE(shell + ": " + c.title);
      ShellResult r = run_kit(shell, set.scratch.path);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(set.carried(), before) << "a file left or taken";
    }
    if (!c.rebuilds) continue;
    SCOPED_TRACE(c.title);
    RunResult j = run_morvaxel({"BIG.SUM", "/j"}, set.scratch.path);
    EXPECT_EQ(j.exit_status, 0) << escaped(j.out) << j.err;
    for (const auto& [name, bytes] : set.sources) {
      EXPECT_TRUE(read_file(set.scratch.file(name)) == bytes) << name;
    }
  }
}

// A file comes to the second source's name after the check and before
// its naming (an ln on PATH puts it there and fails, as the real one does
// then): JOIN.SH leaves it as it is, takes back the name it gave the first
// source, and leaves no temporary file.
TEST(RestoreKitShell, ANameTakenMeanwhileTakesBackTheNamesGiven) {
  if (!tool_available("dash")) GTEST_SKIP() << "dash is not here";
  KitSet set({{"a.dat", 70000}, {"b.dat", 3000}}, {"/d:c:", "/t:BIG"});
  const std::vector<std::string> before = set.carried();
  std::string bin = set.scratch.make_dir("src/bin");
  ShellResult ln = run_shell("command -v ln");
  ASSERT_EQ(ln.status, 0);
  ASSERT_TRUE(write_file(bin + "/ln",
                         "#!/bin/sh\n"
                         "case \"$2\" in ./b.dat) echo theirs > ./b.dat; "
                         "exit 1;; esac\n"
                         "exec " +
                             ln.out.substr(0, ln.out.find('\n')) +
                             " \"$@\"\n"));
  ASSERT_EQ(chmod((bin + "/ln").c_str(), 0755), 0);
  ShellResult r = run_shell("PATH=" + shell_quote(bin) + ":$PATH dash JOIN.SH",
                            set.scratch.path);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("JOIN.SH: b.dat came here meanwhile: left as it is\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("nothing of set BIG is named"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(set.scratch.file("b.dat")), "theirs\n");
  std::vector<std::string> want = before;
  want.push_back("b.dat");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(set.carried(), want) << "a.dat named, or a temporary file left";
}

// Something put at the kit's first temporary name before it runs (its
// name follows from the shell's process number): a link to a device or to
// a FIFO, which noclobber alone would open and write through (or wait on
// for ever).  The kit passes that name by, leaves what is there as it is,
// and joins under the next one.
TEST(RestoreKitShell, PassesByWhatStandsAtItsTemporaryName) {
  const std::vector<std::pair<const char*, const char*>> planted = {
      {"a link to /dev/null", "ln -s /dev/null .JOIN$$.0"},
      {"a link to a FIFO", "mkfifo pipe && ln -s pipe .JOIN$$.0"},
  };
  for (const char* shell : {"dash", "bash"}) {
    if (!tool_available(shell)) continue;
    for (const auto& [title, plant] : planted) {
      SCOPED_TRACE(std::string(shell) + ": " + title);
      KitSet set({{"a.dat", 180000}, {"b.dat", 30000}}, {"/d:c:", "/t:BIG"});
      // The kit runs as the planting shell's process (exec), so that $$ is
      // its number; timeout, its parent, ends a kit that waits on the FIFO.
      ShellResult r = run_shell(
          "timeout 30 sh -c " + shell_quote(std::string(plant) + " && exec " +
                                            shell + " JOIN.SH"),
          set.scratch.path);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      for (const auto& [name, bytes] : set.sources) {
        EXPECT_TRUE(read_file(set.scratch.file(name)) == bytes) << name;
      }
      const std::string link = run_shell("ls -A", set.scratch.path).out;
      EXPECT_NE(link.find(".JOIN"), std::string::npos) << link;
      EXPECT_EQ(run_shell("ls -A | grep -c '^\\.JOIN'", set.scratch.path).out,
                "1\n")
          << link << "(one name only: the one planted, no temporary left)";
    }
  }
}

// A shell without sha256sum or shasum on its PATH still joins, and says
// that the SHA-256 was not checked.
TEST(RestoreKitShell, WithoutAHashToolSaysSo) {
  if (!tool_available("dash")) GTEST_SKIP() << "dash is not here";
  KitSet set({{"a.dat", 70000}}, {"/d:c:"});
  std::string bin = set.scratch.make_dir("src/bin");
  for (const char* tool : {"cat", "dd", "wc", "rm", "ln", "mv"}) {
    ShellResult where = run_shell(std::string("command -v ") + tool);
    ASSERT_EQ(where.status, 0) << tool;
    std::string path = where.out.substr(0, where.out.find('\n'));
    ASSERT_EQ(symlink(path.c_str(), (bin + "/" + tool).c_str()), 0);
  }
  ShellResult dash = run_shell("command -v dash");
  std::string dash_path = dash.out.substr(0, dash.out.find('\n'));
  ShellResult r =
      run_shell(dash_path + " JOIN.SH", set.scratch.path, {{"PATH", bin}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "a.dat: 70000 bytes (no sha256sum here: its SHA-256 is not "
            "checked)\nEvery source is rebuilt.\n");
  EXPECT_TRUE(read_file(set.scratch.file("a.dat")) == set.sources[0].second);
}

// JOIN.BAT as COMMAND.COM of DOS 3.3 reads it: CR LF line ends, no line
// over 127 characters, labels distinct in their first 8, only commands DOS
// 3.3 has, and every name COPY, DEL and REN are given an 8.3 name.
void expect_dos_batch(const std::string& text) {
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
  std::set<std::string> labels;
  std::set<std::string> gone_to;
  std::size_t start = 0;
  int line_number = 0;
  auto dos_name = [](const std::string& name) {
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    for (char c : base + ext) {
      if (!std::isalnum(static_cast<unsigned char>(c)) &&
          std::string("!#$'-@_`{}~").find(c) == std::string::npos) {
        return false;
      }
    }
    return true;
  };
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    start = end + 2;
    ++line_number;
    SCOPED_TRACE("line " + std::to_string(line_number) + ": " + line);
    EXPECT_LE(line.size(), 127u);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command[0] == ':') {
      EXPECT_TRUE(labels.insert(command.substr(1, 8)).second) << "twice";
      continue;
    }
    static const std::set<std::string> dos33 = {
        "@ECHO", "ECHO",  "REM",  "SET", "IF",
        "GOTO",  "PAUSE", "COPY", "DEL", "REN"};
    EXPECT_EQ(dos33.count(command), 1u) << command;
    if (command != "ECHO" && command != "REM") {
      EXPECT_EQ(line.find_first_of("<>|"), std::string::npos);
    }
    std::vector<std::string> rest;
    for (std::string w; words >> w;) rest.push_back(w);
    if (command == "IF" || command == "GOTO") {
      for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
        if (rest[i] == "GOTO") gone_to.insert(rest[i + 1]);
      }
      if (command == "GOTO") gone_to.insert(rest.at(0));
    }
    if (command == "COPY" || command == "DEL" || command == "REN") {
      for (std::string w : rest) {
        if (w == "/B") continue;
        if (w.rfind("%JF%", 0) == 0) w.erase(0, 4);
        if (w.rfind("%JS%", 0) == 0) w.replace(0, 4, 1, 'X');
        std::stringstream names(w);
        for (std::string name; std::getline(names, name, '+');) {
          EXPECT_TRUE(dos_name(name)) << name;
        }
      }
    }
  }
  for (const std::string& label : gone_to) {
    EXPECT_EQ(labels.count(label.substr(0, 8)), 1u) << "no label " << label;
  }
}

TEST(RestoreKitBatch, EveryLineIsOneDosTakes) {
  // 999 pieces of one byte; two sets of three sources' worth with /n; a
  // diskette set.
  for (const auto& [sources, switches] :
       std::vector<std::pair<std::vector<std::pair<std::string, std::size_t>>,
                             std::vector<std::string>>>{
           {{{"big.dat", 999}}, {"/d:c:", "/s:1"}},
           {{{"a.dat", 300}, {"b.dat", 5}, {"c.dat", 200}}, {"/d:c:", "/s:7"}},
           {{{"a.dat", 30}, {"b.dat", 50}}, {"/d:c:", "/s:7", "/n"}},
           // Names far past a DOS line, alone and beside another source.
           {{{std::string(240, 'n') + ".dat", 20}},
            {"/d:c:", "/s:7", "/t:big"}},
           {{{"a.dat", 30}, {std::string(250, 'm'), 1}}, {"/d:c:", "/s:1"}},
           // One piece.
           {{{"one.dat", 3}}, {"/d:c:"}},
           // The longest lines on recovery pieces: 160 of them, 5 groups.
           {{{"abcdefgh.dat", 999}}, {"/d:c:", "/s:1", "/p:32"}}}) {
    KitSet set(sources, switches);
    const std::string batch =
        read_file(set.scratch.file("JOIN.BAT")).value_or("");
    expect_dos_batch(batch);
    for (const std::string& kit :
         {batch, read_file(set.scratch.file("JOIN.SH")).value_or("")}) {
      EXPECT_EQ(kit.find(" 1 pieces"), std::string::npos);
    }
  }
  ScratchDir scratch;
  scratch.make_dir("disks");
  write_random_file(scratch.file("big.dat"), 3000000, 4);
  // The kit asks for the drive it was written to when none is named.
  RunResult r = run_morvaxel_with_input(
      {"big.dat", "/k", "/d:b:"}, scratch.path, kKeys,
      {{"MORVAXEL_DRIVE_B", scratch.file("disks/d###.img")}});
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  std::optional<std::string> kit =
      image_file(scratch.file("disks/d003.img"), "JOIN.BAT");
  ASSERT_TRUE(kit.has_value());
  expect_dos_batch(*kit);
  EXPECT_NE(kit->find("\r\nIF \"%1\"==\"\" SET JF=B:\r\n"), std::string::npos);
}

// DOSBox runs JOIN.BAT headless: the folder `c` is drive C:, an image may be
// drive A:, and the `commands` run from C:, the screen put into C:LOG.TXT.
struct DosRun {
  bool ran = false;
  std::string log;
};

DosRun run_dosbox(const ScratchDir& scratch, const std::string& c,
                  const std::string& a_image, const std::string& commands) {
  std::string conf = "[dosbox]\nmemsize=16\n[cpu]\ncycles=max\n[autoexec]\n";
  conf += "mount c \"" + c + "\"\n";
  if (!a_image.empty()) conf += "imgmount a \"" + a_image + "\" -t floppy\n";
  conf += "c:\n" + commands + "\nexit\n";
  EXPECT_TRUE(write_file(scratch.file("dosbox.conf"), conf));
  ShellResult r = run_shell(
      "dosbox -conf dosbox.conf -noconsole -exit >/dev/null 2>&1", scratch.path,
      {{"SDL_VIDEODRIVER", "dummy"},
       {"SDL_AUDIODRIVER", "dummy"},
       {"HOME", scratch.path}},
      120);
  EXPECT_EQ(r.status, 0) << r.err;
  DosRun run;
  run.ran = r.status == 0;
  std::optional<std::string> log = read_file(c + "/LOG.TXT");
  if (!log) log = read_file(c + "/log.txt");
  run.log = log.value_or("");
  return run;
}

TEST(RestoreKitBatch, DosBoxJoinsAFolderOfPieces) {
  if (!tool_available("dosbox")) GTEST_SKIP() << "dosbox is not installed";
  struct BatchCase {
    const char* title;
    std::vector<std::pair<std::string, std::size_t>> sources;
    std::vector<std::string> switches;
    const char* spoil;
    std::string result;  // the file JOIN.BAT makes; empty for none
    std::vector<std::string> said;
  };
  const std::vector<BatchCase> cases = {
      // 121 pieces: COPY /B in groups, each taking in the one before.
      {"one source",
       {{"big.dat", 1205}},
       {"/d:c:", "/s:10"},
       "",
       "BIG.DAT",
       {"BIG.DAT is joined from 121 pieces.\r\nJOIN is done.\r\n"}},
      {"two sources",
       {{"big.dat", 900}, {"tail.txt", 77}},
       {"/d:c:", "/s:100"},
       "",
       "BIG",
       {"BIG is joined from 10 pieces: it holds 2 files in turn,\r\n",
        "  900 bytes: big.dat\r\n  77 bytes: tail.txt\r\n"}},
      {"a missing piece",
       {{"big.dat", 1205}},
       {"/d:c:", "/s:10"},
       "rm BIG.050",
       "",
       {"BIG.050 is missing.\r\nA piece is missing: nothing of set BIG is "
        "joined.\r\n"}},
      {"a missing piece of a set with recovery pieces",
       {{"big.dat", 1205}},
       {"/d:c:", "/s:10", "/p:2"},
       "rm BIG.050",
       "",
       {"BIG.050 is missing.\r\nSet BIG has 2 recovery pieces, BIG.R01 and "
        "BIG.R02.\r\nOn Linux, morvaxel BIG.SUM /j can rebuild up to 2 lost "
        "or bad pieces.\r\nA piece is missing: nothing of set BIG is "
        "joined.\r\n"}},
      {"a file at the name",
       {{"big.dat", 100}},
       {"/d:c:", "/s:10"},
       "echo mine > BIG.DAT",
       "",
       {"BIG.DAT is here already: move it away first.\r\n"}},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.title);
    KitSet set(c.sources, c.switches);
    if (*c.spoil != '\0') {
      ASSERT_EQ(run_shell(c.spoil, set.scratch.path).status, 0);
    }
    const std::vector<std::string> before = set.carried();
    ScratchDir dos;
    DosRun run =
        run_dosbox(dos, set.scratch.path, "", "COMMAND /C JOIN > LOG.TXT");
    ASSERT_TRUE(run.ran);
    for (const std::string& said : c.said) {
      EXPECT_NE(run.log.find(said), std::string::npos) << escaped(run.log);
    }
    std::vector<std::string> want = before;
    want.push_back("LOG.TXT");
    if (!c.result.empty()) {
      std::string joined;
      for (const auto& [name, bytes] : set.sources) joined += bytes;
      EXPECT_TRUE(read_file(set.scratch.file(c.result)) == joined);
      want.push_back(c.result);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(set.carried(), want);  // no temporary file left
  }
}

// From diskette images: the series' pieces gathered onto one image in A:
// (DOSBox cannot be handed the next diskette), JOIN.BAT run as A:JOIN from
// an empty folder, a key for each PAUSE; and the last diskette in A: as the
// current drive, where the kit says to run it from the hard disk.
TEST(RestoreKitBatch, DosBoxJoinsFromDisketteImages) {
  if (!tool_available("dosbox")) GTEST_SKIP() << "dosbox is not installed";
  if (!tool_available("mcopy")) GTEST_SKIP() << "mtools missing";
  ScratchDir scratch;
  scratch.make_dir("disks");
  std::string data = write_random_file(scratch.file("data.bin"), 900000, 8);
  RunResult r = run_morvaxel_with_input(
      {"data.bin", "/k"}, scratch.path, kKeys,
      {{"MORVAXEL_DRIVE_A", scratch.file("disks/d###.img")},
       {"MORVAXEL_FORMAT_A", "360K"}});
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  std::vector<std::string> last = image_tree(scratch.file("disks/d003.img"));
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (std::vector<std::string>{"::/DATA.003", "::/DATA.SUM",
                                            "::/JOIN.BAT", "::/JOIN.SH"}));
  std::string gathered = scratch.make_dir("gathered");
  ASSERT_TRUE(shell_ok(
      "for f in disks/d*.img; do mcopy -n -i \"$f\" '::*' gathered/; done && "
      "mkfs.fat -C all.img 2880 >/dev/null && mcopy -i all.img gathered/* ::",
      scratch.path));

  std::string c = scratch.make_dir("c");
  ASSERT_TRUE(write_file(c + "/KEYS.TXT", "kkkk"));
  DosRun run = run_dosbox(scratch, c, scratch.file("all.img"),
                          "COMMAND /C A:JOIN < KEYS.TXT > LOG.TXT");
  ASSERT_TRUE(run.ran);
  EXPECT_TRUE(read_file(c + "/DATA.BIN") == data);
  for (const char* said : {"Put the diskette with DATA.001 in drive A:\r\n",
                           "Put the diskette with DATA.003 in drive A:\r\n",
                           "DATA.BIN is joined from 3 pieces.\r\n"}) {
    EXPECT_NE(run.log.find(said), std::string::npos) << escaped(run.log);
  }
  EXPECT_EQ(files_but(c, {}),
            (std::vector<std::string>{"DATA.001", "DATA.002", "DATA.003",
                                      "DATA.BIN", "KEYS.TXT", "LOG.TXT"}));

  // Run on the diskette itself: nothing is copied onto it.
  std::string c2 = scratch.make_dir("c2");
  std::string before = read_file(scratch.file("disks/d003.img")).value_or("");
  run = run_dosbox(scratch, c2, scratch.file("disks/d003.img"),
                   "A:\nCOMMAND /C JOIN > C:LOG.TXT");
  EXPECT_NE(run.log.find("Run JOIN in an empty folder on the hard disk"),
            std::string::npos)
      << escaped(run.log);
  EXPECT_TRUE(read_file(scratch.file("disks/d003.img")) == before);
}

}  // namespace
}  // namespace morvaxel::test_support
