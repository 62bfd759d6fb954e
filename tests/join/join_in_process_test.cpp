// The join run in the test's own process: its stops, the one file it cuts
// apart at the listed sizes once the list comes with a later diskette, and
// the sets at the edges (empty sources, an empty last piece).  The sets are
// made by the split, in the same process; each run is judged by its whole
// console text, its line on standard error, the rebuilt files' bytes, and
// what else is left in the output folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/in_process/in_process.h"
#include "support/pieces.h"
#include "support/tree_snapshot.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

struct Source {
  std::string name;
  std::string bytes;
};

std::vector<Source> sources_of(const std::vector<std::size_t>& sizes) {
  std::vector<Source> sources;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string name(1, static_cast<char>('a' + i));
    name += ".dat";
    sources.push_back({name, random_bytes(sizes[i], 60 + i)});
  }
  return sources;
}

// The split of `sources`, written into `folder`, with `switches` and /m;
// the sources are taken away again.
void split_set(
    const std::string& folder, const std::vector<Source>& sources,
    std::vector<std::string> switches, const std::string& keys = "",
    const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::vector<std::string> args;
  for (const Source& s : sources) {
    write_file(folder + "/" + s.name, s.bytes);
    args.push_back(s.name);
  }
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back("/m");
  RunResult r = run_in_process(args, folder, keys, env);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  for (const Source& s : sources) unlink((folder + "/" + s.name).c_str());
}

std::string header(const std::string& pieces, const std::string& list,
                   const std::string& out) {
  return ex::banner() +
         "\r\n Joining set:\r\n   Set pieces:                      " + pieces +
         ".???\r\n   Checksum list:                   " + list +
         "\r\n   Rebuilt files go to:             " + out + "\r\n";
}

std::string joining(const std::string& piece) {
  return "\r\nJoining Set Piece: " + piece;
}

std::string rebuilt(const std::vector<Source>& sources,
                    const std::string& folder) {
  std::string text;
  for (const Source& s : sources)
    text += "\r\nRebuilt File: " + folder + s.name;
  return text;
}

const char* const kCompleted = "\r\n\nSet Joining Completed\r\n";

// ---- stops -------------------------------------------------------------

// A set of two sources in C:\SET, in pieces of 50000 bytes (50000, 50000,
// 30012) with its list, joined to D:.
struct FolderSet {
  ScratchDir scratch;
  std::string set = scratch.make_dir("set");
  std::string out = scratch.make_dir("out");
  std::vector<Source> sources = {{"big.dat", random_bytes(130000, 7)},
                                 {"other.bin", random_bytes(12, 8)}};
  FolderSet() { split_set(set, sources, {"/d:c:", "/t:BIG", "/s:50000"}); }
  RunResult join(const std::string& first) const {
    return run_in_process({first, "/j", "/d:d:"}, scratch.path, "",
                          {{"MORVAXEL_DRIVE_D", out}});
  }
};

void flip_byte(const std::string& path, std::size_t at) {
  std::string bytes = read_file(path).value_or("");
  ASSERT_LT(at, bytes.size()) << path;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  write_file(path, bytes);
}

