// End-to-end: joining a set (/j).  The sets are made by the splitter itself
// and their checksum lists by the real sha256sum; the rebuilt files are
// judged against the sources byte for byte, the console text in full, and
// every stop must leave the output folder and the set as they were.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/floppy.h"
#include "support/interactive.h"
#include "support/tree_snapshot.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

struct Source {
  std::string name;  // as it stands in the folder
  std::string bytes;
};

// The checksum list of the set `base` of `pieces` pieces in `folder`, made
// with sha256sum over the pieces and the sources there.
std::string make_list(const std::string& folder, const std::string& base,
                      int pieces, const std::vector<Source>& sources) {
  // Appended in place: GCC 12 at -O3 sees a false overlap in a chain of
  // "..." + std::string(...) (-Wrestrict).
  std::string text = "# MORVAXEL checksum list of set ";
  text.append(base).append(", morvaxel 1.10\r\n# pieces: ");
  text.append(std::to_string(pieces)).append("\r\n");
  std::string names;
  for (const Source& s : sources) {
    text.append("# source: ").append(std::to_string(s.bytes.size()));
    text.append(" ").append(s.name).append("\r\n");
  }
  for (const std::string& p : ex::piece_paths("", base, pieces)) {
    names.append(" ").append(shell_quote(p));
  }
  for (const Source& s : sources) names.append(" ").append(shell_quote(s.name));
  ShellResult r = run_shell("sha256sum" + names + " | sed 's/$/\\r/'", folder);
  EXPECT_EQ(r.status, 0) << r.err;
  return text + r.out;
}

// A set made by the splitter in `folder` from `sources` (in pieces of
// `size` bytes), with its list BIG.SUM when `with_list`; the sources are
// then taken away.  Returns the number of pieces.
int make_set(const std::string& folder, const std::vector<Source>& sources,
             int size, bool with_list) {
  std::vector<std::string> args;
  for (const Source& s : sources) {
    write_file(folder + "/" + s.name, s.bytes);
    args.push_back(s.name);
  }
  args.insert(args.end(), {"/d:c:", "/t:BIG", "/s:" + std::to_string(size)});
  RunResult r = run_morvaxel(args, folder);
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
  int pieces = static_cast<int>(piece_files(folder).size());
  if (with_list) {
    write_file(folder + "/BIG.SUM", make_list(folder, "BIG", pieces, sources));
  }
  for (const Source& s : sources) unlink((folder + "/" + s.name).c_str());
  return pieces;
}

std::string join_summary(const std::string& pieces, const std::string& list,
                         const std::string& out) {
  return ex::banner() +
         "\r\n Joining set:\r\n   Set pieces:                      " + pieces +
         ".???\r\n   Checksum list:                   " + list +
         "\r\n   Rebuilt files go to:             " + out + "\r\n";
}

std::string piece_lines(const std::string& folder, int count) {
  std::string text;
  for (const std::string& p : ex::piece_paths(folder, "BIG", count)) {
    text += "\r\nJoining Set Piece: " + p;
  }
  return text;
}

const char* const kCompleted = "\r\n\nSet Joining Completed\r\n";
// The list field of the header where a diskette set is joined from its
// first piece: the list comes with the last diskette.
const char* const kOnLastDiskette = "<LOOKED FOR ON THE LAST DISKETTE>";
const char* const kCompletedNoList =
    "\r\n\nSet Joining Completed - no checksum list was found\r\n";

