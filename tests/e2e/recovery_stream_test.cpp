// End-to-end: the hashes and the parity of a split with /m and /p are
// worked by threads beside the copy.  Whatever the threads' order, the
// list must be the one sha256sum makes of the pieces and sources, and each
// recovery piece's parity the one the code gives when the pieces are added
// one after the other on one thread.  The sets are large enough to pass
// through many buffers, with many pieces adding into the same bytes of the
// rows, and pieces small enough to put many marks into one buffer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "set/erasure.h"
#include "set/recovery_format.h"
#include "support/compare.h"
#include "support/expected_text.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/shell.h"

namespace morvaxel::test_support {
namespace {

struct StreamSource {
  std::string name;
  std::string bytes;
};

struct StreamCase {
  const char* label;
  std::vector<StreamSource> sources;
  std::vector<std::string> switches;
  std::vector<std::string> sets;  // the set names the run makes
  int n;                          // recovery pieces per group, 0 for none
};

std::string numbered(const std::string& base, int number) {
  char text[16];
  std::snprintf(text, sizeof text, ".%03d", number);
  return base + text;
}

std::string recovery_file(const std::string& base, int number) {
  BoundedText<5> extension;
  recovery_extension(number, extension);
  return base + std::string(extension.view());
}

// The parity rows of every group of the set `base` in `folder`, added up
// piece by piece on this thread.
std::vector<std::string> reference_parity(const std::string& folder,
                                          const std::string& base, int n) {
  std::vector<std::string> pieces;
  for (int p = 1;; ++p) {
    std::optional<std::string> bytes =
        read_file(folder + "/" + numbered(base, p));
    if (!bytes) break;
    pieces.push_back(*bytes);
  }
  ParityCoder coder;
  EXPECT_TRUE(begin_parity_coder(coder, n));
  const int width = group_width(n);
  std::vector<std::string> rows;
  for (std::size_t first = 0; first < pieces.size(); first += width) {
    std::size_t longest = 0;
    for (std::size_t j = first; j < pieces.size() && j < first + width; ++j) {
      longest = std::max(longest, pieces[j].size());
    }
    std::vector<std::vector<unsigned char>> group(
        n, std::vector<unsigned char>(longest, 0));
    for (std::size_t j = first; j < pieces.size() && j < first + width; ++j) {
      std::vector<unsigned char*> at;
      for (auto& row : group) at.push_back(row.data());
      add_to_parity(coder, static_cast<int>(j - first),
                    reinterpret_cast<const unsigned char*>(pieces[j].data()),
                    static_cast<std::uint32_t>(pieces[j].size()), at.data());
    }
    for (auto& row : group) rows.emplace_back(row.begin(), row.end());
  }
  return rows;
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.label; }

class StreamedSplit : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamedSplit, ListAndParityAreThoseWorkedInOrder) {
  const StreamCase& c = GetParam();
  ScratchDir scratch;
  const std::string set = scratch.make_dir("set");
  std::vector<std::string> args;
  std::string whole;
  for (const StreamSource& s : c.sources) {
    ASSERT_TRUE(write_file(set + "/" + s.name, s.bytes));
    args.push_back(s.name);
    whole += s.bytes;
  }
  args.push_back("/d:c:");
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  RunResult r = run_morvaxel(args, set);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_EQ(r.err, "");

  std::string joined;
  for (const std::string& base : c.sets) {
    for (int p = 1;; ++p) {
      std::optional<std::string> bytes =
          read_file(set + "/" + numbered(base, p));
      if (!bytes) break;
      joined += *bytes;
    }
    ShellResult check =
        run_shell("sha256sum -c --strict " + base + ".SUM", set);
    EXPECT_EQ(check.status, 0) << base << ": " << check.out << check.err;
    if (c.n == 0) continue;
    const std::vector<std::string> rows = reference_parity(set, base, c.n);
    ASSERT_FALSE(rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string name = recovery_file(base, static_cast<int>(i) + 1);
      const std::string bytes = read_file(set + "/" + name).value_or("");
      ASSERT_GE(bytes.size(), rows[i].size()) << name;
      EXPECT_TRUE(same_bytes(rows[i], bytes.substr(0, rows[i].size()))) << name;
    }
    EXPECT_FALSE(read_file(
        set + "/" + recovery_file(base, static_cast<int>(rows.size()) + 1)));
  }
  EXPECT_TRUE(same_bytes(whole, joined));
}

std::string text_lines(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += "line " + std::to_string(i * 7919 % 100003) + " of the text\r\n";
  }
  text.resize(size);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StreamedSplit,
    ::testing::Values(
        // 100 pieces in one group: every piece adds into the same bytes of
        // the five rows, through many buffers.
        StreamCase{"ManyPiecesOneGroup",
                   {{"big.dat", random_bytes(5000033, 21)}},
                   {"/t:BIG", "/s:50000", "/p:5"},
                   {"BIG"},
                   5},
        // Pieces of a few bytes: many marks in one buffer; two groups.
        StreamCase{"TinyPiecesTwoGroups",
                   {{"big.dat", random_bytes(230 * 700 + 11, 22)}},
                   {"/t:BIG", "/s:700", "/p:32"},
                   {"BIG"},
                   32},
        // Cut at line ends: pieces of many sizes, the last chunk of each
        // looked at.
        StreamCase{"LineEnds",
                   {{"big.txt", text_lines(3000000)}},
                   {"/t:BIG", "/b", "/s:65536", "/p:3"},
                   {"BIG"},
                   3},
        // Two sources in one set, a piece over both.
        StreamCase{"TwoSourcesOneSet",
                   {{"one.dat", random_bytes(1234567, 23)},
                    {"two.dat", random_bytes(765432, 24)}},
                   {"/t:BIG", "/s:300000", "/p:2"},
                   {"BIG"},
                   2},
        // A set for each source.
        StreamCase{"SetPerSource",
                   {{"alpha.dat", random_bytes(1500000, 25)},
                    {"beta.dat", random_bytes(900001, 26)}},
                   {"/n", "/s:100000", "/p:4"},
                   {"ALPHA", "BETA"},
                   4},
        // The list alone.
        StreamCase{"ListAlone",
                   {{"big.dat", random_bytes(4000000, 27)}},
                   {"/t:BIG", "/s:99999", "/m"},
                   {"BIG"},
                   0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace morvaxel::test_support
