// End-to-end: a join from diskettes of a set split with recovery pieces
// (/p:N).  The splitter writes the set onto an image series; the test
// loses, spoils and reorders images as a user's diskettes get lost, go bad
// and come in any order, and the join, its keys from a pipe, must give the
// sources back byte for byte from what came (each diskette read once, none
// changed), or stop before a file takes its name, naming what is lost.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

const std::string kCompleted = "\r\n\nSet Joining Completed\r\n";

std::string summary(const std::string& list) {
  return ex::banner() +
         "\r\n Joining set:\r\n   Set pieces:                      A:BIG.???"
         "\r\n   Checksum list:                   " +
         list + "\r\n   Rebuilt files go to:             C:\\\r\n";
}

std::string asked(const std::string& piece, const std::string& key = "k") {
  return "\r\n\nInsert diskette with " + piece +
         " in drive A:\r\n- strike any key" + key;
}

std::string joining(const std::string& piece) {
  return "\r\nJoining Set Piece: " + piece;
}

std::string rebuilt(const std::string& piece) {
  return "\r\nRebuilt Set Piece: " + piece;
}

std::string not_held(const std::string& piece) {
  return "\r\nThe diskette in drive A: does not hold " + piece;
}

// A source of three diskettes (two full pieces, the last with the list)
// split with /p:`n` onto disks/d###.img of `scratch`: d001 to d003 the
// data diskettes, then one diskette for each recovery piece.  The source
// is taken away.
std::string split_onto_series(const ScratchDir& scratch, int n,
                              std::uint64_t seed) {
  const std::string source = random_bytes(2900000, seed);
  write_file(scratch.file("big.dat"), source);
  RunResult r =
      floppy::run_floppy({"big.dat", "/p:" + std::to_string(n)}, scratch.path,
                         std::string(8, 'y'), "disks/d###.img");
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_TRUE(
      file_exists(scratch.file("disks/d00" + std::to_string(3 + n) + ".img")));
  unlink(scratch.file("big.dat").c_str());
  return source;
}

// The join of the series from `first` into out/, `keys` on its standard
// input.
RunResult join(const ScratchDir& scratch, const std::string& keys,
               const std::string& first = "A:BIG.001") {
  run_shell("rm -rf out", scratch.path);
  return floppy::run_floppy({first, "/j"}, scratch.make_dir("out"), keys,
                            "../disks/d###.img");
}

std::string images_digest(const ScratchDir& scratch) {
  return run_shell("sha256sum *.img", scratch.file("disks")).out;
}

const char* const kBeyond =
    "\r\nSet piece A:BIG.001 is lost and too few recovery pieces are left - "
    "stopped";

