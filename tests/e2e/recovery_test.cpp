// End-to-end: recovery pieces (/p:N).  Sets are made by the splitter, then
// damaged as media and uploads damage them (files gone, cut, grown, a byte
// changed, the list lost); the join must rebuild the sources byte for byte
// while the pieces stay as they were, or, beyond what the recovery pieces
// rebuild, stop before it writes anything, naming what is lost.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "set/recovery_format.h"
#include "support/compare.h"
#include "support/expected_text.h"
#include "support/floppy.h"
#include "support/tree_snapshot.h"

namespace morvaxel::test_support {
namespace {

std::string piece_name(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "BIG.%03d", number);
  return text;
}

std::string recovery_name(int number) {
  BoundedText<5> extension;
  recovery_extension(number, extension);
  return "BIG" + std::string(extension.view());
}

// A set BIG of `bytes` in pieces of `size` with /p:`n` in SET, the source
// taken away; and an output folder OUT, the working folder of the joins.
struct RecoverySet {
  ScratchDir scratch;
  std::string set = scratch.make_dir("set");
  std::string out = scratch.make_dir("out");
  std::string source;

  RecoverySet(std::size_t bytes, int size, int n, std::uint64_t seed = 1) {
    source = random_bytes(bytes, seed);
    write_file(set + "/big.dat", source);
    RunResult r =
        run_morvaxel({"big.dat", "/d:c:", "/t:BIG",
                      "/s:" + std::to_string(size), "/p:" + std::to_string(n)},
                     set);
    EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
    unlink((set + "/big.dat").c_str());
  }
  RunResult join(const std::string& first = "../set/BIG.001") const {
    return run_morvaxel({first, "/j"}, out);
  }
  std::string path(const std::string& name) const { return set + "/" + name; }
};

// The ways a file of the set is lost or spoiled.
enum class Damage { kGone, kCut, kLonger, kByte };

void damage(const std::string& path, Damage how) {
  std::string bytes = read_file(path).value_or("");
  switch (how) {
    case Damage::kGone:
      unlink(path.c_str());
      return;
    case Damage::kCut:
      bytes.resize(bytes.size() / 2);
      break;
    case Damage::kLonger:
      bytes += "more";
      break;
    case Damage::kByte:
      bytes[bytes.size() / 3] ^= 0x20;
      break;
  }
  write_file(path, bytes);
}

TEST(RecoverySplit, HardDiskPiecesAreThoseOfARunWithoutP) {
  ScratchDir scratch;
  const std::string plain = scratch.make_dir("plain");
  const std::string with = scratch.make_dir("with");
  const std::string source = random_bytes(534567, 3);
  write_file(plain + "/big.dat", source);
  write_file(with + "/big.dat", source);
  RunResult a = run_morvaxel({"big.dat", "/d:c:", "/s:50000", "/m"}, plain);
  RunResult b = run_morvaxel({"big.dat", "/d:c:", "/s:50000", "/p:3"}, with);
  ASSERT_EQ(a.exit_status, 0);
  ASSERT_EQ(b.exit_status, 0) << b.err;
  EXPECT_EQ(b.err, "");
  // Standard output: the summary's one more line, and the recovery pieces
  // made after the last piece.
  std::string want = a.out;
  const std::string list_line = "\r\n   Checksum list for each set =     YES";
  want.insert(want.find(list_line) + list_line.size(),
              "\r\n   Recovery pieces for each set =   3");
  std::string made;
  for (int r = 1; r <= 3; ++r) {
    made += "\r\nCreating Hard Disk File: C:\\" + recovery_name(r);
  }
  want.insert(want.find("\r\n\nFile Splitting Completed"), made);
  EXPECT_EQ(escaped(b.out), escaped(want));
  // The data pieces and the list are byte for byte those without /p.
  for (int p = 1; p <= 11; ++p) {
    EXPECT_EQ(read_file(with + "/" + piece_name(p)),
              read_file(plain + "/" + piece_name(p)))
        << p;
  }
  EXPECT_EQ(read_file(with + "/BIG.SUM"), read_file(plain + "/BIG.SUM"));
  // Each recovery piece: parity as long as the longest piece, then a tail
  // that records the set.
  for (int r = 1; r <= 3; ++r) {
    const std::string bytes = read_file(with + "/" + recovery_name(r)).value();
    RecoveryGeometry g;
    const char* why = nullptr;
    const std::size_t tail =
        std::min<std::size_t>(bytes.size(), kRecoveryTailMax);
    ASSERT_TRUE(decode_recovery_tail(
        reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() -
            tail,
        tail, bytes.size(), g, why))
        << why;
    EXPECT_EQ(g.parity_length, 50000u);
    EXPECT_EQ(g.row, r - 1);
    EXPECT_EQ(g.piece_count, 11);
    EXPECT_EQ(g.pieces[10].size, 34567u);
    EXPECT_EQ(g.sources[0].name.view(), "big.dat");
  }
  EXPECT_EQ(list_folder(with).size(), 11u + 1 + 3 + 1);
}

TEST(RecoverySplit, BadCountsStopNamingTheWord) {
  namespace ex = expected;
  struct Case {
    std::vector<std::string> args;
    const char* message;
    const char* err;
  };
  const std::vector<Case> cases = {
      {{"big.dat", "/p:0"},
       ex::kErrBadOption,
       "morvaxel: /p:0: recovery pieces are counted from 1 to 32, /p:N; see "
       "morvaxel --help\n"},
      {{"big.dat", "/P:33"},
       ex::kErrBadOption,
       "morvaxel: /P:33: recovery pieces are counted from 1 to 32, /p:N; see "
       "morvaxel --help\n"},
      {{"big.dat", "/p:3x"},
       ex::kErrBadOption,
       "morvaxel: /p:3x: recovery pieces are counted from 1 to 32, /p:N; see "
       "morvaxel --help\n"},
      {{"big.dat", "/p:-1"},
       ex::kErrBadOption,
       "morvaxel: /p:-1: recovery pieces are counted from 1 to 32, /p:N; see "
       "morvaxel --help\n"},
      // Taken modulo 2^32 as /s: takes its number, it would be 1.
      {{"big.dat", "/p:4294967297"},
       ex::kErrBadOption,
       "morvaxel: /p:4294967297: recovery pieces are counted from 1 to 32, "
       "/p:N; see morvaxel --help\n"},
      {{"big.dat", "/p"},
       ex::kErrMissingParam,
       "morvaxel: /p: a switch that takes a value is written /p:VALUE; see "
       "morvaxel --help\n"},
      {{"BIG.SUM", "/j", "/p:2"},
       ex::kErrBadOption,
       "morvaxel: /p:2: join: not a switch of a join; /j takes only /d: and "
       "/t:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ScratchDir scratch;
    write_file(scratch.file("big.dat"), "x");
    RunResult r = run_morvaxel(c.args, scratch.path);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(same_bytes(ex::stopped(c.message), r.out)) << escaped(r.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(list_folder(scratch.path), std::vector<std::string>{"big.dat"});
  }
}

// The count is read as the numbers of /r: and /s: are (leading zeros, a +
// sign), but whole: the run is that of the plain number, byte for byte.
TEST(RecoverySplit, CountsAreReadAsOtherNumbersAre) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/p:032", "/p:32"}, {"/p:01", "/p:1"}, {"/P:+3", "/p:3"}};
  for (const auto& [typed, plain] : cases) {
    SCOPED_TRACE(typed);
    ScratchDir a;
    ScratchDir b;
    const std::string source = random_bytes(70000, 5);
    write_file(a.file("big.dat"), source);
    write_file(b.file("big.dat"), source);
    RunResult got = run_morvaxel({"big.dat", "/d:c:", typed}, a.path);
    RunResult want = run_morvaxel({"big.dat", "/d:c:", plain}, b.path);
    EXPECT_EQ(got.exit_status, 0);
    EXPECT_EQ(want.exit_status, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(escaped(got.out), escaped(want.out));
    EXPECT_EQ(list_folder(a.path), list_folder(b.path));
  }
}

// Parity that would not fit in memory goes into unnamed files in the
// target folder, which become the recovery pieces: the set is the same, an
// earlier run's recovery piece of the same name is replaced, nothing else
// is left in the folder, and the join rebuilds from them.
TEST(RecoverySplit, ParityBeyondMemoryGoesIntoFilesThatBecomeThePieces) {
  ScratchDir scratch;
  const std::string set = scratch.make_dir("set");
  const std::string out = scratch.make_dir("out");
  const std::string source = random_bytes(3000000, 12);
  write_file(set + "/big.dat", source);
  write_file(set + "/BIG.R01", std::string("an earlier run's") + "MVXRCV01" +
                                   std::string(40, '\0'));
  // 25 rows of 2 MiB: 50 MiB of parity.
  RunResult r = run_morvaxel({"big.dat", "/d:c:", "/s:2M", "/p:25"}, set);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err,
            "morvaxel: C:\\BIG.R01: split: removed: a recovery piece of an "
            "earlier set of this name, beside this set's pieces; a join would "
            "have taken it for this set's and rebuilt the earlier set's pieces "
            "from it\n");
  std::vector<std::string> want = {"BIG.001", "BIG.002", "BIG.SUM", "big.dat"};
  for (int n = 1; n <= 25; ++n) want.push_back(recovery_name(n));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list_folder(set), want);
  for (int n : {1, 25}) {
    const std::string bytes = read_file(set + "/" + recovery_name(n)).value();
    RecoveryGeometry g;
    const char* why = nullptr;
    const std::size_t tail =
        std::min<std::size_t>(bytes.size(), kRecoveryTailMax);
    ASSERT_TRUE(decode_recovery_tail(
        reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() -
            tail,
        tail, bytes.size(), g, why))
        << why;
    EXPECT_EQ(g.parity_length, 2097152u);
    EXPECT_EQ(g.row, n - 1);
  }
  unlink((set + "/big.dat").c_str());
  damage(set + "/BIG.001", Damage::kGone);
  damage(set + "/BIG.002", Damage::kByte);
  r = run_morvaxel({"../set/BIG.SUM", "/j"}, out);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(out + "/big.dat"), source);
}

