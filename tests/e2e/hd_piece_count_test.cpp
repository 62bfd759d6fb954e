// End-to-end: a set that needs more than 999 pieces on a hard disk.  When
// the sizes show it, the run stops before its first piece and says on
// standard error what it would need and which /s: fits; where they cannot
// (a FIFO, cuts at line ends) the split stops at the 1000th piece.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "support/pieces.h"

namespace {

namespace ts = morvaxel::test_support;
namespace ex = morvaxel::test_support::expected;

// Writes `bytes` into the FIFO `path` from a child process, which the
// destructor waits for (or ends, when the run never read it all).
struct FifoWriter {
  pid_t pid = -1;
  FifoWriter(const std::string& path, const std::string& bytes) {
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
    pid = fork();
    if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);
      int fd = open(path.c_str(), O_WRONLY);
      std::size_t done = 0;
      while (fd >= 0 && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) _exit(2);
        done += static_cast<std::size_t>(n);
      }
      _exit(fd >= 0 && close(fd) == 0 ? 0 : 3);
    }
  }
  ~FifoWriter() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

struct CountCase {
  const char* name;
  // Regular sources by name and size; a name starting with "|" is a FIFO.
  std::vector<std::pair<std::string, std::size_t>> sources;
  std::vector<std::string> switches;
  bool text;        // the sources are lines of 5 characters and LF
  int pieces;       // pieces made: 0 for a stop before the first
  bool completes;   // the run ends with the completion
  const char* err;  // standard error, whole
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class HdPieceCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(HdPieceCount, StopsBeforeTheFirstPieceWhenTheSizesShowIt) {
  const CountCase& c = GetParam();
  ts::ScratchDir scratch;
  std::vector<std::string> args;
  std::vector<std::unique_ptr<FifoWriter>> writers;
  std::uint64_t known = 0;
  for (std::size_t i = 0; i < c.sources.size(); ++i) {
    auto [name, size] = c.sources[i];
    std::string bytes = c.text ? "" : ts::random_bytes(size, 7 + i);
    while (c.text && bytes.size() < size) bytes += "abcde\n";
    bytes.resize(size);
    if (name[0] == '|') {
      name = name.substr(1);
      writers.push_back(
          std::make_unique<FifoWriter>(scratch.file(name), bytes));
    } else {
      ASSERT_TRUE(ts::write_file(scratch.file(name), bytes));
      known += size;
    }
    args.push_back(name);
  }
  args.push_back("/d:c:");
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  ts::RunResult r = ts::run_morvaxel(args, scratch.path);

  EXPECT_EQ(r.exit_status, c.completes ? 0 : 255);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(ts::piece_files(scratch.path).size(),
            static_cast<std::size_t>(c.pieces));
  if (c.pieces == 0) {
    // Nothing but the summary and the total comes before the stop.
    EXPECT_TRUE(r.out.ends_with(ex::total_bytes(known) +
                                ex::stopped(ex::kErrTooManyPieces)))
        << ts::escaped(r.out);
    EXPECT_EQ(r.out.find("Creating"), std::string::npos);
  } else if (!c.completes) {
    EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrTooManyPieces)));
  } else {
    EXPECT_TRUE(r.out.ends_with(ex::kCompleted)) << ts::escaped(r.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HdPieceCount,
    ::testing::Values(
        CountCase{
            .name = "OneByteTooMany",
            .sources = {{"BIG.DAT", 9991}},
            .switches = {"/s:10"},
            .text = false,
            .pieces = 0,
            .completes = false,
            .err = "morvaxel: the set needs 1000 pieces of 10 bytes and holds "
                   "999 at most; /s:11 is the smallest that fits\n"},
        CountCase{.name = "TheSizeNamedFits",
                  .sources = {{"BIG.DAT", 9991}},
                  .switches = {"/s:11"},
                  .text = false,
                  .pieces = 909,
                  .completes = true,
                  .err = ""},
        // The default size, and sources that only together need too many.
        CountCase{
            .name = "DefaultSizeTwoSources",
            .sources = {{"A.DAT", 30000000}, {"B.DAT", 20000001}},
            .switches = {},
            .text = false,
            .pieces = 0,
            .completes = false,
            .err = "morvaxel: the set needs 1001 pieces of 50000 bytes and "
                   "holds 999 at most; /s:50051 is the smallest that fits\n"},
        // With /n the second set is too large: not even the first is made,
        // and the size named fits both.
        CountCase{
            .name = "SecondSetWithN",
            .sources = {{"A.DAT", 2000}, {"B.DAT", 12000}},
            .switches = {"/s:12", "/n"},
            .text = false,
            .pieces = 0,
            .completes = false,
            .err = "morvaxel: the set of B.DAT needs 1000 pieces of 12 bytes "
                   "and holds 999 at most; /s:13 is the smallest that fits\n"},
        // /b only makes pieces shorter: too many whole pieces stop at once,
        // but the cuts can need more than the sizes show, and those runs
        // stop at the 1000th piece.
        CountCase{
            .name = "LineEndsTooManyWholePieces",
            .sources = {{"TEXT.TXT", 9991}},
            .switches = {"/s:10", "/b"},
            .text = true,
            .pieces = 0,
            .completes = false,
            .err = "morvaxel: the set needs at least 1000 pieces of 10 bytes "
                   "and holds 999 at most; no /s: below /s:11 fits\n"},
        CountCase{.name = "LineEndsCutsNeedMore",
                  .sources = {{"TEXT.TXT", 6000}},
                  .switches = {"/s:10", "/b"},
                  .text = true,
                  .pieces = 999,
                  .completes = false,
                  .err = ""},
        // A FIFO tells no size: the split finds out at the 1000th piece.
        // Beside it the sizes that are known still count.
        CountCase{.name = "Fifo",
                  .sources = {{"|PIPE.DAT", 10000}},
                  .switches = {"/s:10"},
                  .text = false,
                  .pieces = 999,
                  .completes = false,
                  .err = ""},
        CountCase{
            .name = "FifoAndTooLargeFile",
            .sources = {{"|PIPE.DAT", 10}, {"BIG.DAT", 9991}},
            .switches = {"/s:10"},
            .text = false,
            .pieces = 0,
            .completes = false,
            .err = "morvaxel: the set needs at least 1000 pieces of 10 bytes "
                   "and holds 999 at most; no /s: below /s:11 fits\n"}),
    [](const ::testing::TestParamInfo<CountCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
