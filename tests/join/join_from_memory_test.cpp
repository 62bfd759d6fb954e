// The join reading its set from a memory drive (platform/memory), in the
// test's own process: the media fail where a test puts the fault, at a
// byte of one piece or of the list, which no scratch folder can be made to
// do.  Each run is judged by its whole console text, its line on standard
// error and what is left in the output folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory/memory_disk.h"
#include "support/in_process/in_process.h"
#include "support/pieces.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;
namespace memory = platform::memory;

// A set of two sources in pieces of 50000 bytes (50000, 50000, 30012) with
// its list, made by the split in a scratch folder and moved onto the one
// diskette of memory drive M:; joined to D:.
struct MemorySet {
  ScratchDir scratch;
  std::string out = scratch.make_dir("out");
  std::string big = random_bytes(130000, 21);
  std::string other = random_bytes(12, 22);
  memory::MemoryDrive drive;

  MemorySet() {
    std::string set = scratch.make_dir("set");
    write_file(set + "/big.dat", big);
    write_file(set + "/other.bin", other);
    RunResult split = run_in_process(
        {"big.dat", "other.bin", "/d:c:", "/t:BIG", "/s:50000", "/m"}, set);
    EXPECT_EQ(split.exit_status, 0) << escaped(split.out) << split.err;
    drive.diskettes.resize(1);
    for (const std::string& name : list_folder(set)) {
      if (name.rfind("BIG.", 0) != 0) continue;
      drive.diskettes[0].push_back(
          {name, read_file(set + "/" + name).value_or("")});
    }
    EXPECT_EQ(drive.diskettes[0].size(), 4u);
    memory::put_drive('M', &drive);
  }
  ~MemorySet() { memory::remove_drives(); }

  memory::MemoryFile& file(const std::string& name) {
    for (memory::MemoryFile& f : drive.diskettes[0]) {
      if (f.name == name) return f;
    }
    ADD_FAILURE() << name << " is not on the memory diskette";
    return drive.diskettes[0][0];
  }

  RunResult join(const std::string& first) {
    drive.in_drive = 0;
    return run_in_process({first, "/j", "/d:d:"}, scratch.path, "",
                          {{"MORVAXEL_DRIVE_D", out}});
  }
};

std::string header(const std::string& list) {
  return ex::banner() +
         "\r\n Joining set:\r\n   Set pieces:                      M:\\BIG"
         ".???\r\n   Checksum list:                   " +
         list + "\r\n   Rebuilt files go to:             D:\\\r\n";
}

std::string joining(int number) {
  return "\r\nJoining Set Piece: " +
         ex::piece_paths("M:\\", "BIG", number).back();
}

TEST(JoinFromMemory, ASetOnAMemoryDriveJoinsWhole) {
  MemorySet s;
  RunResult r = s.join("M:\\BIG.SUM");
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_TRUE(same_bytes(header("M:\\BIG.SUM") + joining(1) + joining(2) +
                             joining(3) + "\r\nRebuilt File: D:\\big.dat" +
                             "\r\nRebuilt File: D:\\other.bin" +
                             "\r\n\nSet Joining Completed\r\n",
                         r.out));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(s.out + "/big.dat") == s.big);
  EXPECT_TRUE(read_file(s.out + "/other.bin") == s.other);
}

// A read that fails stops the join with the read stop, naming the file it
// was reading, and no rebuilt file is left: at the first byte of a piece,
// in the middle of one, at the last byte of the set, and in the list.
// Without its list the join copies the one file it makes, and a failure
// there stops it the same way.
TEST(JoinFromMemory, AReadThatFailsStopsTheJoinAndLeavesNothing) {
  struct Case {
    const char* first;
    const char* file;          // where the fault is
    std::uint64_t fails_from;  // the byte
    std::string out;           // after the header
  } cases[] = {
      {"M:\\BIG.SUM", "BIG.002", 0, joining(1) + joining(2)},
      {"M:\\BIG.SUM", "BIG.002", 1234, joining(1) + joining(2)},
      {"M:\\BIG.SUM", "BIG.003", 30011, joining(1) + joining(2) + joining(3)},
      {"M:\\BIG.001", "BIG.002", 40000, joining(1) + joining(2)},
  };
  for (const Case& c : cases) {
    MemorySet s;
    s.file(c.file).fails_from = c.fails_from;
    const bool listed = std::string(c.first) == "M:\\BIG.SUM";
    const std::string list = listed ? "M:\\BIG.SUM" : "<NOT FOUND>";
    if (!listed) {
      std::erase_if(s.drive.diskettes[0], [](const memory::MemoryFile& f) {
        return f.name == "BIG.SUM";
      });
    }
    RunResult r = s.join(c.first);
    const std::string what =
        std::string(c.file) + " from byte " + std::to_string(c.fails_from);
    const std::string piece = std::string("M:\\") + c.file;
    EXPECT_EQ(r.exit_status, 255) << what;
    EXPECT_TRUE(same_bytes(header(list) + c.out +
                               "\r\nError reading set file " + piece +
                               " - stopped\r\n\n",
                           r.out))
        << what;
    EXPECT_EQ(r.err, "morvaxel: " + piece + ": join: " + piece +
                         " on MORVAXEL_DRIVE_M=memory drive M: read: "
                         "Input/output error\n")
        << what;
    EXPECT_EQ(list_folder(s.out), std::vector<std::string>{}) << what;
  }
}