// Lost pieces whose bytes together pass what a join holds in memory for
// them (24 MiB) are rebuilt a step of every file at a time, the others
// whole: both give the source back.
TEST(RecoveryJoin, LostPiecesBeyondMemoryAreRebuiltAStepAtATime) {
  ScratchDir scratch;
  const std::string set = scratch.make_dir("set");
  const std::string out = scratch.make_dir("out");
  const std::string source = random_bytes(40000000, 14);
  write_file(set + "/big.dat", source);
  RunResult r = run_morvaxel({"big.dat", "/d:c:", "/s:13M", "/p:2"}, set);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  unlink((set + "/big.dat").c_str());
  damage(set + "/BIG.001", Damage::kGone);
  damage(set + "/BIG.003", Damage::kByte);
  r = run_morvaxel({"../set/BIG.SUM", "/j"}, out);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(read_file(out + "/big.dat") == source);
}

// Pieces read in several chunks: a piece gone and the last one cut are
// rebuilt while the check reads the others; a piece gone and another that
// fails its SHA-256, found only once the check has read it, are rebuilt
// after the check.
TEST(RecoveryJoin, PiecesOfSeveralReadsAreRebuiltWhateverTheCheckFinds) {
  const std::vector<std::vector<std::pair<std::string, Damage>>> cases = {
      {{"BIG.002", Damage::kGone}, {"BIG.004", Damage::kCut}},
      {{"BIG.001", Damage::kGone}, {"BIG.003", Damage::kByte}},
  };
  for (const auto& damages : cases) {
    RecoverySet s(9000000, 2500000, 2, 21);
    for (const auto& [name, how] : damages) damage(s.path(name), how);
    RunResult r = s.join();
    ASSERT_EQ(r.exit_status, 0) << damages[0].first << "\n" << r.err;
    EXPECT_TRUE(read_file(s.out + "/big.dat") == s.source) << damages[1].first;
    for (const auto& [name, how] : damages) {
      EXPECT_NE(r.out.find("\r\nRebuilt Set Piece: ../SET/" + name),
                std::string::npos)
          << name;
    }
  }
}

