// End-to-end: splitting onto diskettes.  Every piece fills one diskette of a
// numbered series of 1.44 MB images, some made by mkfs.fat beforehand, the
// others formatted by the program as the series reaches them.  The progress
// prompts, the capacity and reserve lines, the pieces on each image (read
// back by mtools) and fsck.fat judge each run; then the stops at the
// progress prompt, drives that cannot be measured, and a source on the
// target drive.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

constexpr const char* kSeries = "disks/disk###.img";

// One diskette of a run, in the order the run asks for them.
struct Disk {
  // -1: the image is not there before the run, so the program formats it;
  // otherwise it is made by mkfs.fat and filled to leave this many bytes.
  long long leave_free;
  // The progress prompt before it.
  int number;
  std::string file_percent;
  std::string source;
  std::string all_percent;
  // The capacity line, and the reserve line when not -1.
  std::uint64_t capacity;
  long long after_reserve;
  // The pieces it receives: names and sizes.
  std::vector<std::pair<std::string, std::size_t>> pieces;
};

struct SplitCase {
  const char* title;
  std::vector<std::pair<std::string, std::size_t>> sources;
  std::vector<std::string> switches;
  ex::Summary summary;
  std::vector<Disk> disks;
  bool sources_on_b = false;  // the sources lie on the image of B:
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.title; }

ex::Summary with(ex::Summary s, const std::string& reserve,
                 const std::string& new_set = "NO") {
  s.reserve = reserve;
  s.new_set = new_set;
  return s;
}

class FloppySplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FloppySplit, EachDisketteTakesOnePieceAndTheyJoinToTheSources) {
  const SplitCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> images =
      series(scratch.file("disks"), static_cast<int>(c.disks.size()));
  for (std::size_t i = 0; i < c.disks.size(); ++i) {
    if (c.disks[i].leave_free < 0) continue;
    ASSERT_TRUE(make_image(images[i]));
    if (static_cast<std::uint64_t>(c.disks[i].leave_free) != kBlankFree) {
      ASSERT_TRUE(fill_image(images[i], c.disks[i].leave_free));
    }
  }

  std::string drive_b;
  std::string b_before;
  std::vector<std::string> args;
  std::string all_data;
  std::vector<std::string> data;
  std::uint64_t total = 0;
  if (c.sources_on_b) {
    drive_b = scratch.file("b.img");
    ASSERT_TRUE(make_image(drive_b));
  }
  for (std::size_t i = 0; i < c.sources.size(); ++i) {
    const auto& [name, size] = c.sources[i];
    data.push_back(write_random_file(scratch.file(name), size, 40 + i));
    all_data += data.back();
    total += size;
    if (c.sources_on_b) {
      ASSERT_TRUE(shell_ok("mcopy" + mtools_image(drive_b) + name +
                               " ::" + name + " && rm " + name,
                           scratch.path));
      args.push_back("B:\\" + name);
    } else {
      args.push_back(name);
    }
  }
  if (c.sources_on_b) b_before = read_file(drive_b).value_or("");
  for (const std::string& s : c.switches) args.push_back(s);

  std::string keys(c.disks.size(), 'x');
  RunResult r = run_floppy(args, scratch.path, keys, kSeries, drive_b);