TEST(JoinFromMemory, AListThatCannotBeReadStopsBeforeAnyPiece) {
  MemorySet s;
  s.file("BIG.SUM").fails_from = 10;
  RunResult r = s.join("M:\\BIG.SUM");
  EXPECT_EQ(r.exit_status, 255);
  // The list is read before the join's header is shown.
  EXPECT_TRUE(same_bytes(
      "\r\nError reading set file M:\\BIG.SUM - stopped\r\n\n", r.out));
  EXPECT_EQ(r.err.rfind("morvaxel: M:\\BIG.SUM: ", 0), 0u) << r.err;
  EXPECT_EQ(list_folder(s.out), std::vector<std::string>{});
}

// A piece past the listed ones is named and left out, never read: one
// whose every read would fail does not stop the join.
TEST(JoinFromMemory, APiecePastTheListIsNeverRead) {
  MemorySet s;
  s.drive.diskettes[0].push_back({"BIG.004", "never read", 0});
  RunResult r = s.join("M:\\BIG.SUM");
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_TRUE(read_file(s.out + "/big.dat") == s.big);
  EXPECT_NE(r.err.find("BIG.004"), std::string::npos) << r.err;
}

// A set on three memory diskettes in A:, its list on the last: joined
// from its first piece, the sources go into one file, cut apart once the
// list comes.  A piece whose read fails on the second diskette is asked
// for again, the diskettes after it taken as they come; when none gives it
// the join stops naming it, and leaves nothing.
TEST(JoinFromMemory, ADisketteSetIsCutApartOrStopsAtAFailedRead) {
  for (bool spoiled : {false, true}) {
    MemorySet s;
    memory::MemoryDrive a;
    a.diskettes.resize(3);
    for (const memory::MemoryFile& f : s.drive.diskettes[0]) {
      const std::size_t at = f.name == "BIG.SUM" ? 2 : f.name[6] - '1';
      a.diskettes[at].push_back(f);
    }
    if (spoiled) a.diskettes[1][0].fails_from = 100;
    memory::put_drive('A', &a);
    RunResult r = run_in_process({"A:BIG.001", "/j"}, s.out, "kkkk");
    std::string expected =
        ex::banner() +
        "\r\n Joining set:\r\n   Set pieces:                      A:BIG.???"
        "\r\n   Checksum list:                   <LOOKED FOR ON THE LAST "
        "DISKETTE>\r\n   Rebuilt files go to:             C:\\\r\n"
        "\r\nJoining Set Piece: A:BIG.001"
        "\r\n\nInsert diskette with A:BIG.002 in drive A:\r\n- strike any "
        "keyk\r\nJoining Set Piece: A:BIG.002";
    const std::string again =
        "\r\n\nInsert diskette with A:BIG.002 in drive A:\r\n- strike any "
        "keyk\r\nThe diskette in drive A: does not hold A:BIG.002";
    expected +=
        spoiled
            ? "\r\n\nInsert diskette with A:BIG.002 in drive A:\r\n- strike "
              "any keyk\r\nChecksum list found: A:BIG.SUM\r\nJoining Set "
              "Piece: A:BIG.003" +
                  again + again +
                  "\r\nError reading set file A:BIG.002 - stopped\r\n\n"
            : "\r\n\nInsert diskette with A:BIG.003 in drive A:\r\n- strike "
              "any keyk\r\nChecksum list found: A:BIG.SUM\r\nJoining Set "
              "Piece: A:BIG.003\r\nRebuilt File: C:\\big.dat\r\nRebuilt "
              "File: C:\\other.bin\r\n\nSet Joining Completed\r\n";
    EXPECT_EQ(r.exit_status, spoiled ? 255 : 0) << r.err;
    EXPECT_TRUE(same_bytes(expected, r.out)) << spoiled;
    if (spoiled) {
      EXPECT_EQ(list_folder(s.out), std::vector<std::string>{});
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read_file(s.out + "/big.dat") == s.big);
      EXPECT_TRUE(read_file(s.out + "/other.bin") == s.other);
    }
  }
}

}  // namespace
}  // namespace morvaxel::test_support
