// End-to-end: a join faced with what a hostile user, or a forgetful one,
// leaves among the pieces: links named like pieces (to a secret, to the
// join's own output), a piece that is the very file the join writes, gaps
// in the numbers, pieces and lists left from another set, names in a list
// that would drive the terminal, a working folder too deep for a target
// path, and a rebuilt file sent to a diskette.  The split says on standard
// error what it leaves beside its pieces for a later join to trip over.
//
// Every stop: a message on standard output, one line on standard error,
// status 255, the set as it was and nothing new where the files go.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/floppy.h"
#include "support/interactive.h"
#include "support/shell.h"
#include "support/tree_snapshot.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

const char* const kSecret = "root:the secret that must stay where it is\n";

// Splits `bytes` as `name` in `folder` into pieces of `size` bytes named
// BIG (with its checksum list when `list`); the source then goes.  Returns
// the number of pieces.
int split_into(const std::string& folder, const std::string& bytes, int size,
               bool list, const std::string& name = "big.dat") {
  write_file(folder + "/" + name, bytes);
  std::vector<std::string> args = {name, "/d:c:", "/t:BIG",
                                   "/s:" + std::to_string(size)};
  if (list) args.push_back("/m");
  RunResult r = run_morvaxel(args, folder);
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  unlink((folder + "/" + name).c_str());
  return static_cast<int>(piece_files(folder).size());
}

std::string piece_name(int number) {
  std::string digits = std::to_string(number);
  return "BIG." + std::string(3 - digits.size(), '0') + digits;
}

int line_count(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A set in SET beneath the working folder (C:), the rebuilt files on D:,
// and a secret beside them that no run may read into a rebuilt file.
struct HardDiskSet {
  ScratchDir scratch;
  std::string set = scratch.make_dir("set");
  std::string out = scratch.make_dir("out");
  std::string secret = scratch.file("secret");
  HardDiskSet() { write_file(secret, kSecret); }
  RunResult join(const std::vector<std::string>& args,
                 int timeout_seconds = 60) const {
    RunRequest request;
    request.args = args;
    request.working_dir = scratch.path;
    request.env = {{"MORVAXEL_DRIVE_D", out}};
    request.timeout_seconds = timeout_seconds;
    return run_morvaxel(request);
  }
};

// A stop: `tail` ends standard output, one line on standard error holds
// `err_part`, status 255.
void expect_stop(const RunResult& r, const std::string& tail,
                 const std::string& err_part, const std::string& what) {
  EXPECT_EQ(r.exit_status, 255) << what;
  EXPECT_TRUE(ends_with(r.out, tail + "\r\n\n"))
      << what << ": " << escaped(r.out);
  EXPECT_EQ(r.err.rfind("morvaxel: ", 0), 0u) << what << ": " << r.err;
  EXPECT_EQ(line_count(r.err), 1) << what << ": " << r.err;
  EXPECT_NE(r.err.find(err_part), std::string::npos) << what << ": " << r.err;
}

// ---- links ---------------------------------------------------------------

TEST(JoinSafetyTest, APieceIsNeverReadThroughALink) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  struct Case {
    const char* what;
    bool list;
    int piece;           // the piece that becomes a link
    const char* target;  // where it leads; "" for a copy of the piece itself
  } cases[] = {
      {"a link to a secret in the middle", false, 2, "../secret"},
      {"a link to a secret past the last piece", false, 5, "../secret"},
      {"a link to the join's own output", false, 5, "/proc/self/fd/4"},
      {"a listed piece through a link to its own bytes", true, 2, ""},
  };
  for (const Case& c : cases) {
    HardDiskSet s;
    ASSERT_EQ(split_into(s.set, random_bytes(150000, 11), 40000, c.list), 4);
    std::string piece = s.set + "/" + piece_name(c.piece);
    std::string target = c.target;
    if (target.empty()) {
      target = s.scratch.file("copy");
      ASSERT_EQ(rename(piece.c_str(), target.c_str()), 0);
    }
    unlink(piece.c_str());
    ASSERT_EQ(symlink(target.c_str(), piece.c_str()), 0);
    Tree set_before = snapshot(s.set);
    // A join that fed on its own output would fill the disk: the rebuilt
    // files go to a small file system of their own.
    ASSERT_EQ(mount("none", s.out.c_str(), "tmpfs", 0, "size=2m"), 0);
    RunResult r = s.join(
        {c.list ? "C:\\SET\\BIG.SUM" : "C:\\SET\\BIG.001", "/j", "/d:d:"}, 20);
    std::vector<std::string> left = list_folder(s.out);
    umount(s.out.c_str());
    expect_stop(r,
                "\r\nError reading set file C:\\SET\\" + piece_name(c.piece) +
                    " - stopped",
                "a symbolic link", c.what);
    EXPECT_EQ(r.err.rfind(
                  "morvaxel: C:\\SET\\" + piece_name(c.piece) + ": join: ", 0),
              0u)
        << c.what;
    EXPECT_EQ(left, std::vector<std::string>{}) << c.what;
    EXPECT_EQ(snapshot(s.set), set_before) << c.what;
    EXPECT_EQ(read_file(s.secret), kSecret);
  }
}