  std::string expected = ex::summary(c.summary) + ex::total_bytes(total);
  for (const Disk& d : c.disks) {
    expected += ex::progress_prompt(d.number, d.file_percent, d.source,
                                    d.all_percent, "A:") +
                "x" + capacity(d.capacity);
    if (d.after_reserve >= 0) expected += after_reserve(d.after_reserve);
  }
  expected += ex::kCompleted;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err, "");

  for (std::size_t i = 0; i < c.disks.size(); ++i) {
    const Disk& d = c.disks[i];
    ASSERT_TRUE(file_exists(images[i])) << images[i];
    std::vector<std::string> names;
    for (const auto& [name, size] : d.pieces) {
      names.push_back(name);
      EXPECT_EQ(image_file(images[i], name).value_or("?").size(), size)
          << name << " on " << images[i];
    }
    EXPECT_EQ(image_pieces(images[i]), names) << images[i];
    if (d.leave_free >= 0 &&
        static_cast<std::uint64_t>(d.leave_free) != kBlankFree) {
      EXPECT_TRUE(image_file(images[i], "FILLER.BIN").has_value());
    }
  }
  // The run asked for no further diskette.
  EXPECT_FALSE(file_exists(
      series(scratch.file("disks"), static_cast<int>(c.disks.size()) + 1)
          .back()));
  expect_pieces_give_back(images, all_data, true);

  // The sources are only read.
  if (c.sources_on_b) {
    EXPECT_TRUE(read_file(drive_b) == b_before) << "B: changed";
  } else {
    for (std::size_t i = 0; i < c.sources.size(); ++i) {
      EXPECT_TRUE(read_file(scratch.file(c.sources[i].first)) == data[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppySplit,
    ::testing::Values(
        // Three blank diskettes, all formatted by the program.
        SplitCase{.title = "FourMillionBytesOntoThreeBlankDiskettes",
                  .sources = {{"BIG.DAT", 4000000}},
                  .switches = {},
                  .summary = floppy_summary("BIG"),
                  .disks = {{.leave_free = -1,
                             .number = 1,
                             .file_percent = "0.00",
                             .source = "BIG.DAT",
                             .all_percent = "",
                             .capacity = kBlankFree,
                             .after_reserve = -1,
                             .pieces = {{"BIG.001", 1457664}}},
                            {.leave_free = -1,
                             .number = 2,
                             .file_percent = "36.44",
                             .source = "BIG.DAT",
                             .all_percent = "",
                             .capacity = kBlankFree,
                             .after_reserve = -1,
                             .pieces = {{"BIG.002", 1457664}}},
                            {.leave_free = -1,
                             .number = 3,
                             .file_percent = "72.88",
                             .source = "BIG.DAT",
                             .all_percent = "",
                             .capacity = kBlankFree,
                             .after_reserve = -1,
                             .pieces = {{"BIG.003", 1084672}}}}},
        // The reserve stays free on every diskette, in whole clusters (two
        // of 512 bytes for 1000); made by mkfs.fat.
        SplitCase{.title = "Reserve1000LeftFreeOnEachDiskette",
                  .sources = {{"BIG.DAT", 4000000}},
                  .switches = {"/r:1000"},
                  .summary = with(floppy_summary("BIG"), "1000"),
                  .disks = {{.leave_free = kBlankFree,
                             .number = 1,
                             .file_percent = "0.00",
                             .source = "BIG.DAT",
                             .all_percent = "",
                             .capacity = kBlankFree,
                             .after_reserve = 1456640,
                             .pieces = {{"BIG.001", 1456640}}},
                            {.leave_free = kBlankFree,
                             .number = 2,
                             .file_percent = "36.42",
                             .source = "BIG.DAT",
                             .all_percent = "",
                             .capacity = kBlankFree,
                             .after_reserve = 1456640,
                             .pieces = {{"BIG.002", 1456640}}},
                            {.leave_free = kBlankFree,
                             .number = 3,
                             .file_percent = "72.83",
                             .source = "BIG.DAT",
                             .all_percent = "",
                             .capacity = kBlankFree,
                             .after_reserve = 1456640,
                             .pieces = {{"BIG.003", 1086720}}}}},
        // A reserve larger than the room: an empty piece, then the next
        // diskette.  (Free space comes in 512-byte clusters: 3072 bytes.)
        SplitCase{.title = "ReserveAboveTheRoomGivesAnEmptyPiece",
                  .sources = {{"BIG.DAT", 10000}},
                  .switches = {"/r:5000"},
                  .summary = with(floppy_summary("BIG"), "5000"),
                  .disks = {{.leave_free = 3072,
                             .number = 1,
                             .file_percent = "0.00",
                             .source = "BIG.DAT",
                             .all_percent = "",
                             .capacity = 3072,
                             .after_reserve = 0,
                             .pieces = {{"BIG.001", 0}}},
                            {.leave_free = -1,
                             .number = 2,
                             .file_percent = "0.00",
                             .source = "BIG.DAT",
                             .all_percent = "",
                             .capacity = kBlankFree,
                             .after_reserve = 1452544,
                             .pieces = {{"BIG.002", 10000}}}}},
        // Exactly the minimum write free: no question, the room is used.
        SplitCase{.title = "Exactly2048FreeIsWrittenWithoutAQuestion",
                  .sources = {{"BIG.DAT", 10000}},
                  .switches = {},
                  .summary = floppy_summary("BIG"),
                  .disks = {{.leave_free = 2048,
                             .number = 1,
                             .file_percent = "0.00",
                             .source = "BIG.DAT",
                             .all_percent = "",
                             .capacity = 2048,
                             .after_reserve = -1,
                             .pieces = {{"BIG.001", 2048}}},
                            {.leave_free = -1,
                             .number = 2,
                             .file_percent = "20.48",
                             .source = "BIG.DAT",
                             .all_percent = "",
                             .capacity = kBlankFree,
                             .after_reserve = -1,
                             .pieces = {{"BIG.002", 7952}}}}},
        // /n: a set of its own per source, each from a new diskette and
        // numbered from 1 again.
        SplitCase{.title = "NewSetForEachSource",
                  .sources = {{"A.DAT", 10000}, {"B.DAT", 5000}},
                  .switches = {"/n"},
                  .summary = with(floppy_summary("A"), "0", "YES"),
                  .disks = {{.leave_free = -1,
                             .number = 1,
                             .file_percent = "0.00",
                             .source = "A.DAT",
                             .all_percent = "0.00",
                             .capacity = kBlankFree,
                             .after_reserve = -1,
                             .pieces = {{"A.001", 10000}}},
                            {.leave_free = -1,
                             .number = 1,
                             .file_percent = "0.00",
                             .source = "B.DAT",
                             .all_percent = "66.67",
                             .capacity = kBlankFree,
                             .after_reserve = -1,
                             .pieces = {{"B.001", 5000}}}}},
        // Without /n the second source runs on in the same piece...
        SplitCase{.title = "SourcesShareAPieceWhenThereIsRoom",
                  .sources = {{"A.DAT", 10000}, {"B.DAT", 5000}},
                  .switches = {},
                  .summary = floppy_summary("A"),
                  .disks = {{.leave_free = -1,
                             .number = 1,
                             .file_percent = "0.00",
                             .source = "A.DAT",
                             .all_percent = "0.00",
                             .capacity = kBlankFree,
                             .after_reserve = -1,
                             .pieces = {{"A.001", 15000}}}}},
        // ...but a source that ends on a diskette whose room was below one
        // chunk closes that piece: the next source starts on a new
        // diskette, and the rest of the room stays free.
        SplitCase{.title = "FirstSourceEndingInSmallRoomSendsTheNextOnward",
                  .sources = {{"A.DAT", 10000}, {"B.DAT", 5000}},
                  .switches = {},
                  .summary = floppy_summary("A"),
                  .disks = {{.leave_free = 20480,
                             .number = 1,
                             .file_percent = "0.00",
                             .source = "A.DAT",
                             .all_percent = "0.00",
                             .capacity = 20480,
                             .after_reserve = -1,
                             .pieces = {{"A.001", 10000}}},
                            {.leave_free = -1,
                             .number = 2,
                             .file_percent = "100.00",
                             .source = "A.DAT",
                             .all_percent = "66.67",
                             .capacity = kBlankFree,
                             .after_reserve = -1,
                             .pieces = {{"A.002", 5000}}}}},
        // The source in the root of the other floppy drive.
        SplitCase{.title = "SourceOnDriveB",
                  .sources = {{"BIG.DAT", 100000}},
                  .switches = {},
                  .summary = floppy_summary("BIG"),
                  .disks = {{.leave_free = -1,
                             .number = 1,
                             .file_percent = "0.00",
                             .source = "B:\\BIG.DAT",
                             .all_percent = "",
                             .capacity = kBlankFree,
                             .after_reserve = -1,
                             .pieces = {{"BIG.001", 100000}}}},
                  .sources_on_b = true}));

// Where in a diskette's run of reads the first source ends decides whether
// the next source goes on on the same diskette.  99328 bytes free make three
// whole reads of 32768 and a limited one of 1024: a source that ends in a
// whole read leaves the piece open; one that ends in the limited read, even
// with a read of nothing right after the whole ones, closes it.  A.DAT of
// `a_size` bytes and B.DAT of 5000 bytes; the second diskette is blank.
SplitCase first_ends_near_the_room(const char* title, std::size_t a_size,
                                   std::size_t first_piece,
                                   const char* second_prompt_file,
                                   const char* second_prompt_source,
                                   const char* second_prompt_all) {
  return SplitCase{
      .title = title,
      .sources = {{"A.DAT", a_size}, {"B.DAT", 5000}},
      .switches = {},
      .summary = floppy_summary("A"),
      .disks = {{.leave_free = 99328,
                 .number = 1,
                 .file_percent = "0.00",
                 .source = "A.DAT",
                 .all_percent = "0.00",
                 .capacity = 99328,
                 .after_reserve = -1,
                 .pieces = {{"A.001", first_piece}}},
                {.leave_free = -1,
                 .number = 2,
                 .file_percent = second_prompt_file,
                 .source = second_prompt_source,
                 .all_percent = second_prompt_all,
                 .capacity = kBlankFree,
                 .after_reserve = -1,
                 .pieces = {{"A.002", a_size + 5000 - first_piece}}}}};
}

INSTANTIATE_TEST_SUITE_P(
    runs, FloppySplit,
    ::testing::Values(
        first_ends_near_the_room("SourceEndsInTheLastWholeRead", 98303, 99328,
                                 "20.50", "B.DAT", "96.15"),
        first_ends_near_the_room("SourceEndsWhereTheLimitedReadBegins", 98304,
                                 98304, "100.00", "A.DAT", "95.16"),
        first_ends_near_the_room("SourceEndsInTheLimitedRead", 98305, 98305,
                                 "100.00", "A.DAT", "95.16")));

// A piece name that FAT cannot hold: the diskette is measured, then
// creating the piece fails.
struct BadNameCase {
  const char* title;
  std::vector<std::string> args;
  std::string base;    // the piece base the summary shows
  std::string source;  // as the progress prompt names it
};

void PrintTo(const BadNameCase& c, std::ostream* os) { *os << c.title; }

class FloppyBadName : public ::testing::TestWithParam<BadNameCase> {};

TEST_P(FloppyBadName, CreatingThePieceFailsWithWriteError) {
  const BadNameCase& c = GetParam();
  ScratchDir scratch;
  std::string image_b = scratch.file("b.img");
  ASSERT_TRUE(make_image(image_b));
  write_random_file(scratch.file("BIG.DAT"), 10000, 8);
  ASSERT_TRUE(shell_ok("mcopy" + mtools_image(image_b) + "BIG.DAT ::BIG.DAT",
                       scratch.path));
  RunResult r = run_floppy(c.args, scratch.path, "xxx", kSeries, image_b);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(
      same_bytes(ex::summary(floppy_summary(c.base)) + ex::total_bytes(10000) +
                     ex::progress_prompt(1, "0.00", c.source, "", "A:") + "x" +
                     capacity(kBlankFree) + ex::stopped(ex::kErrWrite),
                 r.out));
  std::vector<std::string> images = series(scratch.file("disks"), 1);
  EXPECT_TRUE(image_tree(images[0]).empty());
  EXPECT_TRUE(fsck_clean(images[0]));
}

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppyBadName,
    ::testing::Values(
        // Long names hold much, but no "<".
        BadNameCase{
            "SignNoLongNameHolds", {"BIG.DAT", "/t:A<B"}, "A<B", "BIG.DAT"},
        // A drive without a backslash stays in the base name: "B:BIG.001".
        BadNameCase{
            "DriveSignInsideTheName", {"B:BIG.DAT"}, "B:BIG", "B:BIG.DAT"}));

// A stop at the progress prompt, before the first or the second diskette:
// what was written stays and is a clean start of the source.
struct PromptStop {
  const char* title;
  std::string input;  // the keys before the stop; then Esc or nothing
  int diskettes_done;
};

void PrintTo(const PromptStop& c, std::ostream* os) { *os << c.title; }

class FloppyPromptStop : public ::testing::TestWithParam<PromptStop> {};

TEST_P(FloppyPromptStop, StopsAsTerminatedByUser) {
  const PromptStop& c = GetParam();
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("BIG.DAT"), 2000000, 5);
  RunResult r = run_floppy({"BIG.DAT"}, scratch.path, c.input, kSeries);

  std::string expected =
      ex::summary(floppy_summary("BIG")) + ex::total_bytes(2000000);
  for (int i = 0; i < c.diskettes_done; ++i) {
    expected += ex::progress_prompt(i + 1, i == 0 ? "0.00" : "72.88", "BIG.DAT",
                                    "", "A:") +
                "x" + capacity(kBlankFree);
  }
  expected += ex::progress_prompt(c.diskettes_done + 1,
                                  c.diskettes_done == 0 ? "0.00" : "72.88",
                                  "BIG.DAT", "", "A:");
  expected += ex::stopped(ex::kErrUserAbort);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(expected, r.out));

  // The diskette asked for is never looked at, so it is never made.
  std::vector<std::string> images =
      series(scratch.file("disks"), c.diskettes_done + 1);
  EXPECT_FALSE(file_exists(images.back()));
  for (int i = 0; i < c.diskettes_done; ++i) {
    EXPECT_EQ(image_pieces(images[i]),
              std::vector<std::string>{"BIG.00" + std::to_string(i + 1)});
  }
  expect_pieces_give_back(images, data, false);
  EXPECT_EQ(pieces_of(images).size(), kBlankFree * c.diskettes_done);
}

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppyPromptStop,
    ::testing::Values(PromptStop{"EndOfInputAtFirstPrompt", "", 0},
                      PromptStop{"EscAtFirstPrompt", "\x1b", 0},
                      PromptStop{"EndOfInputAtSecondPrompt", "x", 1},
                      PromptStop{"EscAtSecondPrompt", "x\x1b", 1}));

