// End-to-end: /m writes a checksum list with each set that is finished
// whole.  A clean run shows what the same run without /m shows, with one
// more summary line, and makes the same pieces; the list is judged by
// sha256sum, byte for byte and with `sha256sum -c --strict` in a folder
// that holds the pieces and the sources.  A list that does not fit the
// diskette of the last piece gets one more diskette; a stopped run leaves
// no list; a list is refused where a piece would be.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/floppy.h"
#include "support/medium_bench.h"

namespace morvaxel::test_support {
namespace {

using namespace floppy;
namespace ex = expected;

const std::string kListLine = "\r\n   Checksum list for each set =     YES";
const std::string kKeys(12, 'x');

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

std::string sha256_of(const std::string& path) {
  ShellResult r = run_shell("sha256sum " + shell_quote(path));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.substr(0, 64);
}

// A scratch folder with the sources and the target medium of one run.
// The sources are typed in upper case, and found as they stand.
struct Bench : MediumBench {
  std::vector<Source> list;

  Bench(Medium m, const std::vector<Source>& sources)
      : MediumBench(m, sources, 11), list(sources) {
    if (medium == Medium::kSeries) scratch.make_dir("disks");
  }

  RunResult run(const std::vector<std::string>& switches,
                const std::string& keys = kKeys,
                const std::string& corrupt = "") {
    std::vector<std::string> args;
    for (const Source& s : list) args.push_back(upper(s.name));
    args.insert(args.end(), switches.begin(), switches.end());
    return run_morvaxel_with_input(args, scratch.path, keys, env(corrupt));
  }

  // Every file the run wrote (pieces and lists), by diskette and name: the
  // diskette is the image's number, 0 in a folder.
  struct Written {
    int diskette;
    std::string name;
    std::string bytes;
    bool operator==(const Written&) const = default;
  };
  std::vector<Written> written() const {
    std::vector<Written> all;
    auto ours = [](const std::string& name) {
      std::size_t n = name.size();
      return (n > 4 && name.compare(n - 4, 4, ".SUM") == 0) ||
             (n >= 4 && name[n - 4] == '.' && std::isdigit(name[n - 1]));
    };
    if (medium == Medium::kSeries) {
      int number = 0;
      for (const std::string& image : images()) {
        ++number;
        EXPECT_TRUE(fsck_clean(image));
        for (const std::string& path : image_tree(image)) {
          std::string name = path.substr(3);
          if (!ours(name)) continue;
          all.push_back({number, name, image_file(image, name).value_or("?")});
        }
      }
      return all;
    }
    for (const std::string& name : list_folder(folder())) {
      if (!ours(name)) continue;
      all.push_back({0, name, read_file(folder() + "/" + name).value_or("?")});
    }
    return all;
  }
};

// The list a set must have, from the pieces and sources as sha256sum
// hashes them: `pieces` in number order, `sources` by their names in
// `source_folder`.
std::string expected_list(const std::string& set,
                          const std::vector<std::string>& piece_paths,
                          const std::vector<Source>& sources,
                          const std::string& source_folder) {
  std::string text =
      "# MORVAXEL checksum list of set " + set +
      ", morvaxel 1.10\r\n# pieces: " + std::to_string(piece_paths.size()) +
      "\r\n";
  for (const Source& s : sources) {
    text += "# source: " + std::to_string(s.size) + " " + s.name + "\r\n";
  }
  for (const std::string& p : piece_paths) {
    text += sha256_of(p) + "  " + p.substr(p.rfind('/') + 1) + "\r\n";
  }
  for (const Source& s : sources) {
    text += sha256_of(source_folder + "/" + s.name) + "  " + s.name + "\r\n";
  }
  return text;
}

// Puts what the run wrote and the sources into one folder and checks
// every set's list there as a user would: each list matches what
// sha256sum makes of its pieces and sources, `sha256sum -c --strict`
// passes for all of them, and on a diskette the list lies on the diskette
// of its set's last piece (or the one after, when `own_diskette`).
void expect_lists_vouch(const Bench& bench,
                        const std::vector<std::vector<Source>>& sets,
                        bool own_diskette = false) {
  auto written = bench.written();
  std::string check = bench.scratch.make_dir("check");
  for (const auto& w : written) {
    ASSERT_TRUE(write_file(check + "/" + w.name, w.bytes));
  }
  for (const std::vector<Source>& set : sets) {
    std::string base = upper(set[0].name.substr(0, set[0].name.find('.')));
    std::vector<std::string> piece_paths;
    int last_diskette = 0;
    int list_diskette = -1;
    for (const auto& w : written) {
      if (w.name.compare(0, base.size() + 1, base + ".") != 0) continue;
      if (w.name == base + ".SUM") {
        list_diskette = w.diskette;
      } else {
        // A piece written again stands on a later diskette too; the
        // later one is the set's.
        std::string path = check + "/" + w.name;
        if (std::find(piece_paths.begin(), piece_paths.end(), path) ==
            piece_paths.end()) {
          piece_paths.push_back(path);
        }
        last_diskette = w.diskette;
      }
    }
    ASSERT_NE(list_diskette, -1) << "no list " << base << ".SUM";
    EXPECT_EQ(list_diskette, last_diskette + (own_diskette ? 1 : 0));
    EXPECT_TRUE(
        same_bytes(expected_list(base, piece_paths, set, bench.scratch.path),
                   read_file(check + "/" + base + ".SUM").value_or("")));
    for (const Source& s : set) {
      ASSERT_TRUE(write_file(check + "/" + s.name,
                             *read_file(bench.scratch.file(s.name))));
    }
    ShellResult r = run_shell("sha256sum -c --strict " + base + ".SUM", check);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
  }
}

class ChecksumListClean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(ChecksumListClean, SameRunAndPiecesAndAListThatChecks) {
  const CleanCase& c = GetParam();
  if (!tool_available("sha256sum")) GTEST_SKIP() << "coreutils missing";
  if (c.medium == Medium::kSeries && !tool_available("fsck.fat")) {
    GTEST_SKIP() << "dosfstools missing";
  }
  Bench plain(c.medium, c.sources);
  RunResult without = plain.run(c.switches);
  std::vector<std::string> switches = c.switches;
  switches.push_back("/m");
  Bench listed(c.medium, c.sources);
  RunResult with = listed.run(switches);

