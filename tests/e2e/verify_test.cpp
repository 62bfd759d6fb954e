// End-to-end: /w reads every piece back from its medium.  A clean run shows
// what the same run without /w shows, with one more summary line, and makes
// the same pieces.  A medium that changes a piece after its close (the hook
// of the fault-injection build) gives the verification message; on a
// diskette the piece is deleted from it and goes onto the next diskette, and
// the set still joins to the sources; on a hard disk the run stops.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/floppy.h"
#include "support/interactive.h"
#include "support/medium_bench.h"

namespace morvaxel::test_support {
namespace {

using namespace floppy;
namespace ex = expected;

const std::string kVerifyLine = "\r\n   Verify written pieces =          YES";
const std::string kRetryQuestion =
    "\r\nInsert another diskette to write it again - strike any key (Esc "
    "stops)";
const std::string kKeys(12, 'x');

std::string piece_failed(const std::string& path) {
  return "\r\nPiece " + path + " failed verification";
}

// A scratch folder with the sources and the target medium of one run.
struct Bench : MediumBench {
  Bench(Medium m, const std::vector<Source>& list) : MediumBench(m, list, 5) {}

  RunResult run(const std::vector<std::string>& args, const std::string& keys,
                const std::string& corrupt = "") {
    return run_morvaxel_with_input(args, scratch.path, keys, env(corrupt));
  }

  // Every piece the run left, by diskette (or folder) and name.
  std::vector<std::pair<std::string, std::string>> pieces() const {
    std::vector<std::pair<std::string, std::string>> all;
    if (medium == Medium::kSeries) {
      for (const std::string& image : images()) {
        EXPECT_TRUE(fsck_clean(image));
        for (const std::string& name : image_pieces(image)) {
          all.emplace_back(name, image_file(image, name).value_or("?"));
        }
      }
      return all;
    }
    for (const std::string& name : piece_files(folder())) {
      all.emplace_back(name, read_file(folder() + "/" + name).value_or("?"));
    }
    return all;
  }
};

// Where the output of a clean run stands once piece `closed` (counted from
// 1) is closed: before the next progress prompt or announcement, or else
// before the completion message.
std::size_t after_piece(const std::string& out, int closed, bool floppy) {
  const std::string next =
      floppy ? "\r\n\nCurrently on Disk #" : "\r\nCreating Hard Disk File: ";
  std::size_t at = out.find(next);
  for (int i = 0; i < closed && at != std::string::npos; ++i) {
    at = out.find(next, at + 1);
  }
  return at != std::string::npos ? at : out.rfind(ex::kCompleted);
}

class VerifyClean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(VerifyClean, SameRunAndPiecesWithOneMoreSummaryLine) {
  const CleanCase& c = GetParam();
  if (c.medium == Medium::kSeries && !tool_available("fsck.fat")) {
    GTEST_SKIP() << "dosfstools missing";
  }
  std::vector<std::string> args;
  for (const Source& s : c.sources) args.push_back(s.name);
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  Bench plain(c.medium, c.sources);
  RunResult without = plain.run(args, kKeys);
  args.push_back("/w");
  Bench verified(c.medium, c.sources);
  RunResult with = verified.run(args, kKeys);