// The first measurement of the diskette fails: the run stops with the
// clear error even without /c, and leaves the drive as it was.
enum class BadDrive {
  kMissingImage,
  kZeroed,
  kTruncated,
  kNoClusterSize,
  kDefaultDrive
};

struct BadDriveCase {
  const char* title;
  BadDrive kind;
  std::vector<std::string> switches;
};

void PrintTo(const BadDriveCase& c, std::ostream* os) { *os << c.title; }

class FloppyBadDrive : public ::testing::TestWithParam<BadDriveCase> {};

TEST_P(FloppyBadDrive, FirstCapacityQueryFailsWithCantClear) {
  const BadDriveCase& c = GetParam();
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 10000, 6);
  std::string image = scratch.file("a.img");
  std::string drive_a = image;
  switch (c.kind) {
    case BadDrive::kMissingImage:
      break;
    case BadDrive::kZeroed:
      ASSERT_TRUE(write_file(image, std::string(1474560, '\0')));
      break;
    case BadDrive::kTruncated:
      ASSERT_TRUE(make_image(image));
      ASSERT_TRUE(shell_ok("truncate -s 10000 " + shell_quote(image)));
      break;
    case BadDrive::kNoClusterSize:  // sectors per cluster 0
      ASSERT_TRUE(make_image(image));
      ASSERT_TRUE(shell_ok("printf '\\000' | dd of=" + shell_quote(image) +
                           " bs=1 seek=13 conv=notrunc 2>/dev/null"));
      break;
    case BadDrive::kDefaultDrive:
      if (file_exists("/dev/fd0")) GTEST_SKIP() << "this machine has a fd0";
      drive_a.clear();
      break;
  }
  std::optional<std::string> before = read_file(image);

  std::vector<std::string> args = {"BIG.DAT"};
  for (const std::string& s : c.switches) args.push_back(s);
  RunResult r = run_floppy(args, scratch.path, "xxx", drive_a);

  ex::Summary summary = floppy_summary("BIG");
  if (!c.switches.empty()) summary.clear = "YES";
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(
      same_bytes(ex::summary(summary) + ex::total_bytes(10000) +
                     ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") + "x" +
                     ex::stopped(kErrClear),
                 r.out));
  EXPECT_TRUE(read_file(image) == before) << "the drive was changed";
}

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppyBadDrive,
    ::testing::Values(
        BadDriveCase{"NoSuchImageFile", BadDrive::kMissingImage, {}},
        BadDriveCase{"ZeroedImage", BadDrive::kZeroed, {}},
        BadDriveCase{"ZeroedImageWithClear", BadDrive::kZeroed, {"/c"}},
        BadDriveCase{"TruncatedImage", BadDrive::kTruncated, {}},
        BadDriveCase{
            "BootSectorWithoutClusterSize", BadDrive::kNoClusterSize, {}},
        BadDriveCase{"DefaultDriveAbsent", BadDrive::kDefaultDrive, {}}));