// Lost and spoiled diskettes of a /p:2 set, diskettes in order: within
// two, the lost pieces are rebuilt into the rebuilt file, said on standard
// output and on standard error with what they came from, and a list not in
// the form gives way to the recovery pieces' geometry; beyond, the join
// stops before the file takes its name, naming what is lost.
TEST(RecoveryDiskettes, LostAndSpoiledDiskettesOfASeries) {
  ScratchDir scratch;
  const std::string source = split_onto_series(scratch, 2, 61);
  ASSERT_TRUE(shell_ok("mkdir kept && cp disks/*.img kept/", scratch.path));
  struct Case {
    const char* what;
    std::string layout;  // shell steps in disks/
    std::vector<int> rebuilt;
    std::string err_end;  // the end of standard error on a stop
    std::string stop = kBeyond;
  };
  const char* const kSpoil =
      "mcopy -i d002.img ::BIG.002 p && printf '\\377' | dd of=p bs=1 "
      "seek=70000 conv=notrunc status=none && mcopy -o -i d002.img p "
      "::BIG.002 && rm p";
  const char* const kBadList =
      "printf 'not a list\\r\\n' > s && mcopy -o -i d003.img s ::BIG.SUM && "
      "rm s";
  const char* const kCut =
      "mcopy -i d001.img ::BIG.001 p && truncate -s 1000000 p && mcopy -o -i "
      "d001.img p ::BIG.001 && rm p";
  const std::vector<Case> cases = {
      {"a missing image", "rm d002.img", {2}, ""},
      {"the first two images missing", "rm d001.img d002.img", {1, 2}, ""},
      {"the list's image missing", "rm d003.img", {3}, ""},
      {"two images in a row missing, the list's the second",
       "rm d002.img d003.img",
       {2, 3},
       ""},
      {"a spoiled piece", kSpoil, {2}, ""},
      {"a piece cut short and a recovery piece missing",
       std::string(kCut) + " && rm d004.img",
       {1},
       ""},
      {"a spoiled recovery piece, its good copy on a later diskette",
       "cp d004.img d006.img && mcopy -i d004.img ::BIG.R01 r && printf "
       "'\\377' | dd of=r bs=1 seek=9 conv=notrunc status=none && mcopy -o "
       "-i d004.img r ::BIG.R01 && rm r d002.img d005.img",
       {2},
       ""},
      {"a list not in the form", kBadList, {}, ""},
      {"a list whose line for the second piece was changed",
       "mcopy -i d003.img ::BIG.SUM s && sed -i -E '/ BIG\\.002/{s/^0/1/;t;"
       "s/^./0/}' s && mcopy -o -i d003.img s ::BIG.SUM && rm s",
       {2},
       ""},
      {"a list not in the form, and no recovery diskette",
       std::string(kBadList) + " && rm d004.img d005.img",
       {},
       "morvaxel: A:BIG.SUM line 1: join: not the head line of a checksum "
       "list\n",
       "\r\nChecksum list of the set is not valid - stopped"},
      {"three images missing",
       "rm d001.img d002.img d004.img",
       {},
       "morvaxel: BIG.001 and BIG.002 are lost or bad; BIG.R02 rebuilds "
       "one; one more piece is needed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(
        shell_ok("rm -f disks/*.img && cp kept/*.img disks/ && cd "
                 "disks && " +
                     c.layout,
                 scratch.path));
    const std::string before = images_digest(scratch);
    RunResult r = join(scratch, std::string(40, 'k'));
    EXPECT_EQ(images_digest(scratch), before) << "a diskette was changed";
    if (!c.err_end.empty()) {
      EXPECT_EQ(r.exit_status, 255);
      EXPECT_TRUE(r.out.ends_with(ex::stopped(c.stop))) << escaped(r.out);
      EXPECT_TRUE(r.err.ends_with(c.err_end)) << r.err;
      EXPECT_EQ(r.out.find(rebuilt("")), std::string::npos);
      EXPECT_EQ(list_folder(scratch.file("out")), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
    EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == source);
    EXPECT_EQ(list_folder(scratch.file("out")),
              std::vector<std::string>{"big.dat"});
    if (c.layout == kBadList) {
      EXPECT_EQ(r.err,
                "morvaxel: A:BIG.SUM line 1: join: not used: not the head "
                "line of a checksum list; the recovery pieces' geometry "
                "checks the set\n");
    }
    // Each rebuilt piece once, before it is joined, and nothing else
    // rebuilt.
    std::string said;
    for (std::size_t at = r.out.find(rebuilt("")); at != std::string::npos;
         at = r.out.find(rebuilt(""), at + 1)) {
      said += r.out.substr(at, rebuilt("A:BIG.001").size());
    }
    std::string want;
    for (int p : c.rebuilt) {
      const std::string piece = "A:BIG.00" + std::to_string(p);
      want += rebuilt(piece);
      EXPECT_NE(r.err.find("morvaxel: " + piece + ": join: rebuilt from "),
                std::string::npos)
          << r.err;
      EXPECT_LT(r.out.find(rebuilt(piece)),
                r.out.rfind(joining(piece) + "\r\n"));
    }
    EXPECT_EQ(escaped(said), escaped(want));
    EXPECT_TRUE(r.out.ends_with("\r\nRebuilt File: C:\\big.dat" + kCompleted));
  }
}

// A missing image in the middle of a series: the series goes on past it,
// the recovery diskette after the list's rebuilds the piece, and the
// diskettes after that one are never asked for.  Standard output and
// error, byte for byte.
TEST(RecoveryDiskettes, ASeriesTakesAMissingImageAsALostDiskette) {
  ScratchDir scratch;
  const std::string source = split_onto_series(scratch, 2, 62);
  ASSERT_TRUE(shell_ok("rm disks/d002.img", scratch.path));
  RunResult r = join(scratch, std::string(40, 'k'));
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  const std::string expected =
      summary("<LOOKED FOR ON THE LAST DISKETTE>") + joining("A:BIG.001") +
      asked("A:BIG.002") + not_held("A:BIG.002") + asked("A:BIG.002") +
      "\r\nChecksum list found: A:BIG.SUM" + joining("A:BIG.003") +
      asked("A:BIG.002") + rebuilt("A:BIG.002") + joining("A:BIG.002") +
      "\r\nRebuilt File: C:\\big.dat" + kCompleted;
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err,
            "morvaxel: A:BIG.002: join: rebuilt from BIG.001, BIG.003 and "
            "BIG.R01 (its diskette did not come)\n");
  EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == source);
}

