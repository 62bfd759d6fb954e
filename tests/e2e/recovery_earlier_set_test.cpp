// End-to-end: a set split where an earlier set of its name left recovery
// pieces.  A data piece carries nothing of its set, so a join that finds
// the earlier set's recovery pieces beside this set's pieces takes this
// set's pieces for damaged ones and rebuilds the earlier set's: the split
// removes them before its first piece (hard disk) or on each diskette it
// takes (diskettes), and says so on standard error.  The join then gives
// this set back, or stops; never the earlier one.
//
// Also here: a recovery piece that no new image of a series can hold
// stops the split, as does a series whose pattern has no number left.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

// ---- hard disk ---------------------------------------------------------

const char* const kRemovedOne =
    ": split: removed: a recovery piece of an earlier set of this name, "
    "beside this set's pieces; a join would have taken it for this set's and "
    "rebuilt the earlier set's pieces from it\n";
const char* const kRemovedSome =
    ": split: removed: recovery pieces of an earlier set of this name, "
    "beside this set's pieces; a join would have taken them for this set's "
    "and rebuilt the earlier set's pieces from them\n";
const char* const kEarlierList =
    "morvaxel: C:\\BIG.SUM: split: the checksum list of an earlier set of "
    "this name stands beside this set's pieces; a join would check this "
    "set's pieces by it and stop at the first that is not that set's: remove "
    "it, or split with /m\n";

// A file made as a recovery piece of an earlier set: what a split looks
// for at the end of one, its trailer's first bytes.
std::string earlier_piece(const std::string& what = "an earlier set's") {
  return what + "MVXRCV01" + std::string(40, '\0');
}

RunResult split(const std::string& folder, const std::string& recovery) {
  std::vector<std::string> args = {"big.dat", "/d:c:", "/s:10000"};
  if (!recovery.empty()) args.push_back(recovery);
  return run_morvaxel(args, folder);
}

// A set of one version of big.dat, split again after one byte changed:
// the join of what is left gives the new version, or stops; the split's
// standard output is that of a split into an empty folder.
TEST(EarlierSetRecovery, AHardDiskJoinNeverGivesTheEarlierVersion) {
  struct Case {
    const char* what;
    const char* first;   // /p of the earlier set
    const char* second;  // /p of this set, "" for none
    bool lose_list;      // BIG.SUM is lost before the join
    bool joins;          // else the join stops
    std::string err;
  } cases[] = {
      {"a plain split over a /p:2 set, list kept", "/p:2", "", false, false,
       std::string("morvaxel: C:\\BIG.R01 to BIG.R02") + kRemovedSome +
           kEarlierList},
      {"a plain split over a /p:2 set, list removed", "/p:2", "", true, true,
       std::string("morvaxel: C:\\BIG.R01 to BIG.R02") + kRemovedSome +
           kEarlierList},
      {"/p:1 over /p:4, list lost", "/p:4", "/p:1", true, true,
       std::string("morvaxel: C:\\BIG.R01 to BIG.R04") + kRemovedSome},
      {"/p:2 over /p:2", "/p:2", "/p:2", false, true,
       std::string("morvaxel: C:\\BIG.R01 to BIG.R02") + kRemovedSome},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    const std::string set = scratch.make_dir("set");
    const std::string clean = scratch.make_dir("clean");
    const std::string out = scratch.make_dir("out");
    std::string data = random_bytes(100000, 81);
    write_file(set + "/big.dat", data);
    ASSERT_EQ(split(set, c.first).exit_status, 0) << c.what;
    data[55555] ^= 0x5A;
    write_file(set + "/big.dat", data);
    write_file(clean + "/big.dat", data);
    const RunResult fresh = split(clean, c.second);
    const RunResult r = split(set, c.second);
    ASSERT_EQ(r.exit_status, 0) << c.what << r.err;
    EXPECT_TRUE(same_bytes(fresh.out, r.out)) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    for (const std::string& name : list_folder(clean)) {
      EXPECT_EQ(read_file(set + "/" + name), read_file(clean + "/" + name))
          << c.what << " " << name;
    }
    unlink((set + "/big.dat").c_str());
    if (c.lose_list) unlink((set + "/BIG.SUM").c_str());
    const RunResult j = run_morvaxel({"../set/BIG.001", "/j"}, out);
    if (c.joins) {
      EXPECT_EQ(j.exit_status, 0) << c.what << j.err;
      // Without a list or recovery pieces the file is named after the set.
      const bool named = !c.lose_list || *c.second != '\0';
      EXPECT_TRUE(read_file(out + (named ? "/big.dat" : "/BIG")) == data)
          << c.what;
    } else {
      EXPECT_EQ(j.exit_status, 255) << c.what << j.err;
      EXPECT_EQ(list_folder(out), std::vector<std::string>{}) << c.what;
    }
  }
}