int line_count(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

std::string insert(const std::string& piece) {
  return "\r\n\nInsert diskette with " + piece +
         " in drive A:\r\n- strike any key";
}

// A set in SET beneath the working folder (C:) and an output folder on D:.
struct HardDiskSet {
  ScratchDir scratch;
  std::string set = scratch.make_dir("set");
  std::string out = scratch.make_dir("out");
  std::vector<std::pair<std::string, std::string>> env = {
      {"MORVAXEL_DRIVE_D", out}};
  RunResult join(std::vector<std::string> args) const {
    return run_morvaxel(args, scratch.path, env);
  }
};

const std::vector<Source> kTwoSources = {{"big.dat", random_bytes(130000, 7)},
                                         {"other.bin", random_bytes(12, 8)}};

TEST(JoinTest, RoundTripsOnAHardDiskFromTheListOrTheFirstPiece) {
  for (const char* first : {"C:\\SET\\BIG.SUM", "set/big.001"}) {
    HardDiskSet s;
    int pieces = make_set(s.set, kTwoSources, 50000, true);
    ASSERT_EQ(pieces, 3);
    Tree set_before = snapshot(s.set);
    RunResult r = s.join({first, "/j", "/d:d:"});
    std::string folder = first[0] == 'C' ? "C:\\SET\\" : "SET/";
    std::string expected =
        join_summary(folder + "BIG", folder + "BIG.SUM", "D:\\") +
        piece_lines(folder, 3) +
        "\r\nRebuilt File: D:\\big.dat\r\nRebuilt File: D:\\other.bin" +
        kCompleted;
    EXPECT_EQ(r.exit_status, 0) << first;
    EXPECT_TRUE(same_bytes(expected, r.out)) << first;
    EXPECT_EQ(r.err, "") << first;
    EXPECT_EQ(list_folder(s.out),
              (std::vector<std::string>{"big.dat", "other.bin"}));
    EXPECT_EQ(read_file(s.out + "/big.dat"), kTwoSources[0].bytes);
    EXPECT_EQ(read_file(s.out + "/other.bin"), kTwoSources[1].bytes);
    EXPECT_EQ(snapshot(s.set), set_before) << "the set was changed";
    // The list vouches for the rebuilt files too.
    ShellResult check =
        run_shell("cp " + shell_quote(s.set + "/BIG.SUM") +
                      " . && sha256sum -c "
                      "--strict --ignore-missing BIG.SUM && rm BIG.SUM",
                  s.out);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
}

TEST(JoinTest, WithoutAListJoinsToTheFirstMissingNumberAndSaysSo) {
  struct Case {
    std::vector<std::string> switches;
    std::string file;
  } cases[] = {{{}, "BIG"}, {{"/t:whole.dat"}, "WHOLE.DAT"}};
  for (const Case& c : cases) {
    HardDiskSet s;
    std::string data = random_bytes(120000, 3);
    make_set(s.set, {{"big.dat", data}}, 50000, false);
    std::vector<std::string> args = {"C:\\SET\\BIG.001", "/j", "/d:d:"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    RunResult r = s.join(args);
    std::string expected = join_summary("C:\\SET\\BIG", "<NOT FOUND>", "D:\\") +
                           piece_lines("C:\\SET\\", 3) +
                           "\r\nRebuilt File: D:\\" + c.file + kCompletedNoList;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(same_bytes(expected, r.out));
    EXPECT_EQ(r.err,
              "morvaxel: C:\\SET\\BIG.001: join: no checksum list BIG.SUM was "
              "found; whether the set is complete was not checked\n");
    EXPECT_EQ(list_folder(s.out), std::vector<std::string>{c.file});
    EXPECT_EQ(read_file(s.out + "/" + c.file), data);
  }
}

// Past BIG.099 the tens digit wraps: sets of 121 and of 999 pieces (the
// last one short) join whole, by their list and without one.
TEST(JoinTest, SetsOfMoreThan99PiecesJoinWholeWithOrWithoutTheirList) {
  struct Case {
    int bytes;
    int size;
    int pieces;
    bool with_list;
  } cases[] = {{120500, 1000, 121, true},
               {120500, 1000, 121, false},
               {9985, 10, 999, true},
               {9985, 10, 999, false}};
  for (const Case& c : cases) {
    HardDiskSet s;
    std::string data = random_bytes(c.bytes, 11);
    ASSERT_EQ(make_set(s.set, {{"big.dat", data}}, c.size, c.with_list),
              c.pieces);
    std::string what = std::to_string(c.pieces) +
                       (c.with_list ? " with a list" : " without a list");
    RunResult r = s.join(
        {c.with_list ? "C:\\SET\\BIG.SUM" : "C:\\SET\\BIG.001", "/j", "/d:d:"});
    std::string file = c.with_list ? "big.dat" : "BIG";
    std::string expected =
        join_summary("C:\\SET\\BIG",
                     c.with_list ? "C:\\SET\\BIG.SUM" : "<NOT FOUND>", "D:\\") +
        piece_lines("C:\\SET\\", c.pieces) + "\r\nRebuilt File: D:\\" + file +
        (c.with_list ? kCompleted : kCompletedNoList);
    EXPECT_EQ(r.exit_status, 0) << what;
    EXPECT_TRUE(same_bytes(expected, r.out)) << what;
    EXPECT_EQ(line_count(r.err), c.with_list ? 0 : 1) << what << ": " << r.err;
    EXPECT_EQ(list_folder(s.out), std::vector<std::string>{file}) << what;
    EXPECT_TRUE(read_file(s.out + "/" + file) == data) << what;
  }
}

TEST(JoinTest, PiecesPastTheListAreLeftOutAndNamed) {
  HardDiskSet s;
  // An earlier, longer run left BIG.003 and BIG.004 behind.
  make_set(s.set, {{"old.dat", random_bytes(180000, 1)}}, 50000, false);
  std::string data = random_bytes(90000, 2);
  ASSERT_EQ(make_set(s.set, {{"big.dat", data}}, 50000, false), 4);
  // And one more of an even older set, past a gap.
  write_file(s.set + "/BIG.006", random_bytes(50000, 3));
  // The list is made with the source back in the folder for a moment.
  write_file(s.set + "/big.dat", data);
  write_file(s.set + "/BIG.SUM",
             make_list(s.set, "BIG", 2, {{"big.dat", data}}));
  unlink((s.set + "/big.dat").c_str());

  RunResult r = s.join({"C:\\SET\\BIG.SUM", "/j", "/d:d:"});
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
  EXPECT_TRUE(
      same_bytes(join_summary("C:\\SET\\BIG", "C:\\SET\\BIG.SUM", "D:\\") +
                     piece_lines("C:\\SET\\", 2) +
                     "\r\nRebuilt File: D:\\big.dat" + kCompleted,
                 r.out));
  EXPECT_EQ(r.err,
            "morvaxel: C:\\SET\\BIG.003 to BIG.004, BIG.006: join: ignored: "
            "the "
            "checksum list names 2 pieces; a piece past them is of an earlier "
            "set\n");
  EXPECT_EQ(read_file(s.out + "/big.dat"), data);
}

// On a diskette the piece that would follow the listed ones is looked for
// too, and whatever stands at its name (a piece of an earlier set, a link)
// is named on standard error and left out.
TEST(JoinTest, APiecePastTheListOnADisketteIsLeftOutAndNamed) {
  struct Case {
    const char* what;
    void (*put)(const std::string& disk);
  } cases[] = {
      {"a piece of an earlier set",
       [](const std::string& disk) {
         write_file(disk + "/BIG.004", random_bytes(50000, 5));
       }},
      {"a link",
       [](const std::string& disk) {
         ASSERT_EQ(symlink("BIG.001", (disk + "/BIG.004").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    std::string disk = scratch.make_dir("disk");
    ASSERT_EQ(make_set(disk, kTwoSources, 50000, true), 3);
    c.put(disk);
    std::string out = scratch.make_dir("out");
    RunResult r = floppy::run_floppy({"A:BIG.SUM", "/j"}, out, "k", disk);
    EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
    EXPECT_TRUE(same_bytes(join_summary("A:BIG", "A:BIG.SUM", "C:\\") +
                               piece_lines("A:", 3) +
                               "\r\nRebuilt File: C:\\big.dat"
                               "\r\nRebuilt File: C:\\other.bin" +
                               kCompleted,
                           r.out));
    EXPECT_EQ(r.err,
              "morvaxel: A:BIG.004: join: ignored: the checksum list names 3 "
              "pieces; a piece past them is of an earlier set\n");
    EXPECT_EQ(read_file(out + "/big.dat"), kTwoSources[0].bytes);
    EXPECT_EQ(read_file(out + "/other.bin"), kTwoSources[1].bytes);
  }
}

// Each stop: the message, one standard-error line about what is named, the
// set as it was and nothing new in the output folder.
TEST(JoinTest, EveryStopLeavesNoFileBehind) {
  struct Case {
    const char* what;
    void (*spoil)(const HardDiskSet&);
    std::vector<std::string> args;
    std::string stop;
    std::string err_start;
  } cases[] = {
      {"a flipped byte",
       [](const HardDiskSet& s) {
         std::string piece = *read_file(s.set + "/BIG.002");
         piece[777] ^= 0x20;
         write_file(s.set + "/BIG.002", piece);
       },
       {"C:\\SET\\BIG.SUM", "/j", "/d:d:"},
       "\r\nPiece C:\\SET\\BIG.002 does not match its checksum - stopped",
       "morvaxel: C:\\SET\\BIG.002: join: its SHA-256 is not"},
      {"a flipped byte in the last piece",
       [](const HardDiskSet& s) {
         std::string piece = *read_file(s.set + "/BIG.003");
         piece[777] ^= 0x20;
         write_file(s.set + "/BIG.003", piece);
       },
       {"C:\\SET\\BIG.SUM", "/j", "/d:d:"},
       "\r\nPiece C:\\SET\\BIG.003 does not match its checksum - stopped",
       "morvaxel: C:\\SET\\BIG.003: join: its SHA-256 is not"},
      {"a missing piece",
       [](const HardDiskSet& s) { unlink((s.set + "/BIG.002").c_str()); },
       {"C:\\SET\\BIG.001", "/j", "/d:d:"},
       "\r\nSet file C:\\SET\\BIG.002 is missing - stopped",
       "morvaxel: C:\\SET\\BIG.002: join: not there"},
      {"a short piece",
       [](const HardDiskSet& s) { write_file(s.set + "/BIG.003", "x"); },
       {"C:\\SET\\BIG.SUM", "/j", "/d:d:"},
       "\r\nThe pieces do not hold the listed sizes - stopped",
       "morvaxel: C:\\SET\\BIG.003: join: the pieces' sizes"},
      {"a longer piece",
       [](const HardDiskSet& s) {
         write_file(s.set + "/BIG.003", *read_file(s.set + "/BIG.003") + "x");
       },
       {"C:\\SET\\BIG.SUM", "/j", "/d:d:"},
       "\r\nThe pieces do not hold the listed sizes - stopped",
       "morvaxel: C:\\SET\\BIG.003: join: the pieces' sizes"},
      {"no list, and the first piece missing",
       [](const HardDiskSet& s) {
         unlink((s.set + "/BIG.SUM").c_str());
         unlink((s.set + "/BIG.001").c_str());
       },
       {"C:\\SET\\BIG.001", "/j", "/d:d:"},
       "\r\nSet file C:\\SET\\BIG.001 is missing - stopped",
       "morvaxel: C:\\SET\\BIG.001: join: not there"},
      {"the list beside the pieces is of another set",
       [](const HardDiskSet& s) {
         std::string list = *read_file(s.set + "/BIG.SUM");
         for (std::size_t at = list.find("BIG"); at != std::string::npos;
              at = list.find("BIG", at)) {
           list.replace(at, 3, "OLD");
         }
         write_file(s.set + "/BIG.SUM", list);
       },
       {"C:\\SET\\BIG.001", "/j", "/d:d:"},
       "\r\nChecksum list of the set is not valid - stopped",
       "morvaxel: C:\\SET\\BIG.SUM line 1: join: the list is of another set"},
      {"a hash line naming another set's piece",
       [](const HardDiskSet& s) {
         std::string list = *read_file(s.set + "/BIG.SUM");
         list.replace(list.find(" BIG.002\r\n"), 8, " OLD.002");
         write_file(s.set + "/BIG.SUM", list);
       },
       {"C:\\SET\\BIG.SUM", "/j", "/d:d:"},
       "\r\nChecksum list of the set is not valid - stopped",
       "morvaxel: C:\\SET\\BIG.SUM line 6: join: not the next piece"},
      {"an existing output file",
       [](const HardDiskSet& s) { write_file(s.out + "/OTHER.BIN", "mine"); },
       {"C:\\SET\\BIG.SUM", "/j", "/d:d:"},
       "\r\nFile D:\\other.bin exists already - stopped",
       "morvaxel: D:\\other.bin: join: a file of that name is there"},
      {"a link at an output's name",
       [](const HardDiskSet& s) {
         ASSERT_EQ(symlink("nowhere", (s.out + "/big.dat").c_str()), 0);
       },
       {"C:\\SET\\BIG.SUM", "/j", "/d:d:"},
       "\r\nFile D:\\big.dat exists already - stopped",
       "morvaxel: D:\\big.dat: join: a file of that name is there"},
      {"a name that leaves the folder",
       [](const HardDiskSet& s) {
         std::string list = *read_file(s.set + "/BIG.SUM");
         std::size_t at = list.find(" other.bin\r\n");
         list.replace(at, 10, " ../x.bin");
         write_file(s.set + "/BIG.SUM", list);
       },
       {"C:\\SET\\BIG.SUM", "/j", "/d:d:"},
       "\r\nChecksum list of the set is not valid - stopped",
       "morvaxel: C:\\SET\\BIG.SUM line 4: join: the source's name"},
      {"another switch",
       [](const HardDiskSet&) {},
       {"C:\\SET\\BIG.SUM", "/j", "/w"},
       "\r\nInvalid or conflicting option specified",
       "morvaxel: /w: join: not a switch of a join"},
      {"/t: with two sources",
       [](const HardDiskSet&) {},
       {"C:\\SET\\BIG.SUM", "/j", "/d:d:", "/t:one"},
       "\r\nInvalid or conflicting option specified",
       "morvaxel: /T:ONE: join: names one file"},
  };
  for (const Case& c : cases) {
    HardDiskSet s;
    make_set(s.set, kTwoSources, 50000, true);
    c.spoil(s);
    Tree set_before = snapshot(s.set);
    Tree out_before = snapshot(s.out);
    RunResult r = s.join(c.args);
    EXPECT_EQ(r.exit_status, 255) << c.what;
    std::string tail = c.stop + "\r\n\n";
    EXPECT_TRUE(r.out.size() >= tail.size() &&
                r.out.compare(r.out.size() - tail.size(), tail.size(), tail) ==
                    0)
        << c.what << ": " << escaped(r.out);
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(line_count(r.err), 1) << c.what << ": " << r.err;
    EXPECT_EQ(snapshot(s.set), set_before) << c.what;
    EXPECT_EQ(snapshot(s.out), out_before) << c.what;
  }
}

// A listed join measures the free space first and stops before the first
// piece when the sources cannot fit; without a list the write that finds
// the disk full stops it.  Either way nothing is left behind.
TEST(JoinTest, AFullOutputDiskStopsAndLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  struct Case {
    const char* first;
    std::string out;
    std::string err;
  } cases[] = {
      {"C:\\SET\\BIG.SUM",
       join_summary("C:\\SET\\BIG", "C:\\SET\\BIG.SUM", "D:\\"),
       "morvaxel: D:\\: join: 131072 bytes free, and the rebuilt files need "
       "400000\n"},
      {"C:\\SET\\BIG.001",
       join_summary("C:\\SET\\BIG", "<NOT FOUND>", "D:\\") +
           piece_lines("C:\\SET\\", 2),
       "morvaxel: C:\\SET\\BIG.002: join: "},
  };
  for (const Case& c : cases) {
    HardDiskSet s;
    make_set(s.set, {{"big.dat", random_bytes(400000, 9)}}, 100000,
             std::string(c.first).ends_with(".SUM"));
    ASSERT_EQ(mount("none", s.out.c_str(), "tmpfs", 0, "size=128k"), 0);
    RunResult r = s.join({c.first, "/j", "/d:d:"});
    std::string left = run_shell("ls -A " + shell_quote(s.out)).out;
    std::string used = run_shell("df --output=used " + shell_quote(s.out)).out;
    umount(s.out.c_str());
    EXPECT_EQ(r.exit_status, 255) << c.first;
    EXPECT_TRUE(same_bytes(
        c.out + "\r\nUnknown error writing target file\r\n\n", r.out))
        << c.first;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.first << ": " << r.err;
    EXPECT_EQ(line_count(r.err), 1) << c.first << ": " << r.err;
    EXPECT_EQ(left, "") << c.first;
    EXPECT_EQ(std::stoi(used.substr(used.find('\n') + 1)), 0)
        << c.first << ": blocks still in use";
  }
  // A series whose list comes with its last diskette: once the list is
  // found, the rest of the one file and the two sources cut out of it must
  // fit.
  ScratchDir scratch;
  write_file(scratch.file("big.dat"), random_bytes(1000000, 15));
  write_file(scratch.file("other.bin"), random_bytes(600000, 16));
  RunResult split = floppy::run_floppy({"big.dat", "other.bin", "/m"},
                                       scratch.path, "kkk", "disks/d###.img");
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out);
  std::string out = scratch.make_dir("out");
  ASSERT_EQ(mount("none", out.c_str(), "tmpfs", 0, "size=2m"), 0);
  RunResult r =
      floppy::run_floppy({"A:BIG.001", "/j"}, out, "kkk", "../disks/d###.img");
  std::string left = run_shell("ls -A " + shell_quote(out)).out;
  umount(out.c_str());
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(join_summary("A:BIG", kOnLastDiskette, "C:\\") +
                             piece_lines("A:", 1) + insert("A:BIG.002") + "k" +
                             "\r\nChecksum list found: A:BIG.SUM" +
                             "\r\nUnknown error writing target file\r\n\n",
                         r.out));
  EXPECT_NE(r.err.find(" bytes free, and the rebuilt files need 1742336\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(line_count(r.err), 1) << r.err;
  EXPECT_EQ(left, "");
}

TEST(JoinTest, APieceOrListThatIsNoRegularFileStopsAtOnce) {
  // A FIFO would wait for a writer for ever, and a device give bytes
  // without end; both are refused when they are opened.  The output folder
  // is a small file system, so that a run that copies a device fills it
  // and ends.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  struct Case {
    const char* what;
    const char* first;
    const char* spoiled;  // made a FIFO, or a device that reads as zeros
    bool fifo;
  } cases[] = {
      {"a FIFO as the list", "C:\\SET\\BIG.SUM", "BIG.SUM", true},
      {"a FIFO as the first piece", "C:\\SET\\BIG.001", "BIG.001", true},
      {"a device as a piece, without a list", "C:\\SET\\BIG.001", "BIG.002",
       false},
  };
  for (const Case& c : cases) {
    HardDiskSet s;
    make_set(s.set, {{"big.dat", random_bytes(120000, 3)}}, 50000, false);
    std::string spoiled = s.set + "/" + c.spoiled;
    unlink(spoiled.c_str());
    ASSERT_EQ(c.fifo ? mkfifo(spoiled.c_str(), 0644)
                     : mknod(spoiled.c_str(), S_IFCHR | 0644, makedev(1, 5)),
              0);
    ASSERT_EQ(mount("none", s.out.c_str(), "tmpfs", 0, "size=128k"), 0);
    RunRequest request;
    request.args = {c.first, "/j", "/d:d:"};
    request.working_dir = s.scratch.path;
    request.env = s.env;
    request.timeout_seconds = 10;
    RunResult r = run_morvaxel(request);
    std::string left = run_shell("ls -A " + shell_quote(s.out)).out;
    umount(s.out.c_str());
    std::string stop = std::string("\r\nError reading set file C:\\SET\\") +
                       c.spoiled + " - stopped\r\n\n";
    EXPECT_EQ(r.exit_status, 255) << c.what;
    EXPECT_TRUE(r.out.size() >= stop.size() &&
                r.out.compare(r.out.size() - stop.size(), stop.size(), stop) ==
                    0)
        << c.what << ": " << escaped(r.out);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_EQ(line_count(r.err), 1) << c.what << ": " << r.err;
    EXPECT_EQ(left, "") << c.what;
  }
}

// ---- diskettes
// ---------------------------------------------------------------

TEST(JoinTest, AFolderDisketteSetWithoutAListEndsAtEsc) {
  ScratchDir scratch;
  std::string disk = scratch.make_dir("disk");
  std::string data = random_bytes(70000, 4);
  ASSERT_EQ(make_set(disk, {{"big.dat", data}}, 50000, false), 2);
  RunResult r =
      floppy::run_floppy({"A:BIG.001", "/j"}, scratch.path, "\x1b", disk);
  std::string expected = join_summary("A:BIG", kOnLastDiskette, "C:\\") +
                         piece_lines("A:", 2) + insert("A:BIG.003") +
                         "\r\nRebuilt File: C:\\BIG" + kCompletedNoList;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(read_file(scratch.path + "/BIG"), data);
}

// On a diskette the pieces are not measured before they are read: a list
// whose sources hold a byte more than its pieces stops the join at the end,
// with nothing named.
TEST(JoinTest, ADisketteSetShorterThanItsListedSourcesStopsAtTheEnd) {
  ScratchDir scratch;
  std::string disk = scratch.make_dir("disk");
  ASSERT_EQ(make_set(disk, kTwoSources, 50000, true), 3);
  std::string list = *read_file(disk + "/BIG.SUM");
  list.replace(list.find("# source: 12 other.bin"), 22,
               "# source: 13 other.bin");
  write_file(disk + "/BIG.SUM", list);
  std::string out = scratch.make_dir("out");
  RunResult r = floppy::run_floppy({"A:BIG.SUM", "/j"}, out, "kkk", disk);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(join_summary("A:BIG", "A:BIG.SUM", "C:\\") +
                             piece_lines("A:", 3) +
                             "\r\nThe pieces do not hold the listed sizes - "
                             "stopped\r\n\n",
                         r.out));
  EXPECT_EQ(r.err,
            "morvaxel: A:BIG.SUM: join: the pieces hold fewer bytes than the "
            "list's sources\n");
  EXPECT_EQ(list_folder(out), std::vector<std::string>{});
}

TEST(JoinTest, TheRebuiltFileIsNamedInTheFolderItWasMadeIn) {
  // While the run waits for a diskette, the output folder is renamed and a
  // link to another folder takes its name: the rebuilt file is named where
  // the folder now lies, and nothing is made through the link.
  ScratchDir scratch;
  std::string disk = scratch.make_dir("disk");
  std::string out = scratch.make_dir("out");
  std::string elsewhere = scratch.make_dir("elsewhere");
  std::string data = random_bytes(70000, 4);
  ASSERT_EQ(make_set(disk, {{"big.dat", data}}, 50000, false), 2);
  Interactive run({"A:BIG.001", "/j"}, out, {{"MORVAXEL_DRIVE_A", disk}});
  ASSERT_TRUE(run.wait_for("- strike any key"));
  ASSERT_EQ(rename(out.c_str(), (out + ".old").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), out.c_str()), 0);
  run.press("\x1b");
  EXPECT_EQ(run.finish(), 0) << escaped(run.shown);
  EXPECT_EQ(list_folder(elsewhere), std::vector<std::string>{});
  EXPECT_TRUE(read_file(out + ".old/BIG") == data) << "not where it was made";
}

TEST(JoinTest, EscForAListedPieceStopsAndLeavesNothing) {
  ScratchDir scratch;
  std::string disk = scratch.make_dir("disk");
  std::string out = scratch.make_dir("out");
  std::string data = random_bytes(120000, 4);
  ASSERT_EQ(make_set(disk, {{"big.dat", data}}, 50000, false), 3);
  write_file(disk + "/big.dat", data);
  write_file(disk + "/BIG.SUM", make_list(disk, "BIG", 3, {{"big.dat", data}}));
  unlink((disk + "/big.dat").c_str());
  unlink((disk + "/BIG.003").c_str());  // on a diskette not put in
  RunResult r = floppy::run_floppy({"A:BIG.SUM", "/j"}, out, "\x1b", disk);
  std::string expected = join_summary("A:BIG", "A:BIG.SUM", "C:\\") +
                         piece_lines("A:", 2) + insert("A:BIG.003") +
                         ex::stopped(ex::kErrUserAbort);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_folder(out), std::vector<std::string>{});
}

TEST(JoinTest, AnImageSeriesIsReadDisketteByDiskette) {
  ScratchDir scratch;
  std::string data = random_bytes(3000000, 5);
  write_file(scratch.file("big.dat"), data);
  const std::string series = "disks/disk###.img";
  RunResult split =
      floppy::run_floppy({"BIG.DAT"}, scratch.path, "kkk", series);
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out);
  // The pieces' diskettes become 1, 3 and 4; 2 is a blank one put in by
  // mistake, and the list comes on a diskette of its own, 5.
  std::string d = scratch.path + "/disks/";
  ASSERT_TRUE(
      shell_ok("mv disk003.img disk004.img && mv disk002.img "
               "disk003.img",
               d));
  ASSERT_TRUE(make_image(d + "disk002.img"));
  ASSERT_TRUE(make_image(d + "disk005.img"));
  for (int i : {1, 3, 4}) {
    std::string n = "00" + std::to_string(i == 1 ? 1 : i - 1);
    ASSERT_TRUE(shell_ok(
        "mcopy" + mtools_image(d + "disk00" + std::to_string(i) + ".img") +
            "::BIG." + n + " " + scratch.file("BIG." + n),
        scratch.path));
  }
  write_file(scratch.file("BIG.SUM"),
             make_list(scratch.path, "BIG", 3, {{"big.dat", data}}));
  ASSERT_TRUE(
      shell_ok("mcopy" + mtools_image(d + "disk005.img") + "BIG.SUM ::BIG.SUM",
               scratch.path));
  ShellResult before = run_shell("sha256sum disk*.img", d);
  // Named by its first piece or by its list, which the first diskette does
  // not hold: either way the list is found when its diskette comes.
  for (const char* first : {"A:BIG.001", "A:BIG.SUM"}) {
    std::string out = scratch.make_dir(first);
    RunResult r =
        floppy::run_floppy({first, "/j"}, out, "kkkk", "../disks/disk###.img");
    std::string expected =
        join_summary("A:BIG", kOnLastDiskette, "C:\\") +
        "\r\nJoining Set Piece: A:BIG.001" + insert("A:BIG.002") + "k" +
        "\r\nThe diskette in drive A: does not hold A:BIG.002" +
        insert("A:BIG.002") + "k" + "\r\nJoining Set Piece: A:BIG.002" +
        insert("A:BIG.003") + "k" + "\r\nJoining Set Piece: A:BIG.003" +
        insert("A:BIG.004") + "k" + "\r\nChecksum list found: A:BIG.SUM" +
        "\r\nRebuilt File: C:\\big.dat" + kCompleted;
    EXPECT_EQ(r.exit_status, 0) << first;
    EXPECT_TRUE(same_bytes(expected, r.out)) << first;
    EXPECT_EQ(r.err, "") << first;
    EXPECT_EQ(read_file(out + "/big.dat"), data);
    EXPECT_EQ(list_folder(out), std::vector<std::string>{"big.dat"});
  }
  EXPECT_EQ(run_shell("sha256sum disk*.img", d).out, before.out)
      << "a diskette was changed";
}

}  // namespace
}  // namespace morvaxel::test_support