  ASSERT_EQ(without.exit_status, 0) << escaped(without.out);
  EXPECT_EQ(with.exit_status, 0) << escaped(with.out);
  EXPECT_TRUE(
      same_bytes(with_summary_line(without.out, kVerifyLine), with.out));
  EXPECT_EQ(with.err, "");
  auto pieces = verified.pieces();
  EXPECT_EQ(pieces, plain.pieces());
  std::string joined_pieces;
  for (const auto& [name, bytes] : pieces) joined_pieces += bytes;
  if (c.switches.end() ==
      std::find(c.switches.begin(), c.switches.end(), "/n")) {
    EXPECT_TRUE(joined_pieces == verified.sources);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerifyClean,
    ::testing::Values(
        // Piece 2 holds the end of A.DAT and the beginning of B.DAT.
        CleanCase{"ImageSeriesTwoSources",
                  Medium::kSeries,
                  {{"A.DAT", 1000000}, {"B.DAT", 1000000}},
                  {}},
        CleanCase{"ImageSeriesNewSetsReserveLineEnds",
                  Medium::kSeries,
                  {{"A.DAT", 1600000, true}, {"B.DAT", 300000, true}},
                  {"/n", "/r:4096", "/b"}},
        CleanCase{"FolderAsDiskette",
                  Medium::kFolder,
                  {{"BIG.DAT", 300000}, {"EMPTY.DAT", 0}},
                  {}},
        CleanCase{"HardDiskLineEnds",
                  Medium::kHardDisk,
                  {{"A.TXT", 200000, true}, {"B.TXT", 50000, true}},
                  {"/d:c:", "/s:30000", "/b"}},
        CleanCase{"HardDiskNewSetsEmptyLastPiece",
                  Medium::kHardDisk,
                  {{"A.DAT", 80000}, {"B.DAT", 1000}},
                  {"/d:c:", "/n", "/s:40000"}}));

// What a medium that changed piece `closed` gives, against the clean run of
// the same command with /w.
struct FaultCase {
  const char* title;
  Medium medium;
  std::vector<Source> sources;
  std::vector<std::string> switches;
  int closed;                 // the piece changed, counted in closing order
  std::uint64_t position;     // the byte of it that changes
  std::string failed_path;    // as the message names it
  bool escape = false;        // Esc at the retry question
  std::uint16_t reserve = 0;  // what the /r: among the switches keeps free
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.title; }

class VerifyFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(VerifyFault, MessageThenTheSamePieceAgainOrAStop) {
  const FaultCase& c = GetParam();
  if (!fault_hook_compiled()) GTEST_SKIP() << "built without the fault hook";
  if (c.medium == Medium::kSeries && !tool_available("fsck.fat")) {
    GTEST_SKIP() << "dosfstools missing";
  }
  std::vector<std::string> args;
  for (const Source& s : c.sources) args.push_back(s.name);
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  args.push_back("/w");
  Bench clean(c.medium, c.sources);
  RunResult good = clean.run(args, kKeys);
  ASSERT_EQ(good.exit_status, 0) << escaped(good.out);

  Bench bad(c.medium, c.sources);
  std::string keys = c.escape ? std::string(c.closed, 'x') + "\x1b" : kKeys;
  RunResult r = bad.run(
      args, keys, std::to_string(c.closed) + "@" + std::to_string(c.position));
  bool floppy = c.medium != Medium::kHardDisk;
  std::size_t cut = after_piece(good.out, c.closed, floppy);
  std::string before = good.out.substr(0, cut);
  auto good_pieces = clean.pieces();
  auto pieces = bad.pieces();