// Pieces before the first one that the folder shows lost go into the
// rebuilt files while the check reads them, across the end of a source;
// what stands in the output folder is handled as without that: a file that
// holds its listed bytes is taken as rebuilt, any other stops the join and
// nothing is left; a piece among them that fails its SHA-256 has them
// copied again after the check.
TEST(RecoveryJoin, PiecesCopiedWhileTheCheckReadsThem) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Damage>> damages;
    std::string in_out;  // a file put in the output folder first, or ""
    bool same;           // that file holds its listed bytes
  };
  const std::vector<Case> cases = {
      {"the last piece gone", {{"BIG.004", Damage::kGone}}, "", false},
      {"the piece across the sources gone",
       {{"BIG.003", Damage::kGone}},
       "",
       false},
      {"alpha.dat there already",
       {{"BIG.004", Damage::kCut}},
       "alpha.dat",
       true},
      {"another beta.dat there",
       {{"BIG.004", Damage::kGone}},
       "beta.dat",
       false},
      {"a copied piece changed",
       {{"BIG.001", Damage::kByte}, {"BIG.004", Damage::kGone}},
       "",
       false},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    const std::string set = scratch.make_dir("set");
    const std::string out = scratch.make_dir("out");
    // BIG.003 holds the end of alpha.dat and the beginning of beta.dat.
    const std::string a = random_bytes(150000, 8);
    const std::string b = random_bytes(90000, 9);
    write_file(set + "/alpha.dat", a);
    write_file(set + "/beta.dat", b);
    RunResult r = run_morvaxel(
        {"alpha.dat", "beta.dat", "/d:c:", "/t:BIG", "/s:60000", "/p:2"}, set);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    unlink((set + "/alpha.dat").c_str());
    unlink((set + "/beta.dat").c_str());
    for (const auto& [name, how] : c.damages) damage(set + "/" + name, how);
    const std::string there = c.in_out == "alpha.dat" ? a : "not the source";
    if (!c.in_out.empty()) write_file(out + "/" + c.in_out, there);
    r = run_morvaxel({"../set/BIG.SUM", "/j"}, out);
    if (c.in_out == "beta.dat") {
      EXPECT_EQ(r.exit_status, 255) << c.what;
      EXPECT_NE(r.err.find("beta.dat: join: a file of that name is there"),
                std::string::npos)
          << c.what << r.err;
      EXPECT_EQ(list_folder(out), std::vector<std::string>{"beta.dat"});
      EXPECT_EQ(read_file(out + "/beta.dat"), there);
      continue;
    }
    ASSERT_EQ(r.exit_status, 0) << c.what << "\n" << r.err;
    EXPECT_TRUE(read_file(out + "/alpha.dat") == a) << c.what;
    EXPECT_TRUE(read_file(out + "/beta.dat") == b) << c.what;
    EXPECT_EQ(list_folder(out),
              (std::vector<std::string>{"alpha.dat", "beta.dat"}));
    EXPECT_EQ(r.err.find("taken as rebuilt") != std::string::npos, c.same)
        << c.what << r.err;
    for (int p = 1; p <= 4; ++p) {
      EXPECT_NE(r.out.find("\r\nJoining Set Piece: ../SET/" + piece_name(p)),
                std::string::npos)
          << c.what << p;
    }
  }
}