namespace morvaxel::test_support {
namespace {

// Sets that the splitter made with their checksum lists (/m) join back
// whole: on a hard disk with two sources, and from an image series whose
// list lies on the last diskette.
TEST(JoinTest, SetsMadeWithTheirListsJoinBack) {
  {
    HardDiskSet s;
    for (const Source& source : kTwoSources) {
      write_file(s.set + "/" + source.name, source.bytes);
    }
    RunResult split = run_morvaxel(
        {"big.dat", "other.bin", "/d:c:", "/s:50000", "/t:BIG", "/m"}, s.set);
    ASSERT_EQ(split.exit_status, 0) << escaped(split.out);
    for (const Source& source : kTwoSources) {
      unlink((s.set + "/" + source.name).c_str());
    }
    RunResult r = s.join({"C:\\SET\\BIG.SUM", "/j", "/d:d:"});
    EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(s.out + "/big.dat"), kTwoSources[0].bytes);
    EXPECT_EQ(read_file(s.out + "/other.bin"), kTwoSources[1].bytes);
  }
  // On diskettes the list comes with the last one: a set of two sources
  // goes into one file until then and is cut apart at the listed sizes.
  struct Series {
    std::vector<Source> sources;
    const char* first;
  } series[] = {
      {{{"big.dat", random_bytes(3000000, 6)}}, "A:BIG.SUM"},
      {{{"big.dat", random_bytes(1000000, 12)},
        {"other.bin", random_bytes(600000, 13)}},
       "A:BIG.001"},
      {{{"big.dat", random_bytes(1000000, 12)},
        {"other.bin", random_bytes(600000, 13)}},
       "A:BIG.SUM"},
  };
  for (const Series& c : series) {
    ScratchDir scratch;
    std::vector<std::string> args;
    for (const Source& source : c.sources) {
      write_file(scratch.file(source.name), source.bytes);
      args.push_back(source.name);
    }
    args.push_back("/m");
    RunResult split =
        floppy::run_floppy(args, scratch.path, "kkkk", "disks/disk###.img");
    ASSERT_EQ(split.exit_status, 0) << escaped(split.out);
    std::string out = scratch.make_dir("out");
    RunResult r = floppy::run_floppy({c.first, "/j"}, out, "kkkk",
                                     "../disks/disk###.img");
    EXPECT_EQ(r.exit_status, 0) << c.first << ": " << escaped(r.out);
    EXPECT_EQ(r.err, "") << c.first;
    EXPECT_NE(r.out.find("\r\nChecksum list found: A:BIG.SUM"),
              std::string::npos)
        << c.first;
    std::vector<std::string> names;
    for (const Source& source : c.sources) {
      names.push_back(source.name);
      EXPECT_TRUE(read_file(out + "/" + source.name) == source.bytes)
          << c.first << ": " << source.name;
    }
    EXPECT_EQ(list_folder(out), names) << c.first;
  }
}

// A spoiled first piece of a series is found once its list comes: it is
// taken out of the rebuilt file again and asked for on another diskette;
// the pieces read after it, and the list's diskette's own, are kept aside
// and not asked for again.  Esc there stops the run.
TEST(JoinTest, ASpoiledFirstPieceOfASeriesIsAskedForAgainWhenTheListIsFound) {
  ScratchDir scratch;
  write_file(scratch.file("big.dat"), random_bytes(3000000, 14));
  RunResult split = floppy::run_floppy({"big.dat", "/m"}, scratch.path, "kkkk",
                                       "disks/disk###.img");
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out);
  std::string first = scratch.path + "/disks/disk001.img";
  ASSERT_TRUE(shell_ok("mcopy" + mtools_image(first) +
                           "::BIG.001 piece && printf x | dd of=piece bs=1 "
                           "seek=4321 conv=notrunc status=none && mcopy -o" +
                           mtools_image(first) + "piece ::BIG.001 && rm piece",
                       scratch.path));
  std::string out = scratch.make_dir("out");
  RunResult r = floppy::run_floppy({"A:BIG.001", "/j"}, out, "kk\x1b",
                                   "../disks/disk###.img");
  std::string expected =
      join_summary("A:BIG", kOnLastDiskette, "C:\\") + piece_lines("A:", 1) +
      insert("A:BIG.002") + "k" + "\r\nJoining Set Piece: A:BIG.002" +
      insert("A:BIG.003") + "k" + "\r\nChecksum list found: A:BIG.SUM" +
      "\r\nJoining Set Piece: A:BIG.003" +
      "\r\nPiece A:BIG.001 does not match its checksum: put in another "
      "diskette that holds it" +
      insert("A:BIG.001") + ex::stopped(ex::kErrUserAbort);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_folder(out), std::vector<std::string>{});
}

