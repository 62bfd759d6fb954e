// The recovery pieces' format both ways: the tail a split writes is the
// tail a join reads, a damaged or inconsistent tail is refused, the names
// run R01 .. R99, RA0 .., and the code is the one the format text gives.
#include "set/recovery_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "set/erasure.h"

namespace {

using namespace morvaxel;

Sha256Hex digest_of(const std::string& text) {
  Sha256 hash;
  sha256_begin(hash);
  sha256_add(hash, text.data(), text.size());
  Sha256Hex out;
  sha256_end(hash, out);
  return out;
}

// Group 1 of a set of 260 pieces with /p:3 (groups of 252): pieces 253 to
// 260, the last of them shorter.
RecoveryGeometry sample() {
  RecoveryGeometry g;
  g.n = 3;
  g.row = 2;
  g.group = 1;
  g.group_count = 2;
  g.piece_count = 260;
  g.first_piece = 253;
  g.k = 8;
  g.parity_length = 1000;
  g.list_digest = digest_of("list");
  g.parity_digest = digest_of("parity");
  g.base.assign("BIG");
  g.source_count = 2;
  g.sources[0] = {200000, digest_of("a"), {}};
  g.sources[0].name.assign("a.dat");
  g.sources[1] = {60000, digest_of("b"), {}};
  g.sources[1].name.assign("b.dat");
  for (int j = 0; j < g.k; ++j) {
    g.pieces[j] = {j == 7 ? 10u : 1000u, digest_of(std::to_string(j)), {}};
  }
  // Labels as diskettes carry them: none, short, 11 bytes, with blanks.
  g.pieces[1].label.assign("DISK2");
  g.pieces[2].label.assign("BIG_003");
  g.pieces[3].label.assign("ELEVEN CHRS");
  g.pieces[4].label.assign(" A B");
  return g;
}

// A tail around the geometry block `block`, as the format text gives it.
std::string tail_around(const std::string& block) {
  std::string tail = block + "MVXRCV01";
  for (int i = 0; i < 8; ++i) {
    tail.push_back(static_cast<char>((block.size() >> (8 * i)) & 0xFF));
  }
  unsigned char raw[32];
  digest_bytes(digest_of(block), raw);
  return tail.append(reinterpret_cast<const char*>(raw), 32);
}

// The tail of version 1 that a split before labels were recorded wrote for
// `g`: the block without its label records.
std::string version_1_tail(const RecoveryGeometry& g) {
  const std::string tail = encode_recovery_tail(g);
  std::string block = tail.substr(0, tail.size() - 48);
  std::size_t labels = 0;
  for (int j = 0; j < g.k; ++j) labels += 1 + g.pieces[j].label.size();
  block.resize(block.size() - labels);
  block[0] = 1;
  block[1] = 0;
  return tail_around(block);
}

bool decode(const std::string& tail, std::uint64_t file_size,
            RecoveryGeometry& g, std::string& why) {
  const char* reason = nullptr;
  bool ok =
      decode_recovery_tail(reinterpret_cast<const unsigned char*>(tail.data()),
                           tail.size(), file_size, g, reason);
  why = ok ? "" : reason;
  return ok;
}

TEST(RecoveryFormat, TailRoundTripsEveryField) {
  const RecoveryGeometry in = sample();
  const std::string tail = encode_recovery_tail(in);
  // The fixed fields, the base, two sources, eight pieces and their labels
  // (5 + 7 + 11 + 4 bytes), the trailer.
  EXPECT_EQ(tail.size(), 91u + 3 + 2 * (42 + 5) + 8 * 41 + 27 + 48);
  EXPECT_EQ(tail.substr(0, 2), std::string("\x02\x00", 2));
  EXPECT_EQ(tail.substr(tail.size() - 48, 8), "MVXRCV01");
  // The label records end the block: pieces 5 to 7 have none.
  EXPECT_EQ(tail.substr(tail.size() - 48 - 8, 8),
            std::string("\x04 A B\x00\x00\x00", 8));
  RecoveryGeometry out;
  std::string why;
  ASSERT_TRUE(decode(tail, 1000 + tail.size(), out, why)) << why;
  EXPECT_EQ(out.n, 3);
  EXPECT_EQ(out.row, 2);
  EXPECT_EQ(out.group, 1);
  EXPECT_EQ(out.group_count, 2);
  EXPECT_EQ(out.piece_count, 260);
  EXPECT_EQ(out.first_piece, 253);
  EXPECT_EQ(out.k, 8);
  EXPECT_EQ(out.parity_length, 1000u);
  EXPECT_STREQ(out.list_digest.digits, in.list_digest.digits);
  EXPECT_STREQ(out.parity_digest.digits, in.parity_digest.digits);
  EXPECT_EQ(out.base.view(), "BIG");
  ASSERT_EQ(out.source_count, 2);
  EXPECT_EQ(out.sources[1].name.view(), "b.dat");
  EXPECT_EQ(out.sources[1].size, 60000u);
  EXPECT_STREQ(out.sources[1].digest.digits, in.sources[1].digest.digits);
  EXPECT_EQ(out.pieces[7].size, 10u);
  EXPECT_STREQ(out.pieces[5].digest.digits, in.pieces[5].digest.digits);
  EXPECT_EQ(out.version, 2);
  for (int j = 0; j < in.k; ++j) {
    EXPECT_EQ(out.pieces[j].label.view(), in.pieces[j].label.view()) << j;
  }
}

// A tail of version 1 (no labels) is read as before: every field but the
// labels, which it does not have.
TEST(RecoveryFormat, Version1TailsAreReadWithoutLabels) {
  const RecoveryGeometry in = sample();
  const std::string tail = version_1_tail(in);
  EXPECT_EQ(tail.size(), 91u + 3 + 2 * (42 + 5) + 8 * 40 + 48);
  RecoveryGeometry out;
  out.pieces[2].label.assign("STALE");
  std::string why;
  ASSERT_TRUE(decode(tail, 1000 + tail.size(), out, why)) << why;
  EXPECT_EQ(out.version, 1);
  EXPECT_EQ(out.k, 8);
  EXPECT_EQ(out.sources[1].name.view(), "b.dat");
  EXPECT_STREQ(out.pieces[7].digest.digits, in.pieces[7].digest.digits);
  for (int j = 0; j < out.k; ++j) EXPECT_TRUE(out.pieces[j].label.empty());
}

// A tail written before its set's end (version 3): the group's fields as
// ever, the set's own left out; one that claims set fields, or a group
// that could be the set's last, is refused.
TEST(RecoveryFormat, EarlyTailsCarryTheGroupOnly) {
  // Group 0 of a set with /p:3 (252 pieces), written before piece 253.
  RecoveryGeometry in = sample();
  in.version = kEarlyGeometryVersion;
  in.group = 0;
  in.first_piece = 1;
  in.k = 252;
  in.group_count = 0;
  in.piece_count = 0;
  in.list_digest = {};
  in.source_count = 0;
  for (int j = 8; j < in.k; ++j) in.pieces[j] = {1000u, digest_of("p"), {}};
  const std::string tail = encode_recovery_tail(in);
  EXPECT_EQ(tail[0], 3);
  RecoveryGeometry out;
  std::string why;
  ASSERT_TRUE(decode(tail, 1000 + tail.size(), out, why)) << why;
  EXPECT_EQ(out.version, kEarlyGeometryVersion);
  EXPECT_EQ(out.k, 252);
  EXPECT_EQ(out.source_count, 0);
  EXPECT_EQ(out.piece_count, 0);
  EXPECT_EQ(out.base.view(), "BIG");
  EXPECT_STREQ(out.pieces[251].digest.digits, in.pieces[251].digest.digits);
  EXPECT_EQ(out.pieces[3].label.view(), "ELEVEN CHRS");

  struct Case {
    const char* what;
    void (*change)(RecoveryGeometry&);
    const char* reason;
  };
  const Case cases[] = {
      {"a count of pieces", [](RecoveryGeometry& g) { g.piece_count = 253; },
       "set fields in a geometry written before the set's end"},
      {"a list digest",
       [](RecoveryGeometry& g) { g.list_digest = digest_of("list"); },
       "set fields in a geometry written before the set's end"},
      {"a source",
       [](RecoveryGeometry& g) {
         g.source_count = 1;
         g.sources[0].name.assign("a.dat");
       },
       "set fields in a geometry written before the set's end"},
      {"a group not full", [](RecoveryGeometry& g) { g.k = 251; },
       "a group's count of pieces that the set does not make"},
      {"a group that ends at piece 999",
       [](RecoveryGeometry& g) {
         g.n = 30;  // groups of 225: group 3 ends at 900, group 4 past 999
         g.row = 0;
         g.group = 4;
         g.first_piece = 901;
         g.k = 225;
       },
       "a group out of the set"},
  };
  for (const Case& c : cases) {
    RecoveryGeometry g = in;
    c.change(g);
    const std::string bad = encode_recovery_tail(g);
    EXPECT_FALSE(decode(bad, 1000 + bad.size(), out, why)) << c.what;
    EXPECT_EQ(why, c.reason) << c.what;
  }
}

TEST(RecoveryFormat, LongestTailFitsTheDisketteReserve) {
  RecoveryGeometry g = sample();
  g.n = 1;
  g.row = 0;
  g.group = 0;
  g.group_count = 1;
  g.piece_count = 254;
  g.first_piece = 1;
  g.k = 254;
  g.source_count = 4;
  g.base.assign(std::string(255, 'B'));
  for (auto& s : g.sources) s.name.assign(std::string(255, 's'));
  for (int j = 0; j < g.k; ++j) {
    g.pieces[j] = {1000, digest_of("x"), {}};
    g.pieces[j].label.assign("LABEL_OF_11");
  }
  const std::string tail = encode_recovery_tail(g);
  EXPECT_EQ(tail.size(), kRecoveryTailMax);
  EXPECT_LE(tail.size(), kRecoveryDisketteReserve);
  RecoveryGeometry out;
  std::string why;
  EXPECT_TRUE(decode(tail, 1000 + tail.size(), out, why)) << why;
}

// A tail changed at one place: refused, never taken with other values.
TEST(RecoveryFormat, DamagedOrInconsistentTailsAreRefused) {
  const std::string good = encode_recovery_tail(sample());
  const std::size_t block = good.size() - 48;
  struct Case {
    const char* what;
    std::string tail;
    std::uint64_t file_size;
    const char* reason;
  };
  std::string flipped = good;
  flipped[100] ^= 1;  // a byte of the geometry
  std::string magic = good;
  magic[block] = 'X';
  std::string too_long = good;
  too_long[block + 8] = static_cast<char>(0xFF);
  std::vector<Case> cases = {
      {"one geometry byte changed", flipped, 1000 + good.size(),
       "its geometry does not match the trailer's SHA-256"},
      {"no trailer", magic, 1000 + good.size(),
       "no recovery trailer at its end"},
      {"a geometry longer than the tail", too_long, 1000 + good.size(),
       "a geometry longer than the piece's tail"},
      {"cut short", good.substr(20), 1000 + good.size(),
       "a geometry longer than the piece's tail"},
      {"a file one byte longer", good, 1001 + good.size(),
       "a piece whose length is not its parity's and its tail's"},
      {"a tail of a few bytes", good.substr(good.size() - 10), 10,
       "no recovery trailer at its end"},
  };
  // Fields that hash right but do not agree: written by a faulty writer.
  auto with = [](auto change) {
    RecoveryGeometry g = sample();
    change(g);
    return encode_recovery_tail(g);
  };
  cases.push_back({"a row out of its group",
                   with([](RecoveryGeometry& g) { g.row = 3; }),
                   1000 + good.size(), "a row out of its group"});
  cases.push_back({"a group count the pieces do not make",
                   with([](RecoveryGeometry& g) { g.group_count = 3; }),
                   1000 + good.size(),
                   "a count of groups that the pieces do not make"});
  cases.push_back({"a wrong first piece",
                   with([](RecoveryGeometry& g) { g.first_piece = 252; }),
                   1000 + good.size(),
                   "a group's first piece out of its place"});
  cases.push_back({"a parity length that is not the longest piece",
                   with([](RecoveryGeometry& g) { g.parity_length = 999; }),
                   999 + good.size(),
                   "a parity length other than the group's longest piece"});
  cases.push_back({"N of 33", with([](RecoveryGeometry& g) { g.n = 33; }),
                   1000 + good.size(),
                   "a count of recovery pieces out of 1 to 32"});
  cases.push_back(
      {"a source name with a separator",
       with([](RecoveryGeometry& g) { g.sources[0].name.assign("../x"); }),
       1000 + good.size(), "a geometry not in the form"});
  // Blocks that hash right but are not in the form: the last label record
  // (piece 7's, empty) changed.
  const std::string geometry = good.substr(0, block);
  auto last_label = [&](const std::string& record) {
    return tail_around(geometry.substr(0, block - 1) + record);
  };
  std::string version_4 = geometry;
  version_4[0] = 4;
  cases.push_back({"a label of 12 bytes",
                   last_label("\x0c"
                              "ABCDEFGHIJKL"),
                   1000 + good.size() + 12, "a geometry not in the form"});
  cases.push_back({"a label with a control byte",
                   last_label("\x02"
                              "A\n"),
                   1000 + good.size() + 2, "a geometry not in the form"});
  cases.push_back({"a label longer than the block",
                   last_label("\x05"
                              "AB"),
                   1000 + good.size() + 2, "a geometry not in the form"});
  cases.push_back({"a label record missing",
                   tail_around(geometry.substr(0, block - 1)),
                   999 + good.size(), "a geometry not in the form"});
  cases.push_back({"a version 4", tail_around(version_4), 1000 + good.size(),
                   "a geometry of another version"});
  for (const Case& c : cases) {
    RecoveryGeometry out;
    std::string why;
    EXPECT_FALSE(decode(c.tail, c.file_size, out, why)) << c.what;
    EXPECT_EQ(why, c.reason) << c.what;
  }
}

// A recovery piece's name is read back as its number, the base and the
// extension's letters in any case (a copy on a system that keeps the case
// of names may give them in lower case).
TEST(RecoveryFormat, RecoveryNamesReadBackToTheirNumbers) {
  struct Case {
    const char* name;
    int number;
  };
  const Case cases[] = {{"BIG.R01", 1},   {"big.R99", 99}, {"Big.RA1", 101},
                        {"BIG.RZ9", 359}, {"BIG.r01", 1},  {"big.ra1", 101},
                        {"BIG.R00", 0},   {"BIG.001", 0},  {"BIGX.R01", 0},
                        {"BIG.R1", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(recovery_number_of(c.name, "BIG"), c.number) << c.name;
  }
}

// The field as the format text defines it, bit by bit, to judge the
// library's tables by.
unsigned char field_multiply(unsigned char a, unsigned char b) {
  unsigned product = 0;
  unsigned x = a;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (1u << bit)) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return static_cast<unsigned char>(product);
}

unsigned char field_inverse(unsigned char a) {
  for (unsigned b = 1; b < 256; ++b) {
    if (field_multiply(a, static_cast<unsigned char>(b)) == 1) {
      return static_cast<unsigned char>(b);
    }
  }
  return 0;
}

// Pieces of differing lengths, and parity grown in uneven runs, give the
// parity of the formula: zeros past a shorter piece's end.
TEST(RecoveryCode, ParityIsTheFormatsFormula) {
  for (int n : {1, 3, 32}) {
    const int width = group_width(n);
    std::mt19937 random(static_cast<unsigned>(n));
    const std::vector<std::size_t> sizes = {100, 37, 100, 1, 64};
    std::vector<std::vector<unsigned char>> data;
    for (std::size_t size : sizes) {
      std::vector<unsigned char> piece(size);
      for (auto& b : piece) b = static_cast<unsigned char>(random());
      data.push_back(piece);
    }
    ParityCoder coder;
    ASSERT_TRUE(begin_parity_coder(coder, n));
    std::vector<std::vector<unsigned char>> parity(
        n, std::vector<unsigned char>(100, 0));
    for (std::size_t j = 0; j < data.size(); ++j) {
      for (std::size_t at = 0; at < data[j].size();) {
        std::size_t run = std::min<std::size_t>(data[j].size() - at, 7 + j);
        std::vector<unsigned char*> rows;
        for (auto& p : parity) rows.push_back(p.data() + at);
        add_to_parity(coder, static_cast<int>(j), data[j].data() + at,
                      static_cast<std::uint32_t>(run), rows.data());
        at += run;
      }
    }
    for (int r = 0; r < n; ++r) {
      for (std::size_t i = 0; i < 100; ++i) {
        unsigned char want = 0;
        for (std::size_t j = 0; j < data.size(); ++j) {
          if (i >= data[j].size()) continue;
          auto c = field_inverse(
              static_cast<unsigned char>((width + r) ^ static_cast<int>(j)));
          want ^= field_multiply(c, data[j][i]);
        }
        ASSERT_EQ(parity[r][i], want)
            << "n " << n << " row " << r << " at " << i;
      }
    }
  }
}

// Every pattern of losses up to N (data and recovery pieces alike) in a
// small group rebuilds the data; one more is refused.
TEST(RecoveryCode, AnyNLossesRebuildAndOneMoreIsRefused) {
  const int n = 3;
  const int k = 5;
  const std::uint32_t size = 300;
  std::mt19937 random(7);
  std::vector<std::vector<unsigned char>> data(
      k, std::vector<unsigned char>(size));
  for (auto& piece : data) {
    for (auto& b : piece) b = static_cast<unsigned char>(random());
  }
  ParityCoder coder;
  ASSERT_TRUE(begin_parity_coder(coder, n));
  std::vector<std::vector<unsigned char>> parity(
      n, std::vector<unsigned char>(size, 0));
  std::vector<unsigned char*> rows;
  for (auto& p : parity) rows.push_back(p.data());
  for (int j = 0; j < k; ++j) {
    add_to_parity(coder, j, data[j].data(), size, rows.data());
  }
  for (unsigned mask = 0; mask < (1u << (k + n)); ++mask) {
    bool data_lost[k] = {};
    bool parity_ok[n] = {};
    int losses = 0;
    for (int i = 0; i < k + n; ++i) {
      const bool lost = (mask >> i) & 1u;
      losses += lost ? 1 : 0;
      if (i < k) {
        data_lost[i] = lost;
      } else {
        parity_ok[i - k] = !lost;
      }
    }
    RebuildPlan plan;
    const bool planned = plan_rebuild(n, k, data_lost, parity_ok, plan);
    ASSERT_EQ(planned, losses <= n) << "mask " << mask;
    if (!planned) continue;
    std::vector<unsigned char*> survivors;
    for (int i = 0; i < k; ++i) {
      const int row = plan.rows[i];
      survivors.push_back(row < k ? data[row].data() : parity[row - k].data());
    }
    std::vector<std::vector<unsigned char>> out(
        plan.lost_count, std::vector<unsigned char>(size));
    std::vector<unsigned char*> outs;
    for (auto& o : out) outs.push_back(o.data());
    rebuild(plan, size, survivors.data(), outs.data());
    for (int e = 0; e < plan.lost_count; ++e) {
      ASSERT_EQ(out[e], data[plan.lost[e]]) << "mask " << mask;
    }
  }
}

}  // namespace
