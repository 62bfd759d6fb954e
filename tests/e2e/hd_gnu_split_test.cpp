// End-to-end against GNU split: a plain hard-disk run with /s:SIZE cuts the
// same pieces as "split -b SIZE -d -a 3", apart from the empty last piece
// that the splitter makes when the data ends exactly on a piece boundary
// (split makes no file for it, and none at all for empty data).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pieces.h"
#include "support/shell.h"

namespace morvaxel::test_support {
namespace {

struct GnuCase {
  std::uint64_t piece_size;
  std::size_t data_size;
};

TEST(HdGnuSplit, SamePiecesAsSplitBytes) {
  if (!tool_available("split")) GTEST_SKIP() << "GNU split is not installed";
  const GnuCase cases[] = {
      {50000, 120000}, {50000, 100000}, {1, 5},         {7, 0},
      {100, 99},       {100, 101},      {32768, 98304}, {32769, 100000},
      {65537, 200000}, {4096, 81920},   {333, 10000},   {200000, 150000},
  };
  std::uint64_t seed = 77;
  for (const GnuCase& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.piece_size) + ", data " +
                 std::to_string(c.data_size));
    ScratchDir scratch;
    std::string out_dir = scratch.make_dir("OUT");
    std::string ref_dir = scratch.make_dir("ref");
    std::string data =
        write_random_file(scratch.file("DATA.BIN"), c.data_size, seed++);

    RunResult r = run_morvaxel(
        {"../DATA.BIN", "/s:" + std::to_string(c.piece_size), "/d:c:"}, out_dir,
        {{"MORVAXEL_DRIVE_C", scratch.path}});
    ASSERT_EQ(r.exit_status, 0) << escaped(r.out);

    ShellResult split = run_shell("split -b " + std::to_string(c.piece_size) +
                                      " -d -a 3 ../DATA.BIN part",
                                  ref_dir);
    ASSERT_EQ(split.status, 0) << split.err;

    std::vector<std::string> ours = piece_files(out_dir);
    std::vector<std::string> theirs = list_folder(ref_dir);
    // The splitter's extra piece is there exactly when the data ends on a
    // boundary, and it is empty.
    bool on_boundary = c.data_size % c.piece_size == 0;
    ASSERT_EQ(ours.size(), theirs.size() + (on_boundary ? 1 : 0));
    if (on_boundary) {
      EXPECT_EQ(file_size(out_dir + "/" + ours.back()), 0u) << ours.back();
    }
    for (std::size_t i = 0; i < theirs.size(); ++i) {
      ShellResult same = run_shell("cmp " + shell_quote("OUT/" + ours[i]) +
                                       " " + shell_quote("ref/" + theirs[i]),
                                   scratch.path);
      EXPECT_EQ(same.status, 0)
          << ours[i] << " vs " << theirs[i] << ": " << same.out << same.err;
    }
  }
}

}  // namespace
}  // namespace morvaxel::test_support