// Every platform operation of a join that rebuilds while it checks fails
// once in turn (MORVAXEL_FAULT_AT): the join either gives the source back
// or stops leaving nothing in the output folder, also where a piece found
// bad by the check has the group rebuilt after it.
TEST(RecoveryJoin, AnyFailedOperationRebuildsTheSourceOrLeavesNothing) {
  if (!fault_hook_compiled()) GTEST_SKIP() << "built without the fault hook";
  const std::vector<std::vector<std::pair<std::string, Damage>>> cases = {
      {{"BIG.004", Damage::kGone}},
      {{"BIG.002", Damage::kByte}, {"BIG.004", Damage::kGone}},
  };
  for (const auto& damages : cases) {
    RecoverySet s(600000, 100000, 2, 31);
    for (const auto& [name, how] : damages) damage(s.path(name), how);
    for (int n = 1;; ++n) {
      SCOPED_TRACE(damages.back().first + " failing operation " +
                   std::to_string(n));
      ASSERT_LT(n, 1000);
      const std::string log = s.scratch.file("fault.log");
      RunRequest request;
      request.args = {"../set/BIG.001", "/j"};
      request.working_dir = s.out;
      request.env = {{"MORVAXEL_FAULT_AT", std::to_string(n)},
                     {"MORVAXEL_FAULT_LOG", log}};
      RunResult r = run_morvaxel(request);
      const bool hit =
          read_file(log).value_or("").find("hit 1") != std::string::npos;
      if (r.exit_status == 0) {
        EXPECT_TRUE(read_file(s.out + "/big.dat") == s.source);
      } else {
        EXPECT_EQ(r.exit_status, 255) << r.err;
        EXPECT_EQ(list_folder(s.out), std::vector<std::string>{}) << r.err;
      }
      unlink((s.out + "/big.dat").c_str());
      if (!hit) break;
    }
  }
}

