// End-to-end: the volume labels of a /p set's diskettes.  The split records
// in each recovery piece the label every data piece's diskette carries
// (one /v: gave, or one it had); a diskette join that has read a recovery
// piece names, in its line of what is still needed, the labels of the data
// diskettes it still needs.  A set whose recovery pieces carry the geometry
// of version 1 (made before labels were recorded) still joins and repairs.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "set/recovery_format.h"
#include "support/floppy.h"

namespace morvaxel::test_support {
namespace {

constexpr const char* kStill = "morvaxel: A:BIG.001: join: still needed: ";
// The first line of a join whose first diskette is a recovery diskette.
constexpr const char* kNoListYet =
    "morvaxel: A:BIG.SUM: join: not on the diskettes so far; the recovery "
    "pieces' geometry checks the set\n";

// The images of disks/ as split (d001 to d003 the data diskettes, the
// recovery diskettes after them) copied into the order given, those left
// out missing.
void order_images(const ScratchDir& scratch, const std::string& order) {
  std::string steps = "rm -rf split && mkdir split && mv *.img split/";
  int place = 1;
  for (char at : order) {
    if (at == ' ') continue;
    steps += std::string(" && cp split/d00") + at + ".img d00" +
             std::to_string(place++) + ".img";
  }
  ASSERT_TRUE(shell_ok(steps, scratch.file("disks")));
}

// The label mlabel reads on `image`, or "" for none.
std::string label_on(const ScratchDir& scratch, const std::string& image) {
  ShellResult r = run_shell("mlabel -s -i " + image + " ::", scratch.path);
  const std::string said = "Volume label is ";
  const std::size_t at = r.out.find(said);
  if (at == std::string::npos) return "";
  std::string label = r.out.substr(at + said.size());
  while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) {
    label.pop_back();
  }
  return label;
}

// Rewrites the tail of the recovery piece in `bytes` as a split before
// labels were recorded wrote it: version 1, without the label records.
std::string as_version_1(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t tail = std::min(bytes.size(), kRecoveryTailMax);
  RecoveryGeometry g;
  const char* why = nullptr;
  EXPECT_TRUE(decode_recovery_tail(data + bytes.size() - tail, tail,
                                   bytes.size(), g, why))
      << why;
  std::uint64_t block_size = 0;
  for (int i = 0; i < 8; ++i) {
    block_size |= std::uint64_t{data[bytes.size() - 40 + i]} << (8 * i);
  }
  const std::size_t parity = bytes.size() - 48 - block_size;
  std::string block = bytes.substr(parity, block_size);
  std::size_t labels = 0;
  for (int j = 0; j < g.k; ++j) labels += 1 + g.pieces[j].label.size();
  block.resize(block.size() - labels);
  block[0] = 1;
  block[1] = 0;
  Sha256 hash;
  sha256_begin(hash);
  sha256_add(hash, block.data(), block.size());
  Sha256Hex digest;
  sha256_end(hash, digest);
  unsigned char raw[32];
  digest_bytes(digest, raw);
  std::string out = bytes.substr(0, parity) + block + "MVXRCV01";
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>((block.size() >> (8 * i)) & 0xFF));
  }
  return out.append(reinterpret_cast<const char*>(raw), 32);
}

// A source of three diskettes split with /p:2 and the label switches
// given onto disks/d###.img, the images shuffled and some missing: the
// stderr lines name the labels the diskettes still needed carry, and the
// join gives the source back.  The first prompt's diskette is a recovery
// diskette, so that every line comes after its geometry is read.
TEST(RecoveryLabels, StillNeededNamesTheDiskettesLabels) {
  struct Case {
    const char* what;
    std::vector<std::string> args;    // beyond the source and /p:2
    std::string before;               // shell steps in disks/ before the split
    std::vector<std::string> labels;  // on d001 to d003 after the split
    const char* order;                // the images as split, in turn
    std::string err;
  };
  // Blank diskettes made beforehand, three of them labelled with mlabel.
  const std::string blanks =
      "for n in 1 2 3 4 5; do mkfs.fat -C d00$n.img 1440 >/dev/null || exit "
      "1; done && mlabel -i d001.img ::ALPHA && mlabel -i d002.img ::SAME && "
      "mlabel -i d003.img ::SAME";
  const std::vector<Case> cases = {
      {"/v:+ labels each diskette after its piece",
       {"/v:+"},
       "",
       {"BIG_001", "BIG_002", "BIG_003"},
       "4 2 5",
       std::string(kStill) +
           "2 of A:BIG.001 (label BIG_001), A:BIG.002 (label BIG_002), "
           "A:BIG.003 (label BIG_003) and A:BIG.R02\n" +
           kStill + "1 of A:BIG.001 (label BIG_001), A:BIG.003 (label " +
           "BIG_003) and A:BIG.R02\n"},
      {"/v:BACKUP labels the first diskette only",
       {"/v:BACKUP"},
       "",
       {"BACKUP", "", ""},
       "4 2 5",
       std::string(kStill) +
           "2 of A:BIG.001 (label BACKUP), A:BIG.002 to A:BIG.003 and "
           "A:BIG.R02\n" +
           kStill + "1 of A:BIG.001 (label BACKUP), A:BIG.003 and " +
           "A:BIG.R02\n"},
      {"labels the diskettes had, left as they were",
       {},
       blanks,
       {"ALPHA", "SAME", "SAME"},
       "5 2 4",
       std::string(kStill) +
           "2 of A:BIG.001 (label ALPHA), A:BIG.002 to A:BIG.003 (each "
           "labelled SAME) and A:BIG.R01\n" +
           kStill + "1 of A:BIG.001 (label ALPHA), A:BIG.003 (label SAME) " +
           "and A:BIG.R01\n"},
      {"/v:- takes the labels the diskettes had away",
       {"/v:-"},
       blanks,
       {"", "", ""},
       "5 2 4",
       std::string(kStill) + "2 of A:BIG.001 to A:BIG.003 and A:BIG.R01\n" +
           kStill + "1 of A:BIG.001, A:BIG.003 and A:BIG.R01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    scratch.make_dir("disks");
    if (!c.before.empty()) {
      ASSERT_TRUE(shell_ok(c.before, scratch.file("disks")));
    }
    const std::string source = random_bytes(2900000, 71);
    write_file(scratch.file("big.dat"), source);
    std::vector<std::string> args = {"big.dat", "/p:2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult split = floppy::run_floppy(args, scratch.path,
                                         std::string(8, 'y'), "disks/d###.img");
    ASSERT_EQ(split.exit_status, 0) << escaped(split.out) << split.err;
    ASSERT_TRUE(file_exists(scratch.file("disks/d005.img")));
    for (int d = 1; d <= 3; ++d) {
      EXPECT_EQ(label_on(scratch, "disks/d00" + std::to_string(d) + ".img"),
                c.labels[d - 1])
          << d;
    }
    order_images(scratch, c.order);
    RunResult r =
        floppy::run_floppy({"A:BIG.001", "/j"}, scratch.make_dir("out"),
                           std::string(20, 'k'), "../disks/d###.img");
    ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
    EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == source);
    // The lines of what is still needed, then what each rebuilt piece was
    // rebuilt from.
    const std::size_t rebuilt =
        r.err.find("morvaxel: A:BIG.001: join: rebuilt");
    ASSERT_NE(rebuilt, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, rebuilt), kNoListYet + c.err);
  }
}