// An empty source: its one piece holds no bytes, and with its diskette
// lost it is rebuilt from nothing read, which standard error says as it is.
TEST(RecoveryDiskettes, APieceOfNoBytesIsRebuiltFromNothing) {
  ScratchDir scratch;
  write_file(scratch.file("big.dat"), "");
  RunResult split = floppy::run_floppy({"big.dat", "/p:1"}, scratch.path,
                                       std::string(8, 'y'), "disks/d###.img");
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out) << split.err;
  ASSERT_TRUE(shell_ok("rm big.dat disks/d001.img", scratch.path));
  RunResult r = join(scratch, std::string(40, 'k'));
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_TRUE(same_bytes(summary("<LOOKED FOR ON THE LAST DISKETTE>") +
                             asked("A:BIG.001") + rebuilt("A:BIG.001") +
                             joining("A:BIG.001") +
                             "\r\nRebuilt File: C:\\big.dat" + kCompleted,
                         r.out));
  EXPECT_EQ(r.err,
            "morvaxel: A:BIG.SUM: join: not on the diskettes so far; the "
            "recovery pieces' geometry checks the set\n"
            "morvaxel: A:BIG.001: join: rebuilt: it holds no bytes (its "
            "diskette did not come)\n");
  EXPECT_EQ(read_file(scratch.file("out/big.dat")), "");
}