// A hard-disk drive mapped to a FAT image has no unnamed files: there the
// parity goes into files beside the image, which leave nothing behind, and
// the set is the same.
TEST(RecoverySplit, ParityBeyondMemoryOnAFatDriveGoesBesideTheImage) {
  if (!tool_available("mkfs.fat") || !tool_available("mcopy")) {
    GTEST_SKIP() << "dosfstools or mtools missing";
  }
  ScratchDir scratch;
  const std::string image = scratch.file("d.img");
  ASSERT_EQ(run_shell("mkfs.fat -C " + shell_quote(image) + " 40960").status,
            0);
  const std::string source = random_bytes(1500000, 13);
  write_file(scratch.file("big.dat"), source);
  RunRequest request;
  request.args = {"big.dat", "/d:d:", "/s:1M", "/p:25"};
  request.working_dir = scratch.path;
  request.env = {{"MORVAXEL_DRIVE_D", image}};
  RunResult r = run_morvaxel(request);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_folder(scratch.path),
            (std::vector<std::string>{"big.dat", "d.img"}));
  const std::string set = scratch.make_dir("set");
  ASSERT_EQ(run_shell("mcopy -i " + shell_quote(image) + " '::BIG.*' " +
                      shell_quote(set))
                .status,
            0);
  EXPECT_EQ(list_folder(set).size(), 2u + 1 + 25);
  damage(set + "/BIG.002", Damage::kGone);
  const std::string out = scratch.make_dir("out");
  r = run_morvaxel({"../set/BIG.001", "/j"}, out);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(out + "/big.dat"), source);
}