// What stands at a recovery piece's name and is no regular file stays, as
// does a source and a file not made as a recovery piece; a recovery piece
// goes in any case; a read-only one stops the
// run before anything is removed, and so does any stop before the first
// piece.
TEST(EarlierSetRecovery, OnlyRegularFilesGoAndAStopBeforeRemovesNothing) {
  ScratchDir scratch;
  const std::string set = scratch.make_dir("set");
  write_file(set + "/big.dat", random_bytes(30000, 82));
  write_file(set + "/secret", "kept");
  ASSERT_EQ(symlink("secret", (set + "/BIG.R01").c_str()), 0);
  ASSERT_EQ(mkdir((set + "/BIG.R02").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((set + "/BIG.R03").c_str(), 0644), 0);
  write_file(set + "/big.r04", earlier_piece());
  write_file(set + "/Big.R05", earlier_piece());
  // Only named like one: a volume of an archive, say.  It is not this
  // program's and stays, unsaid.
  write_file(set + "/big.r06", "an archive's volume, no recovery piece");
  RunResult r = split(set, "");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err,
            std::string("morvaxel: C:\\big.r04 to Big.R05") + kRemovedSome +
                "morvaxel: C:\\BIG.R01 to BIG.R03: split: left as they are: "
                "no regular files (links, folders, FIFOs or devices) at the "
                "names of recovery pieces of this set, beside this set's "
                "pieces; this set has no checksum list, and a join stops at "
                "them: remove them, or split with /m\n");
  EXPECT_EQ(list_folder(set),
            (std::vector<std::string>{
                "BIG.001", "BIG.002", "BIG.003", "BIG.004", "BIG.R01",
                "BIG.R02", "BIG.R03", "big.dat", "big.r06", "secret"}));
  EXPECT_EQ(read_file(set + "/secret"), "kept");
  EXPECT_EQ(read_file(set + "/big.r06"),
            "an archive's volume, no recovery piece");
  // What the note says of a join holds.
  const std::string out = scratch.make_dir("out");
  RunResult j = run_morvaxel({"../set/BIG.001", "/j"}, out);
  EXPECT_EQ(j.exit_status, 255) << j.err;
  EXPECT_EQ(list_folder(out), std::vector<std::string>{});

  // A source at such a name stays, and is said the same way.
  ScratchDir fourth;
  const std::string own = fourth.make_dir("set");
  write_file(own + "/BIG.R01", random_bytes(3000, 88));
  r = run_morvaxel({"BIG.R01", "/d:c:", "/s:1000"}, own);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err,
            "morvaxel: C:\\BIG.R01: split: left as it is: a source of this "
            "run, at the name of a recovery piece of this set, beside this "
            "set's pieces; this set has no checksum list, and a join stops at "
            "it: split into another folder, or split with /m\n");
  j = run_morvaxel({"../set/BIG.001", "/j"}, fourth.make_dir("out"));
  EXPECT_EQ(j.exit_status, 255) << j.err;

  // A read-only one: the run stops, and the other stays too.
  ScratchDir again;
  const std::string other = again.make_dir("set");
  write_file(other + "/big.dat", random_bytes(30000, 83));
  write_file(other + "/BIG.R01", earlier_piece());
  write_file(other + "/BIG.R02", earlier_piece());
  ASSERT_EQ(chmod((other + "/BIG.R02").c_str(), 0444), 0);
  r = split(other, "");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with("\r\nUnknown error writing target file\r\n\n"))
      << escaped(r.out);
  EXPECT_EQ(r.err,
            "morvaxel: C:\\BIG.R02: split: a read-only recovery piece of an "
            "earlier set of this name, beside this set's pieces; a join would "
            "take it for this set's; remove it, or split into another "
            "folder\n");
  EXPECT_TRUE(file_exists(other + "/BIG.R01"));
  EXPECT_TRUE(file_exists(other + "/BIG.R02"));

  // A source named as the first piece stops the run before it.
  ScratchDir third;
  const std::string named = third.make_dir("set");
  write_file(named + "/BIG.001", random_bytes(3000, 84));
  write_file(named + "/BIG.R01", earlier_piece());
  r = run_morvaxel({"BIG.001", "/d:c:", "/s:1000"}, named);
  EXPECT_EQ(r.exit_status, 255) << r.err;
  EXPECT_TRUE(file_exists(named + "/BIG.R01"));
}