// Diskettes in any order (the series' images renamed): each piece is put
// at its place as it comes, the prompt names the lowest piece still
// needed, standard error all that is still needed; with recovery pieces
// a diskette that never comes is rebuilt, and Esc at a prompt, once the
// geometry is known, gives that diskette up as lost.  A piece that comes
// before the list is taken all the same, and said when it is joined.
TEST(RecoveryDiskettes, DiskettesInAnyOrder) {
  struct Case {
    const char* what;
    int n;              // /p:n, 0 for /m
    const char* order;  // the images, by their number as split, in turn
    std::string keys;
    std::string shown;  // after the summary
    std::string err;
    int status;
  };
  const std::string esc = "\x1b";
  const std::vector<Case> cases = {
      {"a set with its list, last diskette first", 0, "3 2 1", "kkkk",
       joining("A:BIG.003") + asked("A:BIG.001") + joining("A:BIG.002") +
           asked("A:BIG.001") + joining("A:BIG.001") +
           "\r\nRebuilt File: C:\\big.dat" + kCompleted,
       "morvaxel: A:BIG.001: join: still needed: A:BIG.001 to A:BIG.002\n", 0},
      {"the first diskette never comes", 1, "3 4 2", "kkkk",
       joining("A:BIG.003") + asked("A:BIG.001") + asked("A:BIG.001") +
           joining("A:BIG.002") + rebuilt("A:BIG.001") + joining("A:BIG.001") +
           "\r\nRebuilt File: C:\\big.dat" + kCompleted,
       "morvaxel: A:BIG.001: join: still needed: A:BIG.001 to A:BIG.002\n"
       "morvaxel: A:BIG.001: join: still needed: 1 of A:BIG.001 to "
       "A:BIG.002\n"
       "morvaxel: A:BIG.001: join: rebuilt from BIG.002, BIG.003 and BIG.R01 "
       "(its diskette did not come)\n",
       0},
      {"the series begins with the second piece, before the list", 1, "2 3 4",
       "kkkk",
       asked("A:BIG.001") + "\r\nChecksum list found: A:BIG.SUM" +
           joining("A:BIG.003") + asked("A:BIG.001") + rebuilt("A:BIG.001") +
           joining("A:BIG.001") + joining("A:BIG.002") +
           "\r\nRebuilt File: C:\\big.dat" + kCompleted,
       "morvaxel: A:BIG.001: join: rebuilt from BIG.002, BIG.003 and BIG.R01 "
       "(its diskette did not come)\n",
       0},
      {"Esc gives up the first diskette", 1, "4 3 2 1", esc + "kkk",
       asked("A:BIG.001", "") + asked("A:BIG.002") + joining("A:BIG.003") +
           asked("A:BIG.002") + joining("A:BIG.002") + rebuilt("A:BIG.001") +
           joining("A:BIG.001") + "\r\nRebuilt File: C:\\big.dat" + kCompleted,
       "morvaxel: A:BIG.SUM: join: not on the diskettes so far; the recovery "
       "pieces' geometry checks the set\n"
       "morvaxel: A:BIG.001: join: still needed: 2 of A:BIG.001 to "
       "A:BIG.003\n"
       "morvaxel: A:BIG.001: join: still needed: A:BIG.002 to A:BIG.003\n"
       "morvaxel: A:BIG.001: join: rebuilt from BIG.002, BIG.003 and BIG.R01 "
       "(its diskette was given up at its prompt)\n",
       0},
      {"Esc gives up two, beyond repair", 1, "4 3 2 1", esc + "k" + esc,
       asked("A:BIG.001", "") + asked("A:BIG.002") + joining("A:BIG.003") +
           asked("A:BIG.002", "") +
           ex::stopped("\r\nSet piece A:BIG.001 is lost and too few recovery "
                       "pieces are left - stopped"),
       "morvaxel: A:BIG.SUM: join: not on the diskettes so far; the recovery "
       "pieces' geometry checks the set\n"
       "morvaxel: A:BIG.001: join: still needed: 2 of A:BIG.001 to "
       "A:BIG.003\n"
       "morvaxel: A:BIG.001: join: still needed: A:BIG.002 to A:BIG.003\n"
       "morvaxel: BIG.001 and BIG.002 are lost or bad; BIG.R01 rebuilds one; "
       "one more piece is needed\n",
       255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    std::string source;
    if (c.n == 0) {
      source = random_bytes(2900000, 63);
      write_file(scratch.file("big.dat"), source);
      RunResult r = floppy::run_floppy({"big.dat", "/m"}, scratch.path, "yyyy",
                                       "disks/d###.img");
      ASSERT_EQ(r.exit_status, 0) << escaped(r.out);
    } else {
      source = split_onto_series(scratch, c.n, 64);
    }
    // The images renamed into the order given, those left out removed.
    std::string steps = "mkdir split && mv *.img split/";
    int place = 1;
    for (const char* at = c.order; *at != '\0'; ++at) {
      if (*at == ' ') continue;
      steps += std::string(" && cp split/d00") + *at + ".img d00" +
               std::to_string(place++) + ".img";
    }
    ASSERT_TRUE(shell_ok(steps, scratch.file("disks")));
    RunResult r = join(scratch, c.keys);
    EXPECT_EQ(r.exit_status, c.status) << escaped(r.out) << r.err;
    const std::string list =
        c.order[0] == '3' ? "A:BIG.SUM" : "<LOOKED FOR ON THE LAST DISKETTE>";
    EXPECT_TRUE(same_bytes(summary(list) + c.shown, r.out));
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == source);
    } else {
      EXPECT_EQ(list_folder(scratch.file("out")), std::vector<std::string>{});
    }
  }
}