TEST(JoinSafetyTest, APieceOnAFolderDisketteIsNeverReadThroughALink) {
  ScratchDir scratch;
  std::string disk = scratch.make_dir("disk");
  std::string out = scratch.make_dir("out");
  write_file(scratch.file("secret"), kSecret);
  ASSERT_EQ(split_into(disk, random_bytes(70000, 12), 50000, false), 2);
  ASSERT_EQ(symlink("../secret", (disk + "/BIG.003").c_str()), 0);
  RunResult r = floppy::run_floppy({"A:BIG.001", "/j"}, out, "\x1b", disk);
  expect_stop(r, "\r\nError reading set file A:BIG.003 - stopped",
              "a symbolic link", "A: a folder");
  EXPECT_EQ(r.err.rfind("morvaxel: A:BIG.003: join: ", 0), 0u);
  EXPECT_EQ(list_folder(out), std::vector<std::string>{});
}

// ---- the join's own output, and pieces that change -----------------------

// The kernel's name of the file run `pid` has open in `folder`, found among
// its descriptors (the one of the highest number, the file opened last,
// where there are several); empty when there is none.
std::string descriptor_in(pid_t pid, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::string found;
  int highest = -1;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    std::string target = fs::read_symlink(entry.path(), error).string();
    int number = std::atoi(entry.path().filename().c_str());
    if (target.rfind(folder + "/", 0) == 0 && number > highest) {
      highest = number;
      found = entry.path().string();
    }
  }
  return found;
}

