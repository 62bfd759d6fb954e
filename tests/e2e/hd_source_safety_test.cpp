// End-to-end: a piece is never made over one of the sources.  A source
// named like the first piece (BIG.001), or a later source that a piece name
// would hit, stops the run before the piece is created, and the source
// keeps every byte.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/pieces.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

struct SafetyCase {
  const char* name;
  std::vector<std::string> files;  // made in the folder, 70000 bytes each
  std::vector<std::string> args;
  std::string stopped_at;  // the piece announced before the stop
};

class HdSourceSafety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(HdSourceSafety, StopsBeforeThePieceAndLeavesTheSource) {
  const SafetyCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> contents;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    contents.push_back(
        write_random_file(scratch.file(c.files[i]), 70000, 10 + i));
  }
  RunResult r = run_morvaxel(c.args, scratch.path);
  EXPECT_EQ(r.exit_status, 255);
  std::string tail =
      ex::creating_file(c.stopped_at) + ex::stopped(ex::kErrPieceIsSource);
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << escaped(r.out);
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    EXPECT_EQ(read_file(scratch.file(c.files[i])), contents[i]) << c.files[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HdSourceSafety,
    ::testing::Values(
        // The first piece of BIG.001 is BIG.001 itself.
        SafetyCase{
            "FirstPiece", {"BIG.001"}, {"BIG.001", "/d:c:"}, "C:\\BIG.001"},
        // Found without regard to case, as every source is.
        SafetyCase{
            "OtherCase", {"big.001"}, {"big.001", "/d:c:"}, "C:\\BIG.001"},
        // The second piece of A.DAT, named by /t:, is the second source.
        SafetyCase{"LaterSource",
                   {"A.DAT", "B.002"},
                   {"A.DAT", "B.002", "/d:c:", "/t:B"},
                   "C:\\B.002"}),
    [](const ::testing::TestParamInfo<SafetyCase>& info) {
      return std::string(info.param.name);
    });

// A source at the name of one of the set's recovery pieces (/p) is refused
// where one at its list's name is: before the set's first piece, not once
// every data piece of the set is written.
TEST(HdSourceSafety, SourceAtARecoveryPieceNameStopsBeforeTheSet) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // made in the folder, 70000 bytes each
    std::vector<std::string> args;
    std::string before_stop;        // standard output's text before the stop
    const char* refused;            // the name standard error gives
    std::vector<std::string> left;  // the folder after the run
  };
  const std::vector<Case> cases = {
      {"OtherCase",
       {"big.dat", "big.r01"},
       {"big.dat", "big.r01", "/d:c:", "/s:30000", "/p:1"},
       ex::total_bytes(140000),
       "big.r01",
       {"big.dat", "big.r01"}},
      // A second name of the source, as the second of two recovery pieces.
      {"HardLinkAsTheSecond",
       {"big.dat", "keep/x.bin"},
       {"big.dat", "keep/x.bin", "/d:c:", "/s:30000", "/p:2"},
       ex::total_bytes(140000),
       "BIG.R02",
       {"BIG.R02", "big.dat", "keep"}},
      // With /n, the second set is refused before its first piece.
      {"SecondSet",
       {"a.dat", "b.r01"},
       {"a.dat", "b.r01", "/d:c:", "/s:30000", "/p:1", "/n"},
       ex::creating_file("C:\\A.R01"),
       "b.r01",
       {"A.001", "A.002", "A.003", "A.R01", "A.SUM", "a.dat", "b.r01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      if (c.files[i].find('/') != std::string::npos) scratch.make_dir("keep");
      contents.push_back(
          write_random_file(scratch.file(c.files[i]), 70000, 20 + i));
    }
    if (std::string(c.refused) == "BIG.R02") {
      ASSERT_EQ(link(scratch.file("keep/x.bin").c_str(),
                     scratch.file("BIG.R02").c_str()),
                0);
    }
    RunResult r = run_morvaxel(c.args, scratch.path);
    EXPECT_EQ(r.exit_status, 255);
    const std::string tail = c.before_stop + ex::stopped(ex::kErrPieceIsSource);
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(escaped(r.out.substr(r.out.size() - tail.size())), escaped(tail));
    EXPECT_EQ(r.err, "morvaxel: " + scratch.file(c.refused) +
                         ": create: one of the sources, or the image or device "
                         "that holds one; a run never writes over a source\n");
    EXPECT_EQ(list_folder(scratch.path), c.left);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(read_file(scratch.file(c.files[i])), contents[i]) << c.files[i];
    }
  }
}

}  // namespace
}  // namespace morvaxel::test_support