  if (!floppy) {
    // No other medium to offer: the run stops, and the changed piece is
    // the last one made.
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(
        same_bytes(before + ex::stopped(piece_failed(c.failed_path)), r.out));
    // Standard error says which host file and which byte.
    std::string name = c.failed_path.substr(c.failed_path.rfind('\\') + 1);
    EXPECT_EQ(r.err, "morvaxel: " + bad.scratch.file(name) +
                         ": read back: byte " + std::to_string(c.position) +
                         " on the medium differs from what was written\n");
    ASSERT_EQ(pieces.size(), static_cast<std::size_t>(c.closed));
    for (int i = 0; i + 1 < c.closed; ++i) EXPECT_EQ(pieces[i], good_pieces[i]);
    return;
  }
  std::string shown = before + piece_failed(c.failed_path) + kRetryQuestion;
  // A question was asked: whatever stops the run now is the user's choice.
  EXPECT_EQ(r.err, "");
  if (c.escape) {
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(same_bytes(shown + ex::stopped(ex::kErrUserAbort), r.out));
    // The piece went before the question.
    EXPECT_TRUE(image_pieces(bad.images()[c.closed - 1]).empty());
    return;
  }
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
  if (c.medium == Medium::kSeries) {
    // The key, then the full preparation of a fresh diskette, then the run
    // goes on exactly as the clean one did.
    std::string rest = good.out.substr(cut);
    std::string preparation = "x" + capacity(kBlankFree);
    if (c.reserve != 0) preparation += after_reserve(kBlankFree - c.reserve);
    EXPECT_TRUE(same_bytes(shown + preparation + rest, r.out));
    // The diskette that did not keep the piece no longer holds it: the
    // diskettes hold the pieces of the clean run, one empty between them.
    EXPECT_EQ(pieces, good_pieces);
    EXPECT_TRUE(image_pieces(bad.images()[c.closed - 1]).empty());
    EXPECT_EQ(bad.images().size(), clean.images().size() + 1);
  } else {
    // The same folder takes the piece again; its free figure may differ.
    EXPECT_TRUE(r.out.starts_with(shown + "x\r\n\nTarget diskette available "
                                          "capacity is: "))
        << escaped(r.out);
    EXPECT_TRUE(r.out.ends_with(ex::kCompleted));
    EXPECT_EQ(pieces, good_pieces);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerifyFault,
    ::testing::Values(
        FaultCase{.title = "ImageSeriesMiddlePiece",
                  .medium = Medium::kSeries,
                  .sources = {{"BIG.DAT", 3000000}},
                  .switches = {},
                  .closed = 2,
                  .position = 700000,
                  .failed_path = "A:\\BIG.002"},
        // Piece 1 holds all of A.DAT and the beginning of B.DAT: it is
        // written again from the start of A.DAT.
        FaultCase{.title = "ImageSeriesPieceOverTwoSources",
                  .medium = Medium::kSeries,
                  .sources = {{"A.DAT", 1000000}, {"B.DAT", 1000000}},
                  .switches = {},
                  .closed = 1,
                  .position = 1200000,
                  .failed_path = "A:\\A.001"},
        // The last piece of a set, closed at the end of its source.
        FaultCase{.title = "ImageSeriesEndOfASet",
                  .medium = Medium::kSeries,
                  .sources = {{"A.DAT", 900000}, {"B.DAT", 20000}},
                  .switches = {"/n", "/r:1000", "/v:+"},
                  .closed = 1,
                  .position = 0,
                  .failed_path = "A:\\A.001",
                  .escape = false,
                  .reserve = 1024},
        // The last piece of the run, closed after the split.
        FaultCase{.title = "ImageSeriesLastPiece",
                  .medium = Medium::kSeries,
                  .sources = {{"BIG.DAT", 1500000}},
                  .switches = {},
                  .closed = 2,
                  .position = 42335,
                  .failed_path = "A:\\BIG.002"},
        FaultCase{.title = "EscAtTheRetryQuestion",
                  .medium = Medium::kSeries,
                  .sources = {{"BIG.DAT", 3000000}},
                  .switches = {},
                  .closed = 2,
                  .position = 5,
                  .failed_path = "A:\\BIG.002",
                  .escape = true},
        FaultCase{.title = "FolderAsDiskette",
                  .medium = Medium::kFolder,
                  .sources = {{"BIG.DAT", 300000}},
                  .switches = {},
                  .closed = 1,
                  .position = 299999,
                  .failed_path = "A:\\BIG.001"},
        FaultCase{.title = "HardDisk",
                  .medium = Medium::kHardDisk,
                  .sources = {{"BIG.DAT", 120000}},
                  .switches = {"/d:c:"},
                  .closed = 2,
                  .position = 49999,
                  .failed_path = "C:\\BIG.002"}));

// The piece is found again through the directory on the medium, not
// through what the writing mount knew: a directory entry that the medium
// lost is a piece that was not kept.
TEST(Verify, LostDirectoryEntryIsFound) {
  if (!fault_hook_compiled()) GTEST_SKIP() << "built without the fault hook";
  if (!tool_available("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
  Bench bench(Medium::kSeries, {{"BIG.DAT", 1600000}});
  RunResult r = bench.run({"BIG.DAT", "/w"}, kKeys, "1@entry");
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
  EXPECT_NE(r.out.find(piece_failed("A:\\BIG.001") + kRetryQuestion + "x" +
                       capacity(kBlankFree)),
            std::string::npos)
      << escaped(r.out);
  std::vector<std::string> images = bench.images();
  ASSERT_EQ(images.size(), 3u);
  // The first diskette shows no piece; the next two hold the set.
  EXPECT_TRUE(image_pieces(images[0]).empty());
  images.erase(images.begin());
  expect_pieces_give_back(images, bench.sources, true);
}

// A pipe cannot be read again: its pieces are checked against a digest of
// the bytes as they passed, and a piece that was not kept stops the run.
TEST(Verify, PipeSourceIsCheckedAndStopsWhenAPieceWasNotKept) {
  for (bool change : {false, true}) {
    if (change && !fault_hook_compiled()) continue;
    ScratchDir scratch;
    std::string source = scratch.file("SRC.DAT");
    ASSERT_EQ(mkfifo(source.c_str(), 0644), 0);
    // Not inherited by the program, or the pipe would never end.
    int feed = open(source.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    std::vector<std::pair<std::string, std::string>> env = {
        {"MORVAXEL_DRIVE_A", scratch.file("disks/disk###.img")}};
    if (change) env.emplace_back("MORVAXEL_FAULT_CORRUPT", "1@100");
    Interactive run({"SRC.DAT", "/w"}, scratch.path, env);
    ASSERT_TRUE(run.wait_for("- strike any key"));
    std::string data = random_bytes(60000, 9);
    ASSERT_EQ(write(feed, data.data(), data.size()),
              static_cast<ssize_t>(data.size()));
    close(feed);
    run.press("xx");
    int status = run.finish();
    std::string image = scratch.file("disks/disk001.img");
    EXPECT_TRUE(fsck_clean(image));
    if (change) {
      EXPECT_EQ(status, 255);
      EXPECT_TRUE(run.shown.ends_with(capacity(kBlankFree) +
                                      ex::stopped(piece_failed("A:\\SRC.001"))))
          << escaped(run.shown);
    } else {
      EXPECT_EQ(status, 0) << escaped(run.shown);
      EXPECT_TRUE(run.shown.ends_with(capacity(kBlankFree) + ex::kCompleted));
      EXPECT_EQ(image_file(image, "SRC.001"), data);
    }
  }
}

// A real block device is read back past the system's cache (O_DIRECT): a
// byte changed in the image behind a loop device, below the device's cache
// that still holds what was written, is found.
TEST(Verify, LoopDeviceIsReadBackPastTheCache) {
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("BIG.DAT"), 1000000, 12);
  std::string image = scratch.file("dev.img");
  ASSERT_TRUE(make_image(image));
  LoopDevice loop(image);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device here (needs root)";

  // A clean run, traced: the device is opened a second time, read-only and
  // with O_DIRECT, for the read-back.
  std::string trace = scratch.file("trace.log");
  RunRequest request;
  request.working_dir = scratch.path;
  // The leak check of a sanitized build cannot run under a tracer.
  request.env = {{"MORVAXEL_DRIVE_A", loop.path},
                 {"ASAN_OPTIONS", "detect_leaks=0"}};
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = "x";
  bool traced = tool_available("strace");
  if (traced) {
    request.program = "strace";
    request.args = {"-f",      "-e",  "trace=openat",
                    "-o",      trace, MORVAXEL_BINARY,
                    "BIG.DAT", "/w"};
  } else {
    request.program = MORVAXEL_BINARY;
    request.args = {"BIG.DAT", "/w"};
  }
  RunResult r = run_program(request);
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
  if (traced) {
    std::string log = read_file(trace).value_or("");
    bool direct = false;
    for (std::size_t at = log.find(loop.path); at != std::string::npos;
         at = log.find(loop.path, at + 1)) {
      std::string line = log.substr(at, log.find('\n', at) - at);
      if (line.find("O_RDONLY") != std::string::npos &&
          line.find("O_DIRECT") != std::string::npos) {
        direct = true;
      }
    }
    EXPECT_TRUE(direct) << log;
  }
  EXPECT_TRUE(fsck_clean(image));
  EXPECT_EQ(image_file(image, "BIG.001"), data);

  // The same on a second device, with a byte of its first piece changed in
  // the image behind it.
  if (!fault_hook_compiled()) return;
  std::string second = scratch.file("second.img");
  ASSERT_TRUE(make_image(second));
  LoopDevice other(second);
  ASSERT_FALSE(other.path.empty());
  RunResult changed =
      run_morvaxel_with_input({"BIG.DAT", "/w"}, scratch.path, "x\x1b",
                              {{"MORVAXEL_DRIVE_A", other.path},
                               {"MORVAXEL_FAULT_CORRUPT", "1@1000"},
                               {"MORVAXEL_FAULT_CORRUPT_FILE", second}});
  // That device is all there is, so the user gives up at the question.
  EXPECT_EQ(changed.exit_status, 255);
  EXPECT_TRUE(
      changed.out.ends_with(capacity(kBlankFree) + piece_failed("A:\\BIG.001") +
                            kRetryQuestion + ex::stopped(ex::kErrUserAbort)))
      << escaped(changed.out);
  EXPECT_TRUE(fsck_clean(second));
}

// Every operation of a run with /w fails once in turn (MORVAXEL_FAULT_AT=N).
// A failure while a piece is read back is that piece's failure: on a hard
// disk the stop with its message, on a diskette the question and the piece
// once more.  No run ends complete with a set that does not give back its
// source, and no run ends by a signal.
TEST(Verify, EveryOperationFailsOnce) {
  if (!fault_hook_compiled()) GTEST_SKIP() << "built without the fault hook";
  if (!tool_available("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
  for (Medium medium : {Medium::kHardDisk, Medium::kSeries}) {
    bool floppy = medium == Medium::kSeries;
    SCOPED_TRACE(floppy ? "diskette series" : "hard disk");
    std::vector<std::string> args = {"BIG.DAT", "/w"};
    if (!floppy) args = {"BIG.DAT", "/d:c:", "/w"};
    int failed_pieces = 0;
    int runs = 0;
    for (long n = 1;; ++n) {
      ASSERT_LT(n, 400) << "the runs do not end";
      Bench bench(medium, {{"BIG.DAT", floppy ? 1600000u : 120000u}});
      std::string log = bench.scratch.file("fault.log");
      std::vector<std::pair<std::string, std::string>> env = bench.env();
      env.emplace_back("MORVAXEL_FAULT_AT", std::to_string(n));
      env.emplace_back("MORVAXEL_FAULT_LOG", log);
      RunResult r =
          run_morvaxel_with_input(args, bench.scratch.path, kKeys, env);
      ASSERT_TRUE(r.started && !r.timed_out && r.term_signal == 0) << n;
      bool hit = read_file(log).value_or("").find("hit 1") != std::string::npos;
      SCOPED_TRACE("fault at operation " + std::to_string(n));
      EXPECT_EQ(read_file(bench.scratch.file("BIG.DAT")), bench.sources);
      EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 255);
      if (r.out.find(" failed verification") != std::string::npos) {
        ++failed_pieces;
        if (!floppy) {
          EXPECT_TRUE(
              r.out.ends_with(ex::stopped(piece_failed("C:\\BIG.001"))) ||
              r.out.ends_with(ex::stopped(piece_failed("C:\\BIG.002"))) ||
              r.out.ends_with(ex::stopped(piece_failed("C:\\BIG.003"))))
              << escaped(r.out);
        }
      }
      if (r.exit_status == 0) {
        // The last copy of each piece is the one the run kept.
        std::map<std::string, std::string> kept;
        for (const auto& [name, bytes] : bench.pieces()) kept[name] = bytes;
        std::string joined_pieces;
        for (const auto& [name, bytes] : kept) joined_pieces += bytes;
        EXPECT_TRUE(joined_pieces == bench.sources) << escaped(r.out);
      } else if (floppy) {
        for (const std::string& image : bench.images()) {
          EXPECT_TRUE(fsck_clean(image));
        }
      }
      if (!hit) {
        EXPECT_EQ(r.exit_status, 0);
        break;
      }
      ++runs;
      if (HasFailure()) return;
    }
    EXPECT_GT(failed_pieces, 0) << "no failure fell into a read-back";
    std::printf("%s: %d runs with a failure, %d of them in a read-back\n",
                floppy ? "diskette series" : "hard disk", runs, failed_pieces);
  }
}

}  // namespace
}  // namespace morvaxel::test_support
