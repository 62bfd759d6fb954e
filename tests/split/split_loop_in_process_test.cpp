// The split loop run in the test's own process, through the boundaries of
// its pieces: sources that end just before, on and just after a piece's
// end and a read's end (32768 bytes), empty sources at either end and
// between others, and pieces that span several sources.  Each run is
// judged by its whole console text, the pieces' sizes and their bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/in_process/in_process.h"
#include "support/pieces.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

struct BoundaryCase {
  const char* name;
  std::vector<std::size_t> sources;  // sizes, in order
  std::uint32_t piece_size;          // /s:
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

// The pieces a set of `total` bytes is cut into: full pieces, then the rest,
// which is an empty piece when the bytes end on a piece's end (the set
// always has a last piece that is not full).
std::vector<std::size_t> expected_sizes(std::uint64_t total,
                                        std::uint32_t piece_size) {
  std::vector<std::size_t> sizes(total / piece_size, piece_size);
  sizes.push_back(total % piece_size);
  return sizes;
}

class SplitLoopBoundary : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(SplitLoopBoundary, PiecesEndWhereTheSizeSaysAndHoldTheSourcesInOrder) {
  const BoundaryCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> args;
  std::string all;
  for (std::size_t i = 0; i < c.sources.size(); ++i) {
    std::string name(1, static_cast<char>('a' + i));
    name += ".dat";
    all += write_random_file(scratch.file(name), c.sources[i], 40 + i);
    args.push_back(name);
  }
  const std::string size = std::to_string(c.piece_size);
  args.insert(args.end(), {"/d:c:", "/t:BIG", "/s:" + size});

  RunResult r = run_in_process(args, scratch.path);

  const std::vector<std::size_t> sizes =
      expected_sizes(all.size(), c.piece_size);
  const int count = static_cast<int>(sizes.size());
  ex::Summary summary = ex::hard_disk("C:\\", "BIG");
  summary.size = size;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(
      same_bytes(ex::hard_disk_run(summary, {}, all.size(),
                                   ex::piece_paths("C:\\", "BIG", count)),
                 r.out));
  EXPECT_EQ(r.err, "");
  std::vector<std::string> pieces = piece_files(scratch.path);
  ASSERT_EQ(pieces.size(), sizes.size());
  std::string joined;
  for (int i = 0; i < count; ++i) {
    std::string bytes = read_file(scratch.file(pieces[i])).value_or("");
    EXPECT_EQ(bytes.size(), sizes[i]) << pieces[i];
    joined += bytes;
  }
  EXPECT_TRUE(joined == all) << "the pieces do not hold the sources in order";
}

constexpr std::uint32_t kRead = 32768;  // the most one read of a source takes

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLoopBoundary,
    ::testing::Values(
        BoundaryCase{"EmptySource", {0}, 50000},
        BoundaryCase{"OneByte", {1}, 50000},
        BoundaryCase{"OneShortOfAPiece", {49999}, 50000},
        BoundaryCase{"OnAPiecesEnd", {50000}, 50000},
        BoundaryCase{"OnePastAPiece", {50001}, 50000},
        BoundaryCase{"PieceOfOneRead", {kRead - 1}, kRead},
        BoundaryCase{"PieceOfOneReadFilled", {kRead}, kRead},
        BoundaryCase{"PieceOfOneReadAndOneByte", {kRead + 1}, kRead},
        BoundaryCase{
            "PieceOneByteOverAReadFilledTwice", {2 * (kRead + 1)}, kRead + 1},
        BoundaryCase{"PieceOneByteUnderAReadOverThree",
                     {3 * (kRead - 1) + 2},
                     kRead - 1},
        BoundaryCase{"PieceOfThreeReadsAndMore", {3 * kRead + 5}, 100000},
        BoundaryCase{"OneBytePieces", {3}, 1},
        BoundaryCase{"SourceEndsOnAPiecesEnd", {50000, 30000}, 50000},
        BoundaryCase{"SourcesShareEachPiece", {40000, 30000, 29999}, 50000},
        BoundaryCase{"EmptySourceFirst", {0, 70000}, 50000},
        BoundaryCase{"EmptySourceBetween", {50000, 0, 50000}, 50000},
        BoundaryCase{"EmptySourceLast", {70000, 0}, 50000},
        BoundaryCase{"AllEmpty", {0, 0}, 50000},
        BoundaryCase{"FourSourcesInTwoBytePieces", {1, 1, 1, 1}, 2},
        BoundaryCase{
            "SourceLongerThanManyPieces", {5 * kRead + 7, 3}, kRead / 2 + 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvaxel::test_support