TEST(JoinInProcess, EachStopSaysWhyAndLeavesNothingBehind) {
  const std::string list = "C:\\SET\\BIG.SUM";
  const std::string head = header("C:\\SET\\BIG", list, "D:\\");
  struct Case {
    const char* what;
    void (*spoil)(const FolderSet&);
    std::string out;  // after the header
    std::string err;
  } cases[] = {
      {"a listed piece missing",
       [](const FolderSet& s) { unlink((s.set + "/BIG.002").c_str()); },
       "\r\nSet file C:\\SET\\BIG.002 is missing - stopped",
       "morvaxel: C:\\SET\\BIG.002: join: not there, and the checksum list "
       "names it\n"},
      {"the last piece a byte short",
       [](const FolderSet& s) {
         std::string piece = read_file(s.set + "/BIG.003").value_or("");
         write_file(s.set + "/BIG.003", piece.substr(0, piece.size() - 1));
       },
       "\r\nThe pieces do not hold the listed sizes - stopped",
       "morvaxel: C:\\SET\\BIG.003: join: the pieces' sizes do not add up to "
       "the sizes of the sources in C:\\SET\\BIG.SUM, and this is the first "
       "piece whose SHA-256 is not the one the list gives; the list "
       "C:\\SET\\BIG.SUM may belong to another set of this name (a set split "
       "again without /m leaves the earlier set's list beside it)\n"},
      {"a byte of the second piece spoiled",
       [](const FolderSet& s) { flip_byte(s.set + "/BIG.002", 49999); },
       joining("C:\\SET\\BIG.001") + joining("C:\\SET\\BIG.002") +
           "\r\nPiece C:\\SET\\BIG.002 does not match its checksum - stopped",
       "morvaxel: C:\\SET\\BIG.002: join: its SHA-256 is not the one the "
       "checksum list gives\n"},
      {"the list's hash of the second source spoiled",
       [](const FolderSet& s) {
         std::string text = read_file(s.set + "/BIG.SUM").value_or("");
         std::size_t at = text.rfind("  other.bin");
         ASSERT_NE(at, std::string::npos);
         text[at - 1] = text[at - 1] == '0' ? '1' : '0';
         write_file(s.set + "/BIG.SUM", text);
       },
       joining("C:\\SET\\BIG.001") + joining("C:\\SET\\BIG.002") +
           joining("C:\\SET\\BIG.003") +
           "\r\nRebuilt file D:\\other.bin does not match its checksum - "
           "stopped",
       "morvaxel: C:\\SET\\BIG.SUM: join: the rebuilt file's SHA-256 is not "
       "the one the list gives\n"},
  };
  for (const Case& c : cases) {
    FolderSet s;
    c.spoil(s);
    Tree set_before = snapshot(s.set);
    RunResult r = s.join(list);
    EXPECT_EQ(r.exit_status, 255) << c.what;
    EXPECT_TRUE(same_bytes(head + c.out + "\r\n\n", r.out)) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(snapshot(s.set), set_before) << c.what;
    EXPECT_EQ(list_folder(s.out), std::vector<std::string>{}) << c.what;
  }
}

// Without a list the pieces are joined up to the first number missing, and
// the run says that whether the set is complete was not checked.
TEST(JoinInProcess, WithoutAListTheJoinEndsAtTheFirstMissingNumber) {
  FolderSet s;
  unlink((s.set + "/BIG.SUM").c_str());
  unlink((s.set + "/BIG.003").c_str());
  RunResult r = s.join("C:\\SET\\BIG.001");
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
  EXPECT_TRUE(same_bytes(
      header("C:\\SET\\BIG", "<NOT FOUND>", "D:\\") +
          joining("C:\\SET\\BIG.001") + joining("C:\\SET\\BIG.002") +
          "\r\nRebuilt File: D:\\BIG" +
          "\r\n\nSet Joining Completed - no checksum list was found\r\n",
      r.out));
  EXPECT_EQ(r.err,
            "morvaxel: C:\\SET\\BIG.001: join: no checksum list BIG.SUM was "
            "found; whether the set is complete was not checked\n");
  EXPECT_TRUE(read_file(s.out + "/BIG") ==
              s.sources[0].bytes.substr(0, 100000));
}

// ---- the edges of a set ---------------------------------------------------

// Sets whose sources are empty, or whose bytes end on a piece's end (the
// set then ends with an empty piece), join whole from their list, each
// source as it was, an empty one as an empty file.
TEST(JoinInProcess, SetsAtTheEdgesJoinWhole) {
  const std::vector<std::vector<std::size_t>> layouts = {
      {0}, {50000}, {100000}, {0, 12}, {12, 0}, {50000, 0, 50000}, {0, 0}};
  for (const std::vector<std::size_t>& sizes : layouts) {
    ScratchDir scratch;
    std::string out = scratch.make_dir("out");
    std::vector<Source> sources = sources_of(sizes);
    split_set(scratch.path, sources, {"/d:c:", "/t:BIG", "/s:50000"});
    const int pieces = static_cast<int>(piece_files(scratch.path).size());
    RunResult r = run_in_process({"C:\\BIG.SUM", "/j", "/d:d:"}, scratch.path,
                                 "", {{"MORVAXEL_DRIVE_D", out}});
    std::string lines;
    for (const std::string& p : ex::piece_paths("C:\\", "BIG", pieces)) {
      lines += joining(p);
    }
    const std::string what = "a set of " + std::to_string(sizes.size()) +
                             " sources, " + std::to_string(pieces) + " pieces";
    EXPECT_EQ(r.exit_status, 0) << what << ": " << escaped(r.out) << r.err;
    EXPECT_TRUE(same_bytes(header("C:\\BIG", "C:\\BIG.SUM", "D:\\") + lines +
                               rebuilt(sources, "D:\\") + kCompleted,
                           r.out))
        << what;
    std::vector<std::string> names;
    for (const Source& s : sources) {
      names.push_back(s.name);
      EXPECT_TRUE(read_file(out + "/" + s.name) == s.bytes)
          << what << ": " << s.name;
    }
    EXPECT_EQ(list_folder(out), names) << what;
  }
}