  ASSERT_EQ(without.exit_status, 0) << escaped(without.out);
  ASSERT_EQ(with.exit_status, 0) << escaped(with.out) << with.err;
  EXPECT_TRUE(same_bytes(with_summary_line(without.out, kListLine), with.out));
  EXPECT_EQ(with.err, "");

  // The same pieces on the same diskettes; the lists come on top.
  std::vector<Bench::Written> pieces;
  for (const auto& w : listed.written()) {
    if (w.name.find(".SUM") == std::string::npos) pieces.push_back(w);
  }
  EXPECT_TRUE(pieces == plain.written());

  std::vector<std::vector<Source>> sets = {c.sources};
  if (std::find(c.switches.begin(), c.switches.end(), "/n") !=
      c.switches.end()) {
    sets.clear();
    for (const Source& s : c.sources) sets.push_back({s});
  }
  expect_lists_vouch(listed, sets);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChecksumListClean,
    ::testing::Values(
        // Piece 2 holds the end of one source and the start of the other;
        // the sources are listed by their names as they stand.
        CleanCase{"HardDiskTwoSources",
                  Medium::kHardDisk,
                  {{"big.dat", 500000}, {"Other.bin", 12}},
                  {"/d:c:", "/s:200000"}},
        CleanCase{"HardDiskNewSetsLineEnds",
                  Medium::kHardDisk,
                  {{"a.txt", 200000, true}, {"b.txt", 50000, true}},
                  {"/d:c:", "/s:30000", "/b", "/n"}},
        CleanCase{"FolderAsDisketteWithVerify",
                  Medium::kFolder,
                  {{"big.dat", 300000}},
                  {"/w"}},
        CleanCase{"ImageSeriesTwoSources",
                  Medium::kSeries,
                  {{"a.dat", 1000000}, {"b.dat", 1000000}},
                  {}},
        CleanCase{"ImageSeriesNewSetsReserveVerify",
                  Medium::kSeries,
                  {{"a.dat", 1600000}, {"b.dat", 300000}},
                  {"/n", "/r:4096", "/w"}}));

// /t: names the list as it names the pieces.
TEST(ChecksumList, TargetNameNamesTheList) {
  Bench bench(Medium::kHardDisk, {{"big.dat", 120000}});
  RunResult r = bench.run({"/d:c:", "/t:ARCHIVE.ZIP", "/m"});
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out);
  EXPECT_EQ(
      piece_files(bench.scratch.path),
      (std::vector<std::string>{"ARCHIVE.001", "ARCHIVE.002", "ARCHIVE.003"}));
  std::optional<std::string> list =
      read_file(bench.scratch.file("ARCHIVE.SUM"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->substr(0, 50),
            "# MORVAXEL checksum list of set ARCHIVE, morvaxel ");
  ShellResult check =
      run_shell("sha256sum -c --strict ARCHIVE.SUM", bench.scratch.path);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A list that the diskette of the set's last piece has no room for: the
// last piece leaves less than the list free after the reserve, or takes
// the last free root entry.  One more diskette is asked for and prepared
// as for a piece, and holds the list alone.
TEST(ChecksumList, ListThatDoesNotFitGetsADisketteOfItsOwn) {
  if (!tool_available("fsck.fat") || !tool_available("mcopy")) {
    GTEST_SKIP() << "dosfstools or mtools missing";
  }
  struct Case {
    const char* title;
    std::size_t size;
    std::vector<std::string> switches;
    std::uint64_t reserve;
    int pieces;              // one diskette each; the list's comes next
    bool full_root = false;  // the last piece's diskette has one root entry
  } cases[] = {
      // The piece leaves 4096 bytes free, all of them the reserve's.
      {"NoRoomAfterTheReserve",
       kBlankFree - 4096 - 100,
       {"/n", "/r:4096"},
       4096,
       1},
      {"LastPieceTakesTheLastRootEntry", kBlankFree + 1000, {}, 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Bench plain(Medium::kSeries, {{"big.dat", c.size}});
    Bench listed(Medium::kSeries, {{"big.dat", c.size}});
    if (c.full_root) {
      // 223 small files leave one of the 224 root entries.
      for (Bench* b : {&plain, &listed}) {
        std::string image = series(b->scratch.file("disks"), 9)[c.pieces - 1];
        ASSERT_TRUE(make_image(image));
        std::string files = b->scratch.make_dir("fillers");
        ASSERT_TRUE(
            shell_ok("for i in $(seq 1 223); do echo $i > F$i.TXT; "
                     "done && mcopy" +
                         mtools_image(image) + "F*.TXT ::",
                     files));
      }
    }
    std::vector<std::string> switches = c.switches;
    RunResult without = plain.run(switches);
    switches.push_back("/m");
    RunResult with = listed.run(switches);
    ASSERT_EQ(without.exit_status, 0) << escaped(without.out);
    ASSERT_EQ(with.exit_status, 0) << escaped(with.out) << with.err;
    std::string extra =
        ex::progress_prompt(c.pieces + 1, "100.00", "BIG.DAT", "", "A:") + "x" +
        capacity(kBlankFree) +
        (c.reserve != 0 ? after_reserve(kBlankFree - c.reserve) : "");
    std::size_t end = without.out.rfind(ex::kCompleted);
    EXPECT_TRUE(
        same_bytes(with_summary_line(without.out.substr(0, end), kListLine) +
                       extra + ex::kCompleted,
                   with.out));
    EXPECT_EQ(with.err, "");
    std::vector<std::string> images = listed.images();
    ASSERT_EQ(images.size(), static_cast<std::size_t>(c.pieces + 1));
    EXPECT_EQ(image_pieces(images.back()), std::vector<std::string>{});
    expect_lists_vouch(listed, {{{"big.dat", c.size}}}, true);
  }
}

// With /w a piece that did not read back is written again onto the next
// diskette, from where it began in the sources: piece 2 holds the end of
// one source and the start of the other, and both are hashed again from
// there.  The list names the piece as written the second time.
TEST(ChecksumList, PieceWrittenAgainIsHashedAgain) {
  if (!fault_hook_compiled()) GTEST_SKIP() << "built without the fault hook";
  if (!tool_available("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
  const std::vector<Source> sources = {{"a.dat", 1000000}, {"b.dat", 1000000}};
  Bench bench(Medium::kSeries, sources);
  RunResult r = bench.run({"/w", "/m"}, kKeys, "2@5");
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  ASSERT_NE(r.out.find("failed verification"), std::string::npos);
  EXPECT_EQ(bench.images().size(), 3u);
  expect_lists_vouch(bench, {sources});
}

// Every platform operation of a run with /m fails once in turn
// (MORVAXEL_FAULT_AT): whatever the run comes to, a list that stands on
// the medium is one that checks against its pieces and sources, and a run
// that completes has one for every set.
TEST(ChecksumList, AnyFailedOperationLeavesNoListOrOneThatChecks) {
  if (!fault_hook_compiled()) GTEST_SKIP() << "built without the fault hook";
  if (!tool_available("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
  struct Case {
    const char* title;
    Medium medium;
    std::vector<Source> sources;
    std::vector<std::string> switches;
  } cases[] = {
      {"HardDiskNewSets",
       Medium::kHardDisk,
       {{"a.dat", 90000}, {"b.dat", 30000}},
       {"/d:c:", "/s:40000", "/n"}},
      {"ImageSeries", Medium::kSeries, {{"big.dat", 1600000}}, {}},
  };
  for (const Case& c : cases) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.title) + " failing operation " +
                   std::to_string(n));
      Bench bench(c.medium, c.sources);
      std::string log = bench.scratch.file("fault.log");
      std::vector<std::string> args;
      for (const Source& s : c.sources) args.push_back(upper(s.name));
      args.insert(args.end(), c.switches.begin(), c.switches.end());
      args.push_back("/m");
      auto env = bench.env();
      env.emplace_back("MORVAXEL_FAULT_AT", std::to_string(n));
      env.emplace_back("MORVAXEL_FAULT_LOG", log);
      RunResult r =
          run_morvaxel_with_input(args, bench.scratch.path, kKeys, env);
      ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 255)
          << r.exit_status << r.err;
      EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      std::string check = bench.scratch.make_dir("check");
      for (const Source& s : c.sources) {
        ASSERT_TRUE(write_file(check + "/" + s.name,
                               *read_file(bench.scratch.file(s.name))));
      }
      int lists = 0;
      for (const auto& w : bench.written()) {
        ASSERT_TRUE(write_file(check + "/" + w.name, w.bytes));
      }
      std::string fault = read_file(log).value_or("");
      bool hit = fault.find("hit 1") != std::string::npos;
      for (const auto& w : bench.written()) {
        if (w.name.find(".SUM") == std::string::npos) continue;
        // The name is made free by making an empty list there and removing
        // it: a removal that fails leaves that, and stops.
        if (w.bytes.empty() && r.exit_status == 255 &&
            fault.find("kind delete") != std::string::npos) {
          continue;
        }
        ++lists;
        ShellResult v = run_shell("sha256sum -c --strict " + w.name, check);
        EXPECT_EQ(v.status, 0) << w.name << "\n" << v.out << v.err;
      }
      if (r.exit_status == 0) {
        bool new_sets = std::find(c.switches.begin(), c.switches.end(), "/n") !=
                        c.switches.end();
        EXPECT_EQ(lists, new_sets ? static_cast<int>(c.sources.size()) : 1);
      }
      if (!hit) {
        std::printf("[ %s ] %d runs with a fault\n", c.title, n - 1);
        break;
      }
    }
  }
}

// A run that stops leaves no list for its set: a list of an earlier run
// goes as the set's first piece is made (on a diskette, as a piece goes
// onto it), and none is written.
TEST(ChecksumList, StoppedRunLeavesNoList) {
  {
    SCOPED_TRACE("ImageSeriesEscAtTheSecondDiskette");
    Bench bench(Medium::kSeries, {{"big.dat", 2000000}});
    // The first diskette holds the list of an earlier set of that name.
    std::string first = series(bench.scratch.file("disks"), 1)[0];
    ASSERT_TRUE(make_image(first));
    ASSERT_TRUE(write_file(bench.scratch.file("old.sum"), "stale list\r\n"));
    ASSERT_TRUE(shell_ok("mcopy" + mtools_image(first) + "old.sum ::BIG.SUM",
                         bench.scratch.path));
    RunResult r = bench.run({"/m"}, "x\x1b");
    EXPECT_EQ(r.exit_status, 255);
    for (const auto& w : bench.written()) {
      EXPECT_EQ(w.name.find(".SUM"), std::string::npos) << w.name;
    }
  }
  {
    SCOPED_TRACE("HardDiskPieceThatCannotBeMade");
    Bench bench(Medium::kHardDisk, {{"big.dat", 150000}});
    ASSERT_TRUE(write_file(bench.scratch.file("BIG.SUM"), "stale list\r\n"));
    bench.scratch.make_dir("BIG.002");
    RunResult r = bench.run({"/d:c:", "/m"});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(file_exists(bench.scratch.file("BIG.001")));
    EXPECT_FALSE(file_exists(bench.scratch.file("BIG.SUM")));
  }
}

// Where a piece would be refused, so is the list, before the first piece
// is made or said to be: over a source, through a link, onto a FIFO.  So is
// a source that a list line cannot name.
TEST(ChecksumList, RefusedBeforeTheFirstPiece) {
  struct Case {
    const char* title;
    std::vector<Source> sources;
    std::string message;
    std::string err_has;  // a part of the one standard-error line
  } cases[] = {
      {"ListNamedLikeASource",
       {{"BIG.SUM", 70000}},
       ex::kErrPieceIsSource,
       "BIG.SUM"},
      {"LinkAtTheListsName", {{"big.dat", 70000}}, ex::kErrWrite, "BIG.SUM"},
      {"FifoAtTheListsName", {{"big.dat", 70000}}, ex::kErrWrite, "BIG.SUM"},
      {"ControlByteInASourceName",
       {{"b\x01g.dat", 70000}},
       ex::kErrBadOption,
       "checksum list"},
      {"TwoSourcesOfOneName",
       {{"one/big.dat", 70000}, {"two/BIG.DAT", 10}},
       ex::kErrBadOption,
       "two sources of one name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir early;
    Bench bench(Medium::kHardDisk, {});
    bench.scratch.make_dir("one");
    bench.scratch.make_dir("two");
    bench.list = c.sources;
    std::uint64_t seed = 3;
    for (const Source& s : c.sources) {
      ASSERT_TRUE(
          write_file(bench.scratch.file(s.name), random_bytes(s.size, seed++)));
    }
    std::string outside = early.file("outside.txt");
    ASSERT_TRUE(write_file(outside, "keep"));
    std::string list = bench.scratch.file("BIG.SUM");
    if (std::string(c.title) == "LinkAtTheListsName") {
      ASSERT_EQ(symlink(outside.c_str(), list.c_str()), 0);
    } else if (std::string(c.title) == "FifoAtTheListsName") {
      ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
    }
    RunResult r = bench.run({"/d:c:", "/m"});
    EXPECT_EQ(r.exit_status, 255);
    // The stop follows the total: no piece is said to be made.
    std::uint64_t total = 0;
    for (const Source& s : c.sources) total += s.size;
    const std::string tail = ex::total_bytes(total) + ex::stopped(c.message);
    EXPECT_TRUE(r.out.ends_with(tail)) << escaped(r.out);
    EXPECT_EQ(r.err.rfind("morvaxel: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(piece_files(bench.scratch.path), std::vector<std::string>{});
    EXPECT_EQ(read_file(outside), "keep");
    struct stat st;
    if (std::string(c.title) == "FifoAtTheListsName") {
      EXPECT_TRUE(lstat(list.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
    if (std::string(c.title) == "LinkAtTheListsName") {
      EXPECT_TRUE(lstat(list.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    }
  }
}

}  // namespace
}  // namespace morvaxel::test_support