// The bytes of every file in `folder`, by name.
std::vector<std::pair<std::string, std::string>> folder_bytes(
    const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : list_folder(folder)) {
    struct stat st;
    const std::string path = folder + "/" + name;
    const bool link = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    files.emplace_back(name, link ? "a link" : read_file(path).value_or("?"));
  }
  return files;
}

// Standard output of a run that stops where `fresh` (the same split into
// an empty folder) says the line that begins with `before`.
std::string stopped_at(const std::string& fresh, const std::string& before) {
  const std::size_t at = fresh.find(before);
  return (at == std::string::npos ? fresh : fresh.substr(0, at - 2)) +
         ex::stopped(ex::kErrWrite);
}

// What refuses the run is looked at before the first piece is created: an
// earlier set beside it keeps every byte, and nothing is said to be made.
TEST(EarlierSetRecovery, ARefusedRunLeavesTheEarlierSetWhole) {
  struct Case {
    const char* what;
    const char* first;   // /p of the earlier set
    const char* second;  // /p of this set, "" for none
    bool link;           // BIG.R01 a link, else made read-only
    std::string err;     // after "morvaxel: ", %s the folder
  } cases[] = {
      {"a read-only recovery piece, plain split", "/p:1", "", false,
       "C:\\BIG.R01: split: a read-only recovery piece of an earlier set of "
       "this name, beside this set's pieces; a join would take it for this "
       "set's; remove it, or split into another folder"},
      {"a read-only recovery piece, /p:2 split", "/p:1", "/p:2", false,
       "C:\\BIG.R01: split: a read-only recovery piece of an earlier set of "
       "this name, beside this set's pieces; a join would take it for this "
       "set's; remove it, or split into another folder"},
      {"a link at a recovery piece's name, /p:1 split", "", "/p:1", true,
       "%s/BIG.R01: create: a symbolic link; pieces are never written "
       "through a link"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    const std::string set = scratch.make_dir("set");
    const std::string clean = scratch.make_dir("clean");
    write_file(set + "/big.dat", random_bytes(30000, 85));
    ASSERT_EQ(split(set, c.first).exit_status, 0) << c.what;
    write_file(set + "/secret", "kept");
    if (c.link) {
      ASSERT_EQ(symlink("secret", (set + "/BIG.R01").c_str()), 0);
    } else {
      ASSERT_EQ(chmod((set + "/BIG.R01").c_str(), 0444), 0);
    }
    const std::string data = random_bytes(30000, 86);
    write_file(set + "/big.dat", data);
    write_file(clean + "/big.dat", data);
    const auto before = folder_bytes(set);
    const RunResult fresh = split(clean, c.second);
    const RunResult r = split(set, c.second);
    EXPECT_EQ(r.exit_status, 255) << c.what;
    EXPECT_EQ(r.out, stopped_at(fresh.out, "Creating Hard Disk File"))
        << c.what << escaped(r.out);
    std::string err = c.err;
    if (err.starts_with("%s")) err.replace(0, 2, set);
    EXPECT_EQ(r.err, "morvaxel: " + err + "\n") << c.what;
    EXPECT_EQ(folder_bytes(set), before) << c.what;
  }
}

// A removal that fails stops the run; those made before it are said first.
TEST(EarlierSetRecovery, RemovalsBeforeAFailedOneAreSaid) {
  ScratchDir scratch;
  const std::string set = scratch.make_dir("set");
  const std::string clean = scratch.make_dir("clean");
  const std::string data = random_bytes(30000, 87);
  write_file(set + "/big.dat", data);
  write_file(clean + "/big.dat", data);
  write_file(set + "/BIG.R01", earlier_piece("an earlier set's 1"));
  write_file(set + "/BIG.R02", earlier_piece("an earlier set's 2"));
  write_file(set + "/BIG.R03", earlier_piece("an earlier set's 3"));
  Immutable kept(set + "/BIG.R02");
  if (!kept.set) GTEST_SKIP() << "chattr +i is not possible here";
  const RunResult fresh = split(clean, "");
  const RunResult r = split(set, "");
  EXPECT_EQ(r.exit_status, 255);
  const std::string made = "Creating Hard Disk File: C:\\BIG.001\r\n";
  const std::size_t at = fresh.out.find(made);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(r.out, fresh.out.substr(0, at + made.size() - 2) +
                       ex::stopped(ex::kErrWrite))
      << escaped(r.out);
  EXPECT_EQ(r.err, std::string("morvaxel: C:\\BIG.R01") + kRemovedOne +
                       "morvaxel: " + set +
                       "/BIG.R02: delete: Operation not permitted\n");
  EXPECT_EQ(folder_bytes(set),
            (std::vector<std::pair<std::string, std::string>>{
                {"BIG.001", ""},
                {"BIG.R02", earlier_piece("an earlier set's 2")},
                {"BIG.R03", earlier_piece("an earlier set's 3")},
                {"big.dat", data}}));
}

// ---- diskettes ---------------------------------------------------------

RunResult split_onto(const std::string& folder,
                     const std::vector<std::string>& args,
                     const std::string& format = "360K",
                     int timeout_seconds = 60) {
  RunRequest request;
  request.args = args;
  request.working_dir = folder;
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = std::string(200, 'y');
  request.env.emplace_back("MORVAXEL_DRIVE_A", "disks/d###.img");
  if (!format.empty()) request.env.emplace_back("MORVAXEL_FORMAT_A", format);
  request.timeout_seconds = timeout_seconds;
  return run_morvaxel(request);
}

RunResult join_series(const ScratchDir& scratch, const std::string& series,
                      const std::string& first) {
  run_shell("rm -rf out", scratch.path);
  return floppy::run_floppy({first, "/j"}, scratch.make_dir("out"),
                            std::string(40, 'k'), series);
}

// The names on image `number` of the series in `scratch`.
std::vector<std::string> names_on(const ScratchDir& scratch, int number) {
  char name[32];
  std::snprintf(name, sizeof name, "disks/d%03d.img", number);
  std::vector<std::string> names;
  for (const std::string& path : image_tree(scratch.file(name))) {
    names.push_back(path.substr(3));
  }
  return names;
}

std::string removed_on(int piece) {
  const std::string digits = "00" + std::to_string(piece);
  return "morvaxel: A:\\BIG.R0" + std::to_string(piece - 3) + " on disks/d" +
         digits +
         ".img (MORVAXEL_DRIVE_A=disks/d###.img): "
         "split: removed: a recovery piece of an earlier set of this name, "
         "on the diskette that takes this set's BIG." +
         digits +
         "; a join would have taken it for this set's and rebuilt the "
         "earlier set's pieces from it\n";
}

// The same diskettes taken again, without /c, for the set after one byte
// of it changed: BIG.R01 to BIG.R03 of the earlier set stood on d004 to
// d006, which now take BIG.004 to BIG.006.  The join gives the new
// version back (with /p), or stops (without /p the earlier list on d003
// stays, as the split says); never the earlier version.
TEST(EarlierSetRecovery,
     DiskettesTakenAgainKeepNoRecoveryPieceOfTheEarlierSet) {
  for (const bool recovery : {true, false}) {
    ScratchDir scratch;
    std::string data = random_bytes(1000000, 85);
    write_file(scratch.file("big.dat"), data);
    ASSERT_EQ(split_onto(scratch.path, {"big.dat", "/p:3"}).exit_status, 0);
    data[500000] ^= 0x5A;
    write_file(scratch.file("big.dat"), data);
    std::vector<std::string> args = {"big.dat"};
    if (recovery) args.push_back("/p:3");
    RunResult r = split_onto(scratch.path, args);
    ASSERT_EQ(r.exit_status, 0) << recovery << r.err;
    std::string err = recovery ? ""
                               : "morvaxel: A:\\BIG.SUM: split: the checksum "
                                 "list of an earlier set of this name stands "
                                 "on the diskette that takes this set's piece "
                                 "BIG.003; a join would check the pieces by "
                                 "it and stop: remove it, or split with /m\n";
    for (int piece = 4; piece <= 6; ++piece) err += removed_on(piece);
    EXPECT_EQ(r.err, err) << recovery;
    for (int piece = 4; piece <= 6; ++piece) {
      EXPECT_EQ(names_on(scratch, piece),
                std::vector<std::string>{"BIG.00" + std::to_string(piece)})
          << recovery << " d00" << piece;
    }
    unlink(scratch.file("big.dat").c_str());
    RunResult j = join_series(scratch, "../disks/d###.img",
                              recovery ? "A:BIG.SUM" : "A:BIG.001");
    if (recovery) {
      EXPECT_EQ(j.exit_status, 0) << j.err;
      EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == data);
    } else {
      EXPECT_EQ(j.exit_status, 255) << j.err;
      EXPECT_EQ(list_folder(scratch.file("out")), std::vector<std::string>{});
    }
  }
}