// Copies of what a folder drive holds, given again at every prompt: a
// piece far longer than the set gives it is never copied into the spool
// (the join runs with a file size limit far below it), and a spoiled piece
// is taken once, so that keys from a pipe that never end still end the
// join once nothing new comes.
TEST(RecoveryDiskettes, AFolderDriveGivesEachCopyOnce) {
  ScratchDir scratch;
  const std::string source = split_onto_series(scratch, 2, 65);
  ASSERT_TRUE(shell_ok(
      "mkdir kept && for i in disks/*.img; do mcopy -i $i '::*' kept/; done",
      scratch.path));
  const char* const kSpoil =
      "printf '\\377' | dd of=BIG.00%d bs=1 seek=9000 conv=notrunc "
      "status=none";
  auto spoil = [&](int piece) {
    char step[160];
    std::snprintf(step, sizeof step, kSpoil, piece);
    return std::string(step);
  };
  struct Case {
    const char* what;
    std::string layout;  // shell steps in the folder
    int status;
    std::string rebuilt;  // the piece rebuilt
    std::string err;      // a line standard error holds
  };
  const std::vector<Case> cases = {
      {"the first piece gone, the second 64 MiB long",
       "rm BIG.001 && truncate -s 64M BIG.002", 0, "A:BIG.002",
       "morvaxel: A:BIG.002: join: not taken: it holds 67108864 bytes, more "
       "than the set can need (1441280)\n"},
      {"the first piece gone, the second and third spoiled",
       "rm BIG.001 && " + spoil(2) + " && " + spoil(3), 255, "",
       "morvaxel: BIG.001, BIG.002 and BIG.003 are lost or bad; BIG.R01 and "
       "BIG.R02 rebuild two; one more piece is needed\n"},
      {"the first piece and a recovery piece gone, the list's line for the "
       "second changed",
       "rm BIG.001 BIG.R02 && sed -i -E '/ BIG\\.002/{s/^0/1/;t;s/^./0/}' "
       "BIG.SUM",
       0, "A:BIG.001",
       "morvaxel: A:BIG.SUM: join: does not match the recovery pieces' record "
       "of it; their geometry checks the set\n"},
      {"the first piece gone, the recovery pieces' geometry spoiled",
       "rm BIG.001 && for r in BIG.R01 BIG.R02; do printf '\\007' | dd of=$r "
       "bs=1 seek=$(($(stat -c %s $r) - 248)) conv=notrunc status=none; done",
       255, "",
       "morvaxel: A:BIG.R01: join: not used: its geometry does not match the "
       "trailer's SHA-256\n"},
      {"the first piece gone, every name in lower case",
       "rm BIG.001 && for f in BIG.*; do mv $f $(echo $f | tr A-Z a-z); done",
       0, "A:BIG.001",
       "morvaxel: A:BIG.001: join: rebuilt from BIG.002, BIG.003 and "
       "BIG.R01 (its diskette did not come)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(
        shell_ok("rm -rf fa out && cp -r kept fa && cd fa && " + c.layout,
                 scratch.path));
    const std::string before = run_shell("sha256sum *", scratch.file("fa")).out;
    RunRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "ulimit -f 16384 && exec \"$0\" A:BIG.001 /j",
                    MORVAXEL_BINARY};
    request.working_dir = scratch.make_dir("out");
    request.env.emplace_back("MORVAXEL_DRIVE_A", "../fa");
    request.stdin_kind = StdinKind::kBytes;
    request.stdin_bytes = std::string(200, 'k');
    RunResult r = run_program(request);
    EXPECT_EQ(r.exit_status, c.status) << escaped(r.out) << r.err;
    EXPECT_EQ(run_shell("sha256sum *", scratch.file("fa")).out, before);
    std::size_t prompts = 0;
    for (std::size_t at = r.out.find("Insert diskette");
         at != std::string::npos; at = r.out.find("Insert diskette", at + 1)) {
      ++prompts;
    }
    EXPECT_LE(prompts, 2u) << escaped(r.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.status == 0) {
      EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == source);
      // Rebuilt, never joined from the diskette's copy.
      EXPECT_LT(r.out.find(rebuilt(c.rebuilt)), r.out.find(joining(c.rebuilt)));
    } else {
      EXPECT_EQ(r.out.find(joining("A:BIG.002")),
                r.out.rfind(joining("A:BIG.002")));
      EXPECT_EQ(list_folder(scratch.file("out")), std::vector<std::string>{});
    }
  }
}

