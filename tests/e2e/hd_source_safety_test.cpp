// End-to-end: a piece is never made over one of the sources.  A source
// named like the first piece (BIG.001), or a later source that a piece name
// would hit, stops the run before the piece is created, and the source
// keeps every byte.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace morvaxel::test_support