// An earlier /m set of five diskettes, then a /p:2 set of three: the
// second recovery piece's diskette is d005, on which the earlier list
// stood.  It goes, so that a join that takes d005 first (the diskettes in
// any order) checks the set by its own list and gives it back.  The room
// of d005 is measured again once the list is gone.
TEST(EarlierSetRecovery, ARecoveryDisketteKeepsNoEarlierList) {
  ScratchDir scratch;
  write_file(scratch.file("big.dat"), random_bytes(1700000, 86));
  ASSERT_EQ(split_onto(scratch.path, {"big.dat", "/m"}).exit_status, 0);
  const std::string data = random_bytes(900000, 87);
  write_file(scratch.file("big.dat"), data);
  RunResult r = split_onto(scratch.path, {"big.dat", "/p:2"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err,
            "morvaxel: A:\\BIG.SUM on disks/d005.img "
            "(MORVAXEL_DRIVE_A=disks/d###.img): split: removed: the checksum "
            "list of an earlier set of this name, on the diskette that takes "
            "this set's BIG.R02; a join that took this diskette before the one "
            "with this set's list would have checked the set by it\n"
            "morvaxel: A:\\BIG.R02: recovery piece: the diskette has room for "
            "111616 of its 346426 bytes; insert an empty one\n");
  EXPECT_EQ(names_on(scratch, 5), std::vector<std::string>{"BIG.005"});
  // d005 first, then d001 to d004 and d006.
  ASSERT_TRUE(shell_ok(
      "mkdir order && cp disks/d005.img order/d001.img && for i in 1 2 3 4 "
      "6; do cp disks/d00$i.img order/d00$((i + 1)).img; done",
      scratch.path));
  unlink(scratch.file("big.dat").c_str());
  RunResult j = join_series(scratch, "../order/d###.img", "A:BIG.SUM");
  EXPECT_EQ(j.exit_status, 0) << j.err;
  EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == data);
}