// The table of losses: each within N of its group is rebuilt; the rebuilt
// pieces are said on standard output and what they came from on standard
// error; the set stays as it was.
TEST(RecoveryJoin, LossesWithinNAreRebuilt) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Damage>> damages;
    std::vector<int> rebuilt;
  };
  const std::vector<Case> cases = {
      {"the first piece gone", {{"BIG.001", Damage::kGone}}, {1}},
      {"the last, shorter piece cut", {{"BIG.011", Damage::kCut}}, {11}},
      {"three adjacent pieces",
       {{"BIG.004", Damage::kGone},
        {"BIG.005", Damage::kByte},
        {"BIG.006", Damage::kLonger}},
       {4, 5, 6}},
      {"the list and two pieces",
       {{"BIG.SUM", Damage::kGone},
        {"BIG.002", Damage::kGone},
        {"BIG.010", Damage::kByte}},
       {2, 10}},
      {"a changed list and a piece",
       {{"BIG.SUM", Damage::kByte}, {"BIG.003", Damage::kCut}},
       {3}},
      {"every recovery piece",
       {{"BIG.R01", Damage::kGone},
        {"BIG.R02", Damage::kByte},
        {"BIG.R03", Damage::kCut}},
       {}},
      {"a recovery piece and two pieces",
       {{"BIG.R02", Damage::kGone},
        {"BIG.007", Damage::kGone},
        {"BIG.008", Damage::kGone}},
       {7, 8}},
  };
  for (const Case& c : cases) {
    RecoverySet s(534567, 50000, 3);
    for (const auto& [name, how] : c.damages) damage(s.path(name), how);
    const Tree before = snapshot(s.set);
    RunResult r = s.join();
    ASSERT_EQ(r.exit_status, 0) << c.what << "\n"
                                << escaped(r.out) << "\n"
                                << r.err;
    EXPECT_EQ(read_file(s.out + "/big.dat"), s.source) << c.what;
    EXPECT_EQ(snapshot(s.set), before) << c.what;
    std::string said;
    for (int p : c.rebuilt) {
      said += "\r\nRebuilt Set Piece: ../SET/" + piece_name(p);
      EXPECT_NE(r.err.find("morvaxel: ../SET/" + piece_name(p) +
                           ": join: rebuilt from "),
                std::string::npos)
          << c.what << r.err;
    }
    const std::size_t at = r.out.find("\r\nRebuilt Set Piece");
    const std::size_t end = r.out.find("\r\nJoining Set Piece: ../SET/BIG.001");
    ASSERT_NE(end, std::string::npos) << c.what;
    EXPECT_EQ(
        escaped(at == std::string::npos ? "" : r.out.substr(at, end - at)),
        escaped(said))
        << c.what;
    EXPECT_NE(r.out.find("\r\n\nSet Joining Completed\r\n"), std::string::npos);
  }
}

TEST(RecoveryJoin, OneLossBeyondNStopsBeforeWritingNamingThem) {
  RecoverySet s(534567, 50000, 2);
  damage(s.path("BIG.002"), Damage::kGone);
  damage(s.path("BIG.006"), Damage::kByte);
  damage(s.path("BIG.008"), Damage::kCut);
  const Tree set_before = snapshot(s.set);
  RunResult r = s.join();
  EXPECT_EQ(r.exit_status, 255);
  const std::string stop =
      "\r\nSet piece ../SET/BIG.002 is lost and too few recovery pieces are "
      "left - stopped";
  EXPECT_EQ(escaped(r.out.substr(r.out.rfind("\r\n\r\nSet piece") + 2)),
            escaped(stop + "\r\n\n"));
  EXPECT_EQ(r.err,
            "morvaxel: BIG.002, BIG.006 and BIG.008 are lost or bad; BIG.R01 "
            "and BIG.R02 rebuild two; one more piece is needed\n");
  EXPECT_EQ(list_folder(s.out), std::vector<std::string>{});
  EXPECT_EQ(snapshot(s.set), set_before);
  EXPECT_EQ(r.out.find("Rebuilt Set Piece"), std::string::npos);
}

// 250 pieces with /p:32 make two groups (223 and 27 pieces), each with 32
// recovery pieces R01 .. R32 and R33 .. R64: 32 losses in each are
// rebuilt; 33 in the second stop the join, naming that group's.
TEST(RecoveryJoin, TwoGroupsEachRepairTheirOwn) {
  RecoverySet s(249500, 1000, 32);
  ASSERT_TRUE(file_exists(s.path("BIG.R64")));
  ASSERT_FALSE(file_exists(s.path("BIG.R65")));
  for (int p = 1; p <= 32; ++p)
    damage(s.path(piece_name(p * 6)), Damage::kGone);
  for (int p = 224; p <= 250; ++p) damage(s.path(piece_name(p)), Damage::kGone);
  for (int r = 33; r <= 37; ++r)
    damage(s.path(recovery_name(r)), Damage::kByte);
  RunResult r = s.join();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(s.out + "/big.dat"), s.source);
  unlink((s.out + "/big.dat").c_str());
  damage(s.path(recovery_name(38)), Damage::kGone);
  r = s.join();
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_NE(r.err.find("BIG.224, BIG.225"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; one more piece is needed\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("BIG.006"), std::string::npos) << r.err;
  EXPECT_EQ(list_folder(s.out), std::vector<std::string>{});
}

