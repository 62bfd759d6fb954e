// End-to-end, randomized: seeded sources of random sizes and random
// switches (/s:N, /b, /n, one to four sources).  Whatever the choice, the
// pieces of each set joined in number order must give back that set's
// sources, and the piece sizes must follow the cutting rules:
//
//  * without /b every piece but the last of a set is exactly the piece size,
//    and the last holds what is left (empty when nothing is);
//  * with /b no piece is larger than the piece size, and a piece that is
//    smaller (and not the last) was cut before the last line end of its
//    final read: the bytes given back begin with that line end (CR LF, CR
//    CR, a lone CR or a lone LF) and hold no later one.

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "support/pieces.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

constexpr std::uint64_t kBaseSeed = 0x5EED0001;
constexpr int kRuns = 40;
constexpr std::size_t kReadSize = 32768;

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

std::size_t last_line_end(const std::string& bytes) {
  for (std::size_t i = bytes.size(); i > 0; --i) {
    if (is_line_end(bytes[i - 1])) return i - 1;
  }
  return std::string::npos;
}

struct Choice {
  std::vector<std::string> names;
  std::vector<std::string> data;
  bool size_given = false;
  std::uint64_t piece_size = 50000;
  bool cut_at_line_ends = false;
  bool new_set = false;
};

std::string describe(const Choice& c) {
  std::string text = "piece size " + std::to_string(c.piece_size) +
                     (c.size_given ? " (/s:)" : " (default)") +
                     (c.cut_at_line_ends ? " /b" : "") +
                     (c.new_set ? " /n" : "") + ", sources";
  for (const std::string& d : c.data) {
    // Appended piece by piece: GCC 12 at -O3 sees a false overlap in
    // " " + std::to_string(...) (-Wrestrict).
    text += ' ';
    text += std::to_string(d.size());
  }
  return text;
}

Choice choose(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&rng](std::uint64_t low, std::uint64_t high) {
    return low + rng() % (high - low + 1);
  };
  Choice c;
  c.cut_at_line_ends = rng() % 2 == 0;
  c.new_set = rng() % 2 == 0;
  switch (rng() % 4) {
    case 0:
      break;  // the default 50000
    case 1: {
      const std::uint64_t sizes[] = {16384, 32767, 32768, 32769, 65536, 40000};
      c.piece_size = sizes[rng() % 6];
      c.size_given = true;
      break;
    }
    case 2:
      c.piece_size = pick(2, 400);
      c.size_given = true;
      break;
    default:
      c.piece_size = pick(401, 120000);
      c.size_given = true;
      break;
  }
  // No set may need more than 999 pieces: four sources of at most 200
  // pieces each.
  std::uint64_t max_size = std::min<std::uint64_t>(150000, 200 * c.piece_size);
  int count = static_cast<int>(pick(1, 4));
  std::size_t mean_line = 0;
  const std::size_t line_lengths[] = {0, 2, 10, 80, 3000, 40000};
  mean_line = line_lengths[rng() % 6];
  for (int i = 0; i < count; ++i) {
    std::uint64_t size = 0;
    switch (rng() % 5) {
      case 0:
        size = rng() % 3 == 0 ? 0 : pick(1, 100);
        break;
      case 1: {  // on or next to a piece boundary
        std::uint64_t k = pick(1, 3);
        size = std::min(max_size, k * c.piece_size) + pick(0, 2);
        size = size > 0 ? size - 1 : 0;
        break;
      }
      default:
        size = pick(0, max_size);
        break;
    }
    std::string name = "S";  // not "S" + std::to_string: as in describe()
    name += std::to_string(i + 1);
    c.names.push_back(name + ".DAT");
    std::uint64_t data_seed = seed * 16 + static_cast<std::uint64_t>(i);
    c.data.push_back(c.cut_at_line_ends
                         ? random_text(size, data_seed, mean_line)
                         : random_bytes(size, data_seed));
  }
  return c;
}

// The checks for one set; `stream` is the set's sources joined, `pieces`
// its piece contents in number order.  `single_source` tells that every
// piece began with a fresh read of 32768 bytes, so that the position of the
// final read of a full piece is known.
// How often the runs met the cases that matter, so that the choice of
// sizes can be seen to reach them.
struct Coverage {
  int cut_pieces = 0;
  int uncut_full_pieces_with_line_ends = 0;
  int empty_last_pieces = 0;
  int multi_source_sets = 0;
};