// A series filled with 2.88M images, then split with /p:1 onto new images
// of the default 1.44M: the recovery piece, as long as a 2.88M diskette's
// piece, fits no new image, and the run stops at the first one rather than
// make images without end.
TEST(EarlierSetRecovery, ARecoveryPieceNoNewImageHoldsStops) {
  ScratchDir scratch;
  write_file(scratch.file("big.dat"), random_bytes(5000000, 88));
  ASSERT_EQ(
      split_onto(scratch.path, {"big.dat", "/c", "/x"}, "2.88M").exit_status,
      0);
  RunResult r =
      split_onto(scratch.path, {"big.dat", "/p:1", "/c", "/x"}, "", 20);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with("\r\nUnknown error writing target file\r\n\n"))
      << escaped(r.out);
  EXPECT_EQ(r.err,
            "morvaxel: A:\\BIG.R01 on disks/d003.img "
            "(MORVAXEL_DRIVE_A=disks/d###.img): recovery piece: its 2915601 "
            "bytes do not fit an empty image of the series, which has room for "
            "1457664; set MORVAXEL_FORMAT_A to a format whose diskettes hold "
            "the set's longest piece, as its data diskettes do\n");
  EXPECT_EQ(list_folder(scratch.file("disks")),
            (std::vector<std::string>{"d001.img", "d002.img", "d003.img"}));
}

// A pattern of one digit numbers nine images: the tenth stops the run.
TEST(EarlierSetRecovery, ASeriesStopsWhereItsPatternEnds) {
  ScratchDir scratch;
  write_file(scratch.file("big.dat"), random_bytes(4000000, 89));
  RunRequest request;
  request.args = {"big.dat"};
  request.working_dir = scratch.path;
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = std::string(40, 'y');
  request.env = {{"MORVAXEL_DRIVE_A", "disks/d#.img"},
                 {"MORVAXEL_FORMAT_A", "360K"}};
  RunResult r = run_morvaxel(request);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with("\r\nUnknown error writing target file\r\n\n"))
      << escaped(r.out);
  EXPECT_EQ(r.err,
            "morvaxel: disks/d#.img: use diskette image: the pattern numbers "
            "no image past 9 and the run needs another; give the pattern more "
            "#\n");
  EXPECT_EQ(list_folder(scratch.file("disks")).size(), 9u);
}

}  // namespace
}  // namespace morvaxel::test_support