// BIG.R02 .. BIG.R04 of an earlier /p:4 set of the set's name, copied back
// beside a later /p:1 set of other bytes (its split removed them): they
// outnumber the set's own BIG.R01, but the checksum list tells which
// recovery pieces are the set's, and a lost piece is rebuilt from BIG.R01
// alone.
TEST(RecoveryJoin, RecoveryPiecesOfAnEarlierSetOutnumberingTheListsAreNotUsed) {
  RecoverySet s(20000, 4000, 4, 7);
  std::vector<std::string> earlier;
  for (int n = 2; n <= 4; ++n) {
    earlier.push_back(read_file(s.path(recovery_name(n))).value());
  }
  const std::string later = random_bytes(20000, 8);
  write_file(s.set + "/big.dat", later);
  RunResult split =
      run_morvaxel({"big.dat", "/d:c:", "/t:BIG", "/s:4000", "/p:1"}, s.set);
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out) << split.err;
  unlink((s.set + "/big.dat").c_str());
  ASSERT_FALSE(file_exists(s.path("BIG.R04")));
  for (int n = 2; n <= 4; ++n) {
    write_file(s.path(recovery_name(n)), earlier[n - 2]);
  }
  damage(s.path(piece_name(2)), Damage::kGone);
  RunResult r = s.join();
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_TRUE(read_file(s.out + "/big.dat") == later);
}

// Random patterns of damage: within N in every group the sources come back
// byte for byte; beyond, the join stops and writes nothing.
TEST(RecoveryJoin, RandomLossPatterns) {
  std::mt19937 random(20261231);
  for (int round = 0; round < 12; ++round) {
    const int n = 1 + static_cast<int>(random() % 4);
    const int size = 2000 + static_cast<int>(random() % 3000);
    const std::size_t bytes = 1 + random() % 60000;
    RecoverySet s(bytes, size, n, round);
    const int pieces = static_cast<int>((bytes + size - 1) / size);
    std::vector<std::string> files;
    for (int p = 1; p <= pieces; ++p) files.push_back(piece_name(p));
    for (int r = 1; r <= n; ++r) files.push_back(recovery_name(r));
    files.push_back("BIG.SUM");
    const bool beyond = random() % 3 == 0;
    int losses = beyond ? n + 1 : static_cast<int>(random() % (n + 1));
    std::set<std::string> chosen;
    int data_lost = 0;
    while (static_cast<int>(chosen.size()) < losses &&
           chosen.size() < files.size()) {
      const std::string& f = files[random() % files.size()];
      if (chosen.insert(f).second && f.find(".R") == std::string::npos &&
          f != "BIG.SUM") {
        ++data_lost;
      }
    }
    for (const std::string& f : chosen) {
      damage(s.path(f), static_cast<Damage>(random() % 4));
    }
    const Tree before = snapshot(s.set);
    RunResult r = s.join();
    // The list stands in for no data piece: beyond N only when more data
    // pieces are lost than recovery pieces are left.
    int recovery_left = n;
    for (const std::string& f : chosen) {
      if (f.find(".R") != std::string::npos) --recovery_left;
    }
    const std::string what = "round " + std::to_string(round) + " n " +
                             std::to_string(n) + " losses " +
                             std::to_string(chosen.size());
    if (data_lost > recovery_left) {
      EXPECT_EQ(r.exit_status, 255) << what;
      EXPECT_EQ(list_folder(s.out), std::vector<std::string>{}) << what;
    } else {
      ASSERT_EQ(r.exit_status, 0) << what << "\n" << r.err;
      EXPECT_EQ(read_file(s.out + "/big.dat"), s.source) << what;
    }
    EXPECT_EQ(snapshot(s.set), before) << what;
  }
}