// A source on the target drive is refused before anything else happens.
struct SameDriveCase {
  const char* title;
  std::vector<std::string> args;
};

void PrintTo(const SameDriveCase& c, std::ostream* os) { *os << c.title; }

class FloppySameDrive : public ::testing::TestWithParam<SameDriveCase> {};

TEST_P(FloppySameDrive, SourceOnTheTargetDriveIsRefused) {
  const SameDriveCase& c = GetParam();
  ScratchDir scratch;
  std::string image_b = scratch.file("b.img");
  ASSERT_TRUE(make_image(image_b));
  std::optional<std::string> before = read_file(image_b);
  RunResult r = run_floppy(c.args, scratch.path, "xxx", kSeries, image_b);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(ex::stopped(ex::kErrSameFloppy), r.out));
  EXPECT_FALSE(file_exists(scratch.file("disks")));
  EXPECT_TRUE(read_file(image_b) == before);
}

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppySameDrive,
    ::testing::Values(SameDriveCase{"SourceOnA", {"A:BIG.DAT"}},
                      SameDriveCase{"LowerCaseSourceOnA", {"a:big.dat"}},
                      SameDriveCase{"SecondSourceOnA", {"C.DAT", "A:BIG.DAT"}},
                      SameDriveCase{"SourceOnBTargetB",
                                    {"B:BIG.DAT", "/d:b:"}}));

}  // namespace
}  // namespace morvaxel::test_support::floppy