// Recovery pieces whose geometry is of version 1, on a folder set and on
// diskettes: the set joins and its lost pieces and list are rebuilt as
// before, and the lines of what is still needed name no labels.
TEST(RecoveryLabels, Version1RecoveryPiecesStillRepair) {
  ScratchDir scratch;
  const std::string source = random_bytes(2900000, 72);
  write_file(scratch.file("big.dat"), source);

  // A folder set: the list and two pieces lost.
  const std::string set = scratch.make_dir("set");
  write_file(set + "/big.dat", source);
  RunResult split =
      run_morvaxel({"big.dat", "/d:c:", "/t:BIG", "/s:1000000", "/p:2"}, set);
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out) << split.err;
  for (const char* name : {"BIG.R01", "BIG.R02"}) {
    const std::string path = set + "/" + name;
    const std::string v2 = read_file(path).value();
    const std::string v1 = as_version_1(v2);
    EXPECT_EQ(v1.size(), v2.size() - 3);  // one empty label record a piece
    write_file(path, v1);
  }
  ASSERT_TRUE(shell_ok("rm big.dat BIG.SUM BIG.001 BIG.003", set));
  RunResult folder =
      run_morvaxel({"../set/BIG.001", "/j"}, scratch.make_dir("out"));
  ASSERT_EQ(folder.exit_status, 0) << escaped(folder.out) << folder.err;
  EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == source);
  EXPECT_NE(folder.out.find("Rebuilt Set Piece: "), std::string::npos);

  // Diskettes labelled with /v:+, their recovery pieces made version 1:
  // the lines of what is still needed are those of a set without labels.
  scratch.make_dir("disks");
  split = floppy::run_floppy({"big.dat", "/p:2", "/v:+"}, scratch.path,
                             std::string(8, 'y'), "disks/d###.img");
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out) << split.err;
  for (const char* image : {"d004.img", "d005.img"}) {
    const std::string name =
        image == std::string("d004.img") ? "BIG.R01" : "BIG.R02";
    ASSERT_TRUE(shell_ok(
        std::string("mcopy -i ") + image + " ::" + name + " r && rm -f r.v1",
        scratch.file("disks")));
    write_file(scratch.file("disks/r.v1"),
               as_version_1(read_file(scratch.file("disks/r")).value()));
    ASSERT_TRUE(shell_ok(std::string("mcopy -o -i ") + image +
                             " r.v1 ::" + name + " && rm r r.v1",
                         scratch.file("disks")));
  }
  order_images(scratch, "4 2 5");
  RunResult r =
      floppy::run_floppy({"A:BIG.001", "/j"}, scratch.make_dir("out2"),
                         std::string(20, 'k'), "../disks/d###.img");
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_TRUE(read_file(scratch.file("out2/big.dat")) == source);
  const std::size_t rebuilt = r.err.find("morvaxel: A:BIG.001: join: rebuilt");
  ASSERT_NE(rebuilt, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(0, rebuilt),
            kNoListYet + std::string(kStill) +
                "2 of A:BIG.001 to A:BIG.003 and A:BIG.R02\n" + kStill +
                "1 of A:BIG.001, A:BIG.003 and A:BIG.R02\n");
}

}  // namespace
}  // namespace morvaxel::test_support