// With /n each source is a set of its own with its own recovery pieces.
TEST(RecoveryJoin, TwoSourcesWithNewSetsRepairEachSet) {
  ScratchDir scratch;
  const std::string set = scratch.make_dir("set");
  const std::string out = scratch.make_dir("out");
  const std::string a = random_bytes(120000, 5);
  const std::string b = random_bytes(77777, 6);
  write_file(set + "/alpha.dat", a);
  write_file(set + "/beta.dat", b);
  RunResult r = run_morvaxel(
      {"alpha.dat", "beta.dat", "/d:c:", "/n", "/s:20000", "/p:2"}, set);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* name : {"ALPHA.R01", "ALPHA.R02", "BETA.R01", "BETA.R02"}) {
    EXPECT_TRUE(file_exists(set + "/" + name)) << name;
  }
  unlink((set + "/alpha.dat").c_str());
  unlink((set + "/beta.dat").c_str());
  damage(set + "/ALPHA.003", Damage::kGone);
  damage(set + "/ALPHA.SUM", Damage::kGone);
  damage(set + "/BETA.001", Damage::kByte);
  damage(set + "/BETA.004", Damage::kCut);
  r = run_morvaxel({"../set/ALPHA.SUM", "/j"}, out);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = run_morvaxel({"../set/BETA.001", "/j"}, out);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(out + "/alpha.dat"), a);
  EXPECT_EQ(read_file(out + "/beta.dat"), b);
}

// On diskettes every data diskette keeps 16384 bytes free, and each
// recovery piece takes a diskette of its own after the last piece's.
TEST(RecoverySplit, DiskettesTakeEachRecoveryPieceOnItsOwn) {
  ScratchDir scratch;
  const std::string disks = scratch.make_dir("disks");
  const std::string source = random_bytes(3000000, 9);
  write_file(scratch.file("big.dat"), source);
  RunRequest request;
  request.args = {"big.dat", "/p:2"};
  request.working_dir = scratch.path;
  request.env = {{"MORVAXEL_DRIVE_A", disks + "/disk###.img"}};
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = std::string(8, 'y');
  RunResult r = run_morvaxel(request);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_NE(r.out.find("\r\n   Kept free for recovery =         16384 bytes "
                       "on each diskette"),
            std::string::npos);
  EXPECT_EQ(list_folder(disks).size(), 5u);
  struct Want {
    int disk;
    std::string file;
  };
  for (const Want& w : std::vector<Want>{
           {1, "BIG.001"}, {3, "BIG.SUM"}, {4, "BIG.R01"}, {5, "BIG.R02"}}) {
    char image[32];
    std::snprintf(image, sizeof image, "/disk%03d.img", w.disk);
    ShellResult m = run_shell(
        "mdir -b -i " + shell_quote(disks + image) + " ::", scratch.path);
    EXPECT_NE(m.out.find(w.file), std::string::npos) << w.disk << m.out;
  }
  // The set joins from its pieces copied off the images, R01 standing in
  // for a lost first piece.
  const std::string set = scratch.make_dir("set");
  for (int d = 2; d <= 5; ++d) {
    char image[32];
    std::snprintf(image, sizeof image, "/disk%03d.img", d);
    ShellResult m = run_shell(
        "mcopy -i " + shell_quote(disks + image) + " '::*' " + shell_quote(set),
        scratch.path);
    ASSERT_EQ(m.status, 0) << m.err;
  }
  const std::string out = scratch.make_dir("out");
  r = run_morvaxel({"../set/BIG.SUM", "/j"}, out);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(out + "/big.dat"), source);
}

}  // namespace
}  // namespace morvaxel::test_support