void check_set(const Choice& c, const std::string& stream,
               const std::vector<std::string>& pieces, bool single_source,
               Coverage& seen) {
  const std::size_t p_size = static_cast<std::size_t>(c.piece_size);
  ASSERT_FALSE(pieces.empty());
  std::size_t start = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    bool last = i + 1 == pieces.size();
    SCOPED_TRACE("piece " + std::to_string(i + 1) + " of " +
                 std::to_string(pieces.size()) + ", " +
                 std::to_string(piece.size()) + " bytes at " +
                 std::to_string(start));
    ASSERT_LE(piece.size(), p_size);
    if (last) {
      // A piece that reaches the piece size is always closed.
      EXPECT_LT(piece.size(), p_size);
      if (!c.cut_at_line_ends) {
        EXPECT_EQ(piece.size(), stream.size() % p_size);
      }
    } else {
      EXPECT_GT(piece.size(), 0u) << "only the last piece may be empty";
      if (!c.cut_at_line_ends) {
        EXPECT_EQ(piece.size(), p_size);
      }
    }
    // Where the final read of this piece began, when it is known.
    std::size_t final_read = p_size % kReadSize == 0
                                 ? std::string::npos
                                 : p_size - p_size % kReadSize;
    if (last && piece.empty()) ++seen.empty_last_pieces;
    if (c.cut_at_line_ends && !last && single_source &&
        final_read == std::string::npos) {
      // Every read of such a piece fits its room exactly, so none is the
      // marked last one and no piece is cut.
      EXPECT_EQ(piece.size(), p_size) << "a piece of whole reads was cut";
    }
    if (c.cut_at_line_ends && !last && piece.size() < p_size) {
      ++seen.cut_pieces;
      // Cut: the bytes up to the piece size were read and given back.
      ASSERT_LE(start + p_size, stream.size()) << "cut without a full read";
      std::string back =
          stream.substr(start + piece.size(), p_size - piece.size());
      std::size_t j = last_line_end(back);
      ASSERT_NE(j, std::string::npos) << "cut where the read had no line end";
      EXPECT_TRUE(is_line_end(back[0])) << "cut not at a line end";
      EXPECT_NE(j, back.size() - 1) << "a read ending in a line end is whole";
      EXPECT_TRUE(j == 0 || (j == 1 && back[0] == '\r'))
          << "a later line end was given back";
      if (single_source) {
        ASSERT_NE(final_read, std::string::npos);
        EXPECT_GE(piece.size(), final_read) << "cut before the final read";
        if (j == 0 && piece.size() > final_read) {
          EXPECT_NE(piece.back(), '\r') << "the CR before the line end stays";
        }
      }
    }
    if (c.cut_at_line_ends && !last && piece.size() == p_size &&
        single_source && final_read != std::string::npos) {
      // Not cut: the final read had no line end that a cut could use.
      std::string read = piece.substr(final_read);
      std::size_t j = last_line_end(read);
      if (j != std::string::npos) ++seen.uncut_full_pieces_with_line_ends;
      if (j != std::string::npos && j != read.size() - 1) {
        std::size_t cut = j > 0 && read[j - 1] == '\r' ? j - 1 : j;
        EXPECT_TRUE(cut == 0 && final_read == 0)
            << "a cut at " << final_read + cut << " was due";
      }
    }
    start += piece.size();
  }
  EXPECT_EQ(start, stream.size());
}

TEST(HdRandom, PiecesJoinToTheSourcesAndFollowTheCuttingRules) {
  Coverage seen;
  for (int run = 0; run < kRuns; ++run) {
    std::uint64_t seed = kBaseSeed + static_cast<std::uint64_t>(run);
    Choice c = choose(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + describe(c));
    ScratchDir scratch;
    const Sources sources = write_sources(scratch.path, c.names, c.data);
    const std::uint64_t total = sources.total;
    std::vector<std::string> args = sources.args;
    args.push_back("/d:c:");
    if (c.size_given) args.push_back("/s:" + std::to_string(c.piece_size));
    if (c.cut_at_line_ends) args.push_back("/b");
    if (c.new_set) args.push_back("/n");

    RunResult r = run_morvaxel(args, scratch.path);
    ASSERT_EQ(r.exit_status, 0) << escaped(r.out.substr(0, 2000));
    EXPECT_EQ(r.err, "");

    // The sets: one for all sources, or one per source with /n.
    std::vector<std::vector<std::size_t>> sets;
    if (c.new_set) {
      for (std::size_t i = 0; i < c.names.size(); ++i) sets.push_back({i});
    } else {
      sets.emplace_back();
      for (std::size_t i = 0; i < c.names.size(); ++i) sets[0].push_back(i);
    }
    std::vector<std::string> announced;
    std::vector<std::string> expected_files;
    for (const std::vector<std::size_t>& set : sets) {
      std::string base = "S" + std::to_string(set[0] + 1);
      std::string stream;
      for (std::size_t i : set) stream += c.data[i];
      std::vector<std::string> pieces;
      for (int n = 1;; ++n) {
        std::string name = file_names(ex::piece_paths("", base, n)).back();
        auto content = read_file(scratch.file(name));
        if (!content) break;
        pieces.push_back(*content);
        announced.push_back("C:\\" + name);
        expected_files.push_back(name);
      }
      SCOPED_TRACE("set " + base);
      if (set.size() > 1) ++seen.multi_source_sets;
      check_set(c, stream, pieces, set.size() == 1, seen);
      std::string all;
      for (const std::string& p : pieces) all += p;
      EXPECT_TRUE(all == stream) << "the pieces do not join to the sources";
    }
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(piece_files(scratch.path), expected_files);

    ex::Summary summary = ex::hard_disk("C:\\", "S1");
    summary.size = std::to_string(c.piece_size);
    summary.line_ends = c.cut_at_line_ends ? "YES" : "NO";
    summary.new_set = c.new_set ? "YES" : "NO";
    EXPECT_TRUE(
        same_bytes(ex::hard_disk_run(summary, {}, total, announced), r.out));
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_TRUE(read_file(scratch.file(c.names[i])) == c.data[i])
          << c.names[i] << " was changed";
    }
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(seen.cut_pieces, 5);
  EXPECT_GT(seen.uncut_full_pieces_with_line_ends, 0);
  EXPECT_GT(seen.empty_last_pieces, 2);
  EXPECT_GT(seen.multi_source_sets, 5);
  std::cout << "cut pieces " << seen.cut_pieces << ", whole full pieces "
            << seen.uncut_full_pieces_with_line_ends << ", empty last pieces "
            << seen.empty_last_pieces << ", sets of several sources "
            << seen.multi_source_sets << "\n";
}

}  // namespace
}  // namespace morvaxel::test_support