// Recovery pieces of another set of the same name and sizes, beside a
// list that the pieces that came bear out: the list holds, and the join
// stops without blaming it.
TEST(RecoveryDiskettes, RecoveryPiecesOfAnotherSetLeaveTheListAsItIs) {
  ScratchDir scratch;
  ScratchDir other;
  split_onto_series(scratch, 2, 66);
  split_onto_series(other, 2, 67);
  ASSERT_TRUE(shell_ok(
      "mkdir fa && for i in disks/*.img; do mcopy -i $i '::*' fa/; done && "
      "rm fa/BIG.001 && mcopy -o -i " +
          other.file("disks/d004.img") + " ::BIG.R01 fa/ && mcopy -o -i " +
          other.file("disks/d005.img") + " ::BIG.R02 fa/",
      scratch.path));
  RunResult r = floppy::run_floppy({"A:BIG.001", "/j"}, scratch.make_dir("out"),
                                   std::string(20, 'k'), "../fa");
  EXPECT_EQ(r.exit_status, 255) << escaped(r.out) << r.err;
  EXPECT_EQ(r.err.find("does not match the recovery pieces' record"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(list_folder(scratch.file("out")), std::vector<std::string>{});
}

// A set of two groups (/p:32 on 250 pieces) whose list and second group's
// recovery pieces are gone: each group has pieces enough, and what is
// still needed is what gives the second group's geometry.
TEST(RecoveryDiskettes, StillNeededNamesWhatGivesAGroupsGeometry) {
  ScratchDir scratch;
  write_file(scratch.file("big.dat"), random_bytes(249500, 68));
  RunResult split = run_morvaxel(
      {"big.dat", "/d:c:", "/t:BIG", "/s:1000", "/p:32"}, scratch.path);
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out) << split.err;
  ASSERT_TRUE(shell_ok(
      "mkdir fa && mv BIG.* fa/ && cd fa && rm BIG.001 BIG.SUM && for i in "
      "$(seq 33 64); do rm BIG.R$i; done",
      scratch.path));
  RunResult r = floppy::run_floppy({"A:BIG.001", "/j"}, scratch.make_dir("out"),
                                   "kkkk", "../fa");
  EXPECT_EQ(r.exit_status, 255);
  const std::string line =
      "morvaxel: A:BIG.001: join: still needed: A:BIG.SUM, or one of "
      "A:BIG.R33 to A:BIG.R64\n";
  EXPECT_EQ(r.err, line + line +
                       "morvaxel: BIG.SUM: join: not on the diskettes given, "
                       "and of BIG.R33 to BIG.R64 none came usable to take "
                       "its place\n");
  EXPECT_EQ(list_folder(scratch.file("out")), std::vector<std::string>{});
}

}  // namespace
}  // namespace morvaxel::test_support
