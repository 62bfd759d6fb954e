// End-to-end: a split without /m onto a series of diskettes, the second of
// which holds BIG.SUM, the list of an earlier set of that name (put there
// by mtools).  Standard error names it once, after the erase question, and
// not at all when that diskette is erased; standard output is byte for byte
// that of the same run with a list of another name in its place.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

struct ListCase {
  const char* what;
  std::vector<std::string> switches;
  std::string input;  // a key for each prompt, and the erase answer
  bool named;         // the line comes, and the list stays
};

// A run onto three fresh diskettes, the second holding `list_name`; its
// result, and the second diskette's files after it.
RunResult split_beside(const ListCase& c, const std::string& list_name,
                       std::vector<std::string>* second_tree,
                       std::string* data) {
  ScratchDir scratch;
  std::vector<std::string> images = series(scratch.file("disks"), 3);
  for (const std::string& image : images) EXPECT_TRUE(make_image(image));
  EXPECT_TRUE(write_file(scratch.file("list"), "an earlier set's list\r\n"));
  EXPECT_TRUE(shell_ok(
      "mcopy" + mtools_image(images[1]) + "list ::" + list_name, scratch.path));
  *data = write_random_file(scratch.file("BIG.DAT"), 2 * kBlankFree + 5000, 71);
  std::vector<std::string> args = {"BIG.DAT"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  RunResult r = run_floppy(args, scratch.path, c.input, "disks/disk###.img");
  *second_tree = image_tree(images[1]);
  expect_pieces_give_back(images, *data, true);
  return r;
}

TEST(FloppyEarlierList, ASplitWithoutListsNamesAnEarlierListOnADiskette) {
  const std::string line =
      "morvaxel: A:\\BIG.SUM: split: the checksum list of an earlier set of "
      "this name stands on the diskette that takes this set's piece BIG.002; "
      "a join would check the pieces by it and stop: remove it, or split "
      "with /m\n";
  const ListCase cases[] = {
      {"kept without /c", {}, "xxx", true},
      {"kept with /c answered N", {"/c"}, "xxNx", true},
      {"erased with /c answered Y", {"/c"}, "xxYx", false},
  };
  for (const ListCase& c : cases) {
    std::vector<std::string> tree;
    std::string data;
    RunResult r = split_beside(c, "BIG.SUM", &tree, &data);
    EXPECT_EQ(r.exit_status, 0) << c.what << escaped(r.out);
    EXPECT_EQ(r.err, c.named ? line : "") << c.what;
    EXPECT_EQ(std::find(tree.begin(), tree.end(), "::/BIG.SUM") != tree.end(),
              c.named)
        << c.what;
    EXPECT_NE(r.out.find(kErasing) != std::string::npos, c.named) << c.what;

    // A list of another name is no set's of this name: nothing is said,
    // and standard output is the same bytes.
    std::vector<std::string> other_tree;
    RunResult other = split_beside(c, "OTHER.SUM", &other_tree, &data);
    EXPECT_EQ(other.exit_status, 0) << c.what;
    EXPECT_EQ(other.err, "") << c.what;
    EXPECT_TRUE(same_bytes(other.out, r.out)) << c.what;
  }
}

// With /m the run writes its own list over the earlier one: nothing to say.
TEST(FloppyEarlierList, ASplitWithListsSaysNothingOfTheEarlierOne) {
  std::vector<std::string> tree;
  std::string data;
  RunResult r =
      split_beside({"with /m", {"/m"}, "xxxx", true}, "BIG.SUM", &tree, &data);
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
  EXPECT_EQ(r.err.find("earlier set"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace morvaxel::test_support::floppy