// ---- the one file cut apart -------------------------------------------------

// The room of a new 360 KB diskette: each diskette of the series takes one
// piece of this size, the last one the rest and the list.
constexpr std::size_t kRoom = 362496;

const std::vector<std::pair<std::string, std::string>> kSeries = {
    {"MORVAXEL_DRIVE_A", "../disks/disk###.img"},
    {"MORVAXEL_FORMAT_A", "360K"}};

// Joined from the first piece, a diskette set does not know its list until
// the last diskette: its sources go into one file, which is cut apart at
// the listed sizes once the list is found.  The cuts fall inside a piece,
// on a piece's end, at the very start and at the very end, and around
// empty sources.
TEST(JoinInProcess, TheOneFileIsCutApartAtTheListedSizes) {
  const std::vector<std::vector<std::size_t>> layouts = {
      {100000, 400000},    {kRoom, 1000}, {kRoom - 1, 2},
      {kRoom + 1, kRoom},  {0, 500000},   {500000, 0},
      {300000, 0, 200000}, {1, kRoom, 1}, {1, 2, 3, kRoom}};
  for (const std::vector<std::size_t>& sizes : layouts) {
    ScratchDir scratch;
    std::string work = scratch.make_dir("work");
    std::string out = scratch.make_dir("out");
    scratch.make_dir("disks");
    std::vector<Source> sources = sources_of(sizes);
    split_set(work, sources, {"/t:BIG"}, std::string(8, 'k'), kSeries);
    std::string what;
    std::uint64_t total = 0;
    for (std::size_t n : sizes) {
      what.append(" ").append(std::to_string(n));
      total += n;
    }
    const int pieces = static_cast<int>(total / kRoom) + 1;

    RunResult r =
        run_in_process({"A:BIG.001", "/j"}, out, std::string(8, 'k'), kSeries);

    std::string expected =
        header("A:BIG", "<LOOKED FOR ON THE LAST DISKETTE>", "C:\\");
    for (int n = 1; n <= pieces; ++n) {
      const std::string piece = ex::piece_paths("A:", "BIG", n).back();
      if (n > 1) {
        expected += "\r\n\nInsert diskette with " + piece +
                    " in drive A:\r\n- strike any keyk";
      }
      // The list lies beside the last piece: it is found as its diskette
      // comes, before that piece is read.
      if (n == pieces) expected += "\r\nChecksum list found: A:BIG.SUM";
      expected += joining(piece);
    }
    expected += rebuilt(sources, "C:\\") + kCompleted;
    EXPECT_EQ(r.exit_status, 0) << what << ": " << escaped(r.out) << r.err;
    EXPECT_TRUE(same_bytes(expected, r.out)) << what;
    EXPECT_EQ(r.err, "") << what;
    std::vector<std::string> names;
    for (const Source& s : sources) {
      names.push_back(s.name);
      EXPECT_TRUE(read_file(out + "/" + s.name) == s.bytes)
          << what << ": " << s.name;
    }
    EXPECT_EQ(list_folder(out), names) << what;
  }
}

// Joined from its list, which comes with the last diskette, a set stops at
// Esc for a diskette before that: the one file, unnamed all along, is gone
// with the run.
TEST(JoinInProcess, EscBeforeTheListCameLeavesNothing) {
  ScratchDir scratch;
  std::string work = scratch.make_dir("work");
  std::string out = scratch.make_dir("out");
  scratch.make_dir("disks");
  std::vector<Source> sources = sources_of({500000, 300000});
  split_set(work, sources, {"/t:BIG"}, std::string(8, 'k'), kSeries);
  RunResult r = run_in_process({"A:BIG.SUM", "/j"}, out, "k\x1b", kSeries);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(
      header("A:BIG", "<LOOKED FOR ON THE LAST DISKETTE>", "C:\\") +
          joining("A:BIG.001") +
          "\r\n\nInsert diskette with A:BIG.002 in drive A:\r\n- strike any "
          "keyk" +
          joining("A:BIG.002") +
          "\r\n\nInsert diskette with A:BIG.003 in drive A:\r\n- strike any "
          "key\r\n\n\"Morvaxel\" terminated by user\r\n\n",
      r.out));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_folder(out), std::vector<std::string>{});
}

}  // namespace
}  // namespace morvaxel::test_support