// The list of a series comes with its last diskette: an older set's list of
// one piece left there names fewer pieces than were read before it, and the
// join stops as soon as it is found.
TEST(JoinTest, ASeriesWhoseLateListNamesFewerPiecesThanWereReadStops) {
  ScratchDir scratch;
  write_file(scratch.file("big.dat"), random_bytes(3000000, 14));
  RunResult split = floppy::run_floppy({"big.dat", "/m"}, scratch.path, "kkkk",
                                       "disks/disk###.img");
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out);
  ASSERT_TRUE(shell_ok(
      "mkdir old && head -c 1000 /dev/urandom > old/small.dat && cd old && " +
          shell_quote(MORVAXEL_BINARY) +
          " small.dat /d:c: /t:BIG /m >/dev/null && cd .. && mcopy -o" +
          mtools_image("disks/disk003.img") + "old/BIG.SUM ::BIG.SUM",
      scratch.path));
  std::string out = scratch.make_dir("out");
  RunResult r = floppy::run_floppy({"A:BIG.001", "/j"}, out, "kkkk",
                                   "../disks/disk###.img");
  std::string expected =
      join_summary("A:BIG", kOnLastDiskette, "C:\\") + piece_lines("A:", 1) +
      insert("A:BIG.002") + "k" + "\r\nJoining Set Piece: A:BIG.002" +
      insert("A:BIG.003") + "k" + "\r\nChecksum list found: A:BIG.SUM" +
      "\r\nThe pieces do not hold the listed sizes - stopped\r\n\n";
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err,
            "morvaxel: A:BIG.SUM: join: the list names fewer pieces than were "
            "read before it\n");
  EXPECT_EQ(list_folder(out), std::vector<std::string>{});
}

}  // namespace
}  // namespace morvaxel::test_support