// While the join waits for a diskette, a rebuilt file (a file without a
// name) gets a second name as that diskette's piece: the one file of a set
// without a list, or the second of two listed sources, made last.  Read, it
// would feed the join its own output until the disk is full.
TEST(JoinSafetyTest, APieceThatIsTheRebuiltFileItselfStopsTheJoin) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  struct Case {
    const char* what;
    bool list;  // two sources and their list; else one source
    std::string piece;
  } cases[] = {
      {"the one rebuilt file", false, "BIG.002"},
      {"the second of two listed files", true, "BIG.003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    std::string room = scratch.make_dir("room");
    ASSERT_EQ(mount("none", room.c_str(), "tmpfs", 0, "size=4m"), 0);
    std::string disk = room + "/disk";
    std::string out = room + "/out";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    if (c.list) {
      write_file(disk + "/big.dat", random_bytes(70000, 33));
      write_file(disk + "/other.bin", random_bytes(30000, 34));
      RunResult split = run_morvaxel(
          {"big.dat", "other.bin", "/d:c:", "/t:BIG", "/s:40000", "/m"}, disk);
      EXPECT_EQ(split.exit_status, 0) << escaped(split.out);
      unlink((disk + "/big.dat").c_str());
      unlink((disk + "/other.bin").c_str());
    } else {
      EXPECT_EQ(split_into(disk, random_bytes(70000, 31), 50000, false), 2);
    }
    ASSERT_EQ(unlink((disk + "/" + c.piece).c_str()), 0);
    std::string errors = scratch.file("errors");
    int status = -1;
    std::string shown;
    {
      Interactive run({"A:BIG.001", "/j", "/d:d:"}, scratch.path,
                      {{"MORVAXEL_DRIVE_A", disk}, {"MORVAXEL_DRIVE_D", out}},
                      errors);
      if (run.wait_for("Insert diskette with A:" + c.piece)) {
        std::string rebuilt = descriptor_in(run.pid, out);
        EXPECT_FALSE(rebuilt.empty()) << "the rebuilt file is not open";
        EXPECT_EQ(linkat(AT_FDCWD, rebuilt.c_str(), AT_FDCWD,
                         (disk + "/" + c.piece).c_str(), AT_SYMLINK_FOLLOW),
                  0)
            << strerror(errno);
        run.press("x");
      }
      status = run.finish();
      shown = run.shown;
    }
    unlink((disk + "/" + c.piece).c_str());
    std::vector<std::string> left = list_folder(out);
    umount(room.c_str());
    RunResult r;
    r.exit_status = status;
    r.out = shown;
    r.err = read_file(errors).value_or("");
    expect_stop(
        r, "\r\nError reading set file A:" + c.piece + " - stopped",
        "morvaxel: A:" + c.piece + ": join: the very file this join writes",
        c.what);
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

// A piece that something appends to after the join found the set: the join
// reads no more of it than it held then.  strace holds the join for three
// seconds once the first piece is read (the write-back it starts then);
// meanwhile the second piece grows.
TEST(JoinSafetyTest, APieceThatGrowsWhileTheJoinRunsStopsIt) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  HardDiskSet s;
  std::string data = random_bytes(120000, 32);
  ASSERT_EQ(split_into(s.set, data, 50000, false), 3);
  Tree set_before = snapshot(s.set);
  const std::string held = std::to_string(SYS_sync_file_range) + " ";
  std::string command =
      "(strace -f -qq -o trace.txt -e trace=sync_file_range "
      "-e inject=sync_file_range:delay_enter=3000000:when=1 " +
      shell_quote(MORVAXEL_BINARY) +
      " 'C:\\SET\\BIG.001' /j /d:d: >out.txt 2>err.txt; "
      "echo $? >status.txt) & run=$!; "
      "for i in $(seq 500); do "
      "  for p in $(cat /proc/$run/task/*/children 2>/dev/null); do "
      "    for c in $(cat /proc/$p/task/*/children 2>/dev/null); do "
      "      grep -q '^" +
      held +
      "' /proc/$c/syscall 2>/dev/null && "
      "        printf 'more bytes' >>set/BIG.002 && break 3; "
      "    done; "
      "  done; sleep 0.01; "
      "done; wait; exit $(cat status.txt)";
  ShellResult shell = run_shell(
      command, s.scratch.path,
      {{"MORVAXEL_DRIVE_D", s.out}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(file_size(s.set + "/BIG.002"), 50010u)
      << "the piece never grew while the join was held";
  RunResult r;
  r.exit_status = shell.status;
  r.out = read_file(s.scratch.file("out.txt")).value_or("");
  r.err = read_file(s.scratch.file("err.txt")).value_or("");
  expect_stop(r, "\r\nError reading set file C:\\SET\\BIG.002 - stopped",
              "morvaxel: C:\\SET\\BIG.002: join: it grew while it was read, "
              "past the 50000 bytes",
              "a piece that grows");
  EXPECT_EQ(list_folder(s.out), std::vector<std::string>{});
}

// ---- gaps, and pieces left from another set -----------------------------

const char* const kCompletedNoList =
    "\r\n\nSet Joining Completed - no checksum list was found\r\n";

// Sets the time a piece was last changed to `seconds` after 2020-01-01.
void set_piece_time(const std::string& path, int seconds) {
  struct timeval times[2] = {{1577836800 + seconds, 0},
                             {1577836800 + seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Pieces BIG.001 to BIG.007; the numbers `gone` are taken away (or left
// as links that lead nowhere).  Nothing is joined, nothing is written.
TEST(JoinSafetyTest, AGapStopsAJoinWithoutAListBeforeAnyPiece) {
  struct Case {
    const char* what;
    std::vector<int> gone;
    bool dangling;
    const char* missing;  // what standard error names
  } cases[] = {
      {"BIG.003 missing",
       {3},
       false,
       "missing BIG.003, and BIG.004 to BIG.007 stand after it"},
      {"BIG.003 a link that leads nowhere",
       {3},
       true,
       "missing BIG.003, and BIG.004 to BIG.007 stand after it"},
      {"two gaps",
       {3, 5, 6},
       false,
       "missing BIG.003, BIG.005 to BIG.006, and BIG.004, BIG.007 stand "
       "after it"},
      {"only the second piece there besides the last",
       {2, 3, 4, 5, 6},
       false,
       "missing BIG.002 to BIG.006, and BIG.007 stand after it"},
  };
  for (const Case& c : cases) {
    HardDiskSet s;
    ASSERT_EQ(split_into(s.set, random_bytes(130000, 41), 20000, false), 7);
    for (int n : c.gone) {
      std::string piece = s.set + "/" + piece_name(n);
      ASSERT_EQ(unlink(piece.c_str()), 0);
      if (c.dangling) {
        ASSERT_EQ(symlink("nowhere", piece.c_str()), 0);
      }
    }
    Tree set_before = snapshot(s.set);
    RunResult r = s.join({"C:\\SET\\BIG.001", "/j", "/d:d:"});
    std::string first = piece_name(c.gone.front());
    expect_stop(r, "\r\nSet file C:\\SET\\" + first + " is missing - stopped",
                std::string("morvaxel: C:\\SET\\") + first +
                    ": join: the set has a gap: " + c.missing,
                c.what);
    EXPECT_EQ(r.out.find("Joining Set Piece"), std::string::npos) << c.what;
    EXPECT_EQ(list_folder(s.out), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(snapshot(s.set), set_before) << c.what;
  }
}

// A piece shorter than the first with pieces after it, or older than the
// one before it by more than two seconds, is named, with the advice to
// split with /m; the join still ends as before, with every piece in.  A
// short last piece, a link that leads nowhere past the last, and times a
// second apart the wrong way round name nothing.
TEST(JoinSafetyTest, APieceThatLooksLeftFromAnotherSetIsNamed) {
  struct Case {
    const char* what;
    int shorter;      // the piece cut to 1000 bytes, 0 for none
    int older;        // the piece set 10 s before the one before it, 0 for none
    std::string err;  // the line about it; empty for none
  } cases[] = {
      {"a short piece in the middle", 2, 0,
       "morvaxel: C:\\SET\\BIG.002: join: shorter than the first piece with "
       "pieces after it; such a piece may be left from another set of this "
       "name: split with /m, so that a join checks the set by its checksum "
       "list\n"},
      {"an old piece and a short one", 3, 4,
       "morvaxel: C:\\SET\\BIG.003: join: shorter than the first piece with "
       "pieces after it; BIG.004: older than BIG.003 by more than two "
       "seconds; such a piece"},
      {"nothing odd", 0, 0, ""},
  };
  for (const Case& c : cases) {
    HardDiskSet s;
    std::string data = random_bytes(150000, 42);
    ASSERT_EQ(split_into(s.set, data, 40000, false), 4);
    for (int n = 1; n <= 4; ++n) set_piece_time(s.set + "/" + piece_name(n), n);
    // One second the wrong way round: within what one run may leave.
    set_piece_time(s.set + "/" + piece_name(2), 0);
    ASSERT_EQ(symlink("nowhere", (s.set + "/BIG.005").c_str()), 0);
    std::string expected;
    for (int n = 1; n <= 4; ++n) {
      std::string piece = s.set + "/" + piece_name(n);
      std::string bytes = *read_file(piece);
      if (n == c.shorter) {
        bytes.resize(1000);
        write_file(piece, bytes);
        set_piece_time(piece, n);
      }
      if (n == c.older) set_piece_time(piece, n - 1 - 10);
      expected += bytes;
    }
    RunResult r = s.join({"C:\\SET\\BIG.001", "/j", "/d:d:"});
    EXPECT_EQ(r.exit_status, 0) << c.what << ": " << r.err;
    EXPECT_TRUE(ends_with(
        r.out, "\r\nRebuilt File: D:\\BIG" + std::string(kCompletedNoList)))
        << c.what << ": " << escaped(r.out);
    EXPECT_EQ(read_file(s.out + "/BIG"), expected) << c.what;
    const std::string no_list =
        "morvaxel: C:\\SET\\BIG.001: join: no checksum list BIG.SUM was "
        "found; whether the set is complete was not checked\n";
    EXPECT_TRUE(ends_with(r.err, no_list)) << c.what << ": " << r.err;
    EXPECT_EQ(line_count(r.err), c.err.empty() ? 1 : 2) << c.what << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.what << ": " << r.err;
  }
}

// A split on a hard disk where an earlier set of the same name left more
// pieces, and its list: standard output is what a split into an empty
// folder shows, and standard error names what stays beside the new set.
TEST(JoinSafetyTest, ASplitNamesWhatAnEarlierSetOfItsNameLeftBeside) {
  struct Case {
    const char* what;
    bool list;  // the new set is split with /m
    std::string err;
  } cases[] = {
      {"without /m", false,
       "morvaxel: C:\\BIG.004 to BIG.005, BIG.007: split: pieces of an "
       "earlier set of this name stand past this set's last piece BIG.003; a "
       "join without a checksum list, or cat, would take them in: remove "
       "them\n"
       "morvaxel: C:\\BIG.SUM: split: the checksum list of an earlier set of "
       "this name stands beside this set's pieces; a join would check this "
       "set's pieces by it and stop at the first that is not that set's: "
       "remove it, or split with /m\n"},
      {"with /m", true,
       "morvaxel: C:\\BIG.004 to BIG.005, BIG.007: split: pieces of an "
       "earlier set of this name stand past this set's last piece BIG.003; a "
       "join without a checksum list, or cat, would take them in: remove "
       "them\n"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    std::string old_set = scratch.make_dir("old");
    std::string fresh = scratch.make_dir("fresh");
    ASSERT_EQ(split_into(old_set, random_bytes(130000, 43), 20000, true), 7);
    ASSERT_EQ(unlink((old_set + "/BIG.006").c_str()), 0);
    std::string data = random_bytes(50000, 44);
    std::vector<std::string> args = {"big.dat", "/d:c:", "/t:BIG", "/s:20000"};
    if (c.list) args.push_back("/m");
    write_file(fresh + "/big.dat", data);
    RunResult clean = run_morvaxel(args, fresh);
    ASSERT_EQ(clean.exit_status, 0) << escaped(clean.out);
    EXPECT_EQ(clean.err, "") << c.what;
    write_file(old_set + "/big.dat", data);
    RunResult r = run_morvaxel(args, old_set);
    EXPECT_EQ(r.exit_status, 0) << c.what << ": " << r.err;
    EXPECT_TRUE(same_bytes(clean.out, r.out)) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // The new pieces are this set's; nothing of the old set was touched.
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(read_file(old_set + "/" + piece_name(n)),
                read_file(fresh + "/" + piece_name(n)))
          << c.what << " " << n;
    }
    EXPECT_TRUE(file_exists(old_set + "/BIG.007")) << c.what;
  }
}

// ---- a list of another set ----------------------------------------------

// A set split with /m, then another of the same name split without /m into
// the same folder: the earlier list stays beside it (the split says so).
// The join names the piece that is not the listed one and says that the
// list may be another set's; a good list with a piece cut short names the
// cut piece, not the list.
TEST(JoinSafetyTest, AListOfAnotherSetNamesThePieceThatDiffers) {
  const std::string hint =
      "; the list C:\\SET\\BIG.SUM may belong to another set of this name (a "
      "set split again without /m leaves the earlier set's list beside it)\n";
  const std::string sizes =
      "join: the pieces' sizes do not add up to the sizes of the sources in "
      "C:\\SET\\BIG.SUM, and this is the first piece whose SHA-256 is not the "
      "one the list gives";
  struct Case {
    const char* what;
    std::size_t second_size;  // the second set's source; 0: none, BIG.002 cut
    std::string tail;
    std::string err;
  } cases[] = {
      {"a second set of the same size", 100000,
       "\r\nPiece C:\\SET\\BIG.001 does not match its checksum - stopped",
       "morvaxel: C:\\SET\\BIG.001: join: its SHA-256 is not the one the "
       "checksum list gives" +
           hint},
      {"a second set of another size", 90000,
       "\r\nThe pieces do not hold the listed sizes - stopped",
       "morvaxel: C:\\SET\\BIG.001: " + sizes + hint},
      {"the list's own set, BIG.002 cut", 0,
       "\r\nThe pieces do not hold the listed sizes - stopped",
       "morvaxel: C:\\SET\\BIG.002: " + sizes + hint},
  };
  for (const Case& c : cases) {
    HardDiskSet s;
    ASSERT_EQ(split_into(s.set, random_bytes(100000, 61), 40000, true), 3);
    if (c.second_size != 0) {
      write_file(s.set + "/big.dat", random_bytes(c.second_size, 62));
      RunResult again =
          run_morvaxel({"big.dat", "/d:c:", "/t:BIG", "/s:40000"}, s.set);
      ASSERT_EQ(again.exit_status, 0) << escaped(again.out);
      EXPECT_NE(again.err.find("BIG.SUM: split: the checksum list of an "
                               "earlier set"),
                std::string::npos)
          << again.err;
      unlink((s.set + "/big.dat").c_str());
    } else {
      std::string cut = *read_file(s.set + "/BIG.002");
      cut.resize(30000);
      write_file(s.set + "/BIG.002", cut);
    }
    Tree set_before = snapshot(s.set);
    RunResult r = s.join({"C:\\SET\\BIG.001", "/j", "/d:d:"});
    expect_stop(r, c.tail, "", c.what);
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(list_folder(s.out), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(snapshot(s.set), set_before) << c.what;
  }
}

// ---- names in a list ----------------------------------------------------

// A list whose source name holds what a terminal takes as a command (a C0
// or C1 control) or bytes that are not UTF-8 is refused before a name of
// it is shown or made; the name never reaches standard output as it is.
TEST(JoinSafetyTest, AListedNameWithAControlOrNotUtf8IsRefused) {
  struct Case {
    const char* what;
    std::string name;
  } cases[] = {
      {"a C0 control (ESC)", "big\x1b[2J.dat"},
      {"a C1 control (CSI)",
       "big\xc2\x9b"
       "2J.dat"},
      {"a C1 control (NEL)", "big\xc2\x85.dat"},
      {"Latin-1, not UTF-8", "caf\xe9.dat"},
      {"a cut sequence", "big\xe6\x97"},
  };
  for (const Case& c : cases) {
    HardDiskSet s;
    ASSERT_EQ(split_into(s.set, random_bytes(50000, 51), 20000, true), 3);
    std::string list = *read_file(s.set + "/BIG.SUM");
    for (std::size_t at = list.find("big.dat"); at != std::string::npos;
         at = list.find("big.dat", at + c.name.size())) {
      list.replace(at, 7, c.name);
    }
    ASSERT_TRUE(write_file(s.set + "/BIG.SUM", list));
    for (const char* first : {"C:\\SET\\BIG.SUM", "C:\\SET\\BIG.001"}) {
      RunResult r = s.join({first, "/j", "/d:d:"});
      expect_stop(r, "\r\nChecksum list of the set is not valid - stopped",
                  "morvaxel: C:\\SET\\BIG.SUM line 3: join: the source's name "
                  "is not a plain file name",
                  c.what);
      EXPECT_EQ(r.out.find(c.name.substr(3)), std::string::npos) << c.what;
      for (unsigned char byte : r.out + r.err) {
        EXPECT_TRUE(byte >= 0x20 || byte == '\r' || byte == '\n') << c.what;
        EXPECT_LT(byte, 0x80) << c.what;
      }
      EXPECT_EQ(list_folder(s.out), std::vector<std::string>{}) << c.what;
    }
  }
}

// A split with /m takes only names its join takes: a name that is not
// UTF-8 is refused before a piece is made; a UTF-8 one goes there and back.
TEST(JoinSafetyTest, ASplitListsOnlyNamesItsJoinTakes) {
  ScratchDir scratch;
  std::string data = random_bytes(50000, 52);
  write_file(scratch.file("caf\xe9.dat"), data);
  RunResult refused =
      run_morvaxel({"caf\xe9.dat", "/d:c:", "/s:20000", "/m"}, scratch.path);
  EXPECT_EQ(refused.exit_status, 255);
  EXPECT_TRUE(ends_with(refused.out, std::string(ex::kErrBadOption) + "\r\n\n"))
      << escaped(refused.out);
  EXPECT_NE(refused.err.find("a byte that is not UTF-8"), std::string::npos)
      << refused.err;
  EXPECT_EQ(line_count(refused.err), 1) << refused.err;
  EXPECT_EQ(piece_files(scratch.path), std::vector<std::string>{});

  // A colon in a later source's name (the first names the pieces, where
  // a colon stops the run anyway): the join would take it for a drive and
  // refuse the list, and the recovery pieces with it.
  write_file(scratch.file("big.dat"), data);
  write_file(scratch.file("ab:c.dat"), "x");
  for (const char* sw : {"/m", "/p:1"}) {
    RunResult colon = run_morvaxel(
        {"big.dat", "ab:c.dat", "/d:c:", "/s:20000", sw}, scratch.path);
    EXPECT_EQ(colon.exit_status, 255);
    EXPECT_TRUE(ends_with(colon.out, std::string(ex::kErrBadOption) + "\r\n\n"))
        << escaped(colon.out);
    EXPECT_EQ(colon.err,
              "morvaxel: ab:c.dat: checksum list: a name with a control "
              "character, a byte that is not UTF-8, a backslash or a colon "
              "cannot be listed\n");
    EXPECT_EQ(piece_files(scratch.path), std::vector<std::string>{});
  }

  HardDiskSet s;
  const std::string name = "caf\xc3\xa9 \xe6\x97\xa5.dat";
  write_file(s.set + "/" + name, data);
  RunResult split =
      run_morvaxel({name, "/d:c:", "/t:BIG", "/s:20000", "/m"}, s.set);
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out) << split.err;
  RunResult joined = s.join({"C:\\SET\\BIG.SUM", "/j", "/d:d:"});
  EXPECT_EQ(joined.exit_status, 0) << escaped(joined.out) << joined.err;
  EXPECT_EQ(read_file(s.out + "/" + name), data);
}

// ---- where the rebuilt files go ------------------------------------------

TEST(JoinSafetyTest, AJoinFromAFolderTooDeepForATargetPathStops) {
  ScratchDir scratch;
  std::string c_drive = scratch.make_dir("c");
  std::string deep = scratch.make_dir("c/" + std::string(40, 'd') + "/" +
                                      std::string(40, 'e'));
  ASSERT_EQ(split_into(deep, random_bytes(90000, 21), 40000, true), 3);
  for (const char* first : {"BIG.001", "BIG.SUM"}) {
    Tree before = snapshot(c_drive);
    RunResult r =
        run_morvaxel({first, "/j"}, deep, {{"MORVAXEL_DRIVE_C", c_drive}});
    expect_stop(r, ex::kErrPathTooLong, "join: the working folder", first);
    EXPECT_EQ(snapshot(c_drive), before) << first;
  }
}

TEST(JoinSafetyTest, RebuiltFilesGoOnlyIntoAFolder) {
  struct Case {
    const char* what;
    const char* drive;
    bool image;  // the drive is an empty diskette image; else its default
    std::string err;
  } cases[] = {
      {"an empty diskette image", "/d:a:", true,
       "a join rebuilds files only into a folder"},
      {"a drive that is not there", "/d:b:", false,
       "a join rebuilds files only into a folder"},
  };
  for (const Case& c : cases) {
    if (!c.image && access("/dev/fd1", F_OK) == 0) continue;
    HardDiskSet s;
    ASSERT_EQ(split_into(s.set, random_bytes(90000, 22), 40000, false), 3);
    std::string image = s.scratch.file("a.img");
    ASSERT_TRUE(make_image(image));
    std::string image_before = *read_file(image);
    Tree set_before = snapshot(s.set);
    RunResult r = run_morvaxel({"C:\\SET\\BIG.001", "/j", c.drive},
                               s.scratch.path, {{"MORVAXEL_DRIVE_A", image}});
    expect_stop(r, ex::kErrBadOption, c.err, c.what);
    EXPECT_EQ(r.out.find("exists already"), std::string::npos) << c.what;
    EXPECT_TRUE(read_file(image) == image_before) << c.what;
    EXPECT_EQ(snapshot(s.set), set_before) << c.what;
  }
  // A diskette drive set to a folder takes them.
  HardDiskSet s;
  std::string data = random_bytes(90000, 23);
  split_into(s.set, data, 40000, false);
  RunResult r = run_morvaxel({"C:\\SET\\BIG.001", "/j", "/d:a:"},
                             s.scratch.path, {{"MORVAXEL_DRIVE_A", s.out}});
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_EQ(read_file(s.out + "/BIG"), data);
}

}  // namespace
}  // namespace morvaxel::test_support
