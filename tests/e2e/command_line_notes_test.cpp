// End-to-end: what standard error adds to the catalogue's texts when the
// command line stops a run, when words of it are passed over, and when
// standard input ends at a prompt.  Standard output stays as it was.
#include "support/pieces.h"

namespace {

namespace ts = morvaxel::test_support;
namespace ex = morvaxel::test_support::expected;

// Starts with its own semicolon and ends the line, so a message is joined to it with no
// punctuation or newline of its own. Only the lines that stop a run over its command line carry
// it; the notes on ignored words and on ended input do not.
const std::string kSeeHelp = "; see morvaxel --help\n";

struct StopCase {
  std::vector<std::string> args;
  const char* message;  // the catalogue text on standard output
  std::string err;
};

TEST(CommandLineNotes, AStopNamesTheWordAsTypedAndPointsToTheHelp) {
  const std::string long_name(256, 'n');
  const std::string long_target = "/t:" + std::string(80, 'z');
  const StopCase cases[] = {
      {{"five.bin", "/q"},
       ex::kErrBadOption,
       "morvaxel: /q: no such switch" + kSeeHelp},
      {{"five.bin", "/d:c:", "/n", "/s:10", "/Quiet"},
       ex::kErrBadOption,
       "morvaxel: /Quiet: no such switch" + kSeeHelp},
      {{"five.bin", "/s100000"},
       ex::kErrMissingParam,
       "morvaxel: /s100000: a switch that takes a value is written /s:VALUE" +
           kSeeHelp},
      {{"five.bin", "/T"},
       ex::kErrMissingParam,
       "morvaxel: /T: a switch that takes a value is written /T:VALUE" +
           kSeeHelp},
      {{"five.bin", "/d:c"},
       ex::kErrDriveColon,
       "morvaxel: /d:c: a drive is written with a colon after its letter, "
       "/d:X:" +
           kSeeHelp},
      {{"/d:c:", "five.bin"},
       ex::kErrNoSources,
       "morvaxel: no source before the first switch (sources come first)" +
           kSeeHelp},
      {{"five.bin", long_target},
       ex::kErrBadOption,
       "morvaxel: " + long_target + ": a name of more than 79 characters" +
           kSeeHelp},
      {{"five.bin", long_name, "/d:c:"},
       ex::kErrPathTooLong,
       "morvaxel: " + long_name +
           ": a source name of more than 255 characters" + kSeeHelp},
      // A unit value past the largest piece stops instead of wrapping,
      // also when its digits alone would wrap.
      {{"five.bin", "/s:5g"},
       ex::kErrBadOption,
       "morvaxel: /s:5g: more than 4294967295 bytes a piece, the most /s:4G "
       "gives" +
           kSeeHelp},
      {{"five.bin", "/d:c:", "/s:4294967297K"},
       ex::kErrBadOption,
       "morvaxel: /s:4294967297K: more than 4294967295 bytes a piece, the "
       "most /s:4G gives" +
           kSeeHelp},
      // A switch that the target refuses.
      {{"five.bin", "/d:d:", "/c"},
       ex::kErrClearHard,
       "morvaxel: /c: only diskettes (A:, B:) are erased, and the target is "
       "D:" +
           kSeeHelp},
      // A control byte in the word stays on the one line.
      {{"five.bin", "/q\n"},
       ex::kErrBadOption,
       "morvaxel: /q\\x0a: no such switch" + kSeeHelp},
  };
  ts::ScratchDir scratch;
  std::string data = ts::write_random_file(scratch.file("five.bin"), 100, 1);
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    ts::RunResult r = ts::run_morvaxel(c.args, scratch.path);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(ts::same_bytes(ex::stopped(c.message), r.out));
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(ts::list_folder(scratch.path),
            std::vector<std::string>{"five.bin"});
}

TEST(CommandLineNotes, IgnoredWordsAreNamedAndTheRunGoesOn) {
  ts::ScratchDir scratch;
  for (const char* name : {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat"}) {
    // The code of the first letter is passed along, 97 for a.dat up to 101 for e.dat, so no two
    // files get the same value.
    ts::write_random_file(scratch.file(name), 10, name[0]);
  }
  const std::vector<std::string> plain = {"a.dat", "b.dat", "/d:c:", "/n"};
  // The later runs are held against this output, so the test gives up here if the run fails. c.dat
  // exists too, which means that a note about it can only come from its place on the command line,
  // not from a missing file.
  ts::RunResult reference = ts::run_morvaxel(plain, scratch.path);
  ASSERT_EQ(reference.exit_status, 0) << reference.out;
  EXPECT_EQ(reference.err, "");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"a.dat", "b.dat", "/d:c:", "c.dat", "/n"},
       "morvaxel: c.dat: ignored: source names come before the switches\n"},
      {{"a.dat", "b.dat", "/d:c:", "/n", "c.dat", "/tmp/x/y.dat"},
       "morvaxel: c.dat: ignored: source names come before the switches\n"
       "morvaxel: /tmp/x/y.dat: ignored: source names come before the "
       "switches\n"},
  };
  for (const Case& c : cases) {
    ts::RunResult r = ts::run_morvaxel(c.args, scratch.path);
    EXPECT_EQ(r.exit_status, 0);
    // Equal output shows that the ignored words were not taken as further sources and left no
    // trace on standard output.
    EXPECT_TRUE(ts::same_bytes(reference.out, r.out));
    EXPECT_EQ(r.err, c.err);
  }

  // A fifth source, and a word after the switches before a stop.
  ts::RunResult five = ts::run_morvaxel(
      {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat", "/d:c:"}, scratch.path);
  EXPECT_EQ(five.exit_status, 0);
  // e.dat stands before the switch, so its place is right and only the count rules it out: a.dat
  // to d.dat fill the four. The output is not compared with the reference, which has two sources
  // and /n.
  EXPECT_EQ(five.err, "morvaxel: e.dat: ignored: four sources at most\n");
  // The note on x.dat must survive the stop and come before it, in the order of the words.
  ts::RunResult stop =
      ts::run_morvaxel({"a.dat", "/d:c:", "x.dat", "/q"}, scratch.path);
  EXPECT_EQ(stop.exit_status, 255);
  EXPECT_TRUE(ts::same_bytes(ex::stopped(ex::kErrBadOption), stop.out));
  EXPECT_EQ(stop.err,
            "morvaxel: x.dat: ignored: source names come before the switches\n"
            "morvaxel: /q: no such switch" +
                kSeeHelp);
}

// The end of standard input at a prompt stops the run as Esc does, and says
// so; Esc itself is the user's choice and adds nothing.
TEST(CommandLineNotes, EndOfInputAtAPromptIsSaid) {
  ts::ScratchDir scratch;
  ts::write_random_file(scratch.file("A.DAT"), 10, 1);
  // GONE.DAT is never created, so the run has to ask about it. It takes a second source to get
  // there: the fault injection test expects a lone source that cannot be opened to stop the run
  // without a question.
  const std::vector<std::string> args = {"A.DAT", "GONE.DAT", "/d:c:"};
  const std::string ended =
      "morvaxel: standard input ended at a prompt; the run stops as after "
      "Esc\n";
  // No input at all, then the Esc byte. Exit status and standard output must agree for both, so
  // standard error alone tells them apart.
  const std::pair<std::string, std::string> cases[] = {
      {"", ended},
      {"\x1b", ""},
  };
  for (const auto& [keys, err] : cases) {
    ts::RunResult r = ts::run_morvaxel_with_input(args, scratch.path, keys);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(r.out.ends_with(ex::source_missing("GONE.DAT") +
                                ex::stopped(ex::kErrUserAbort)))
        << ts::escaped(r.out);
    EXPECT_EQ(r.err, err) << ts::escaped(keys);
  }
  // A closed standard input is at its end from the start.
  ts::RunRequest closed;
  closed.args = args;
  closed.working_dir = scratch.path;
  closed.stdin_kind = ts::StdinKind::kClosed;
  ts::RunResult r = ts::run_morvaxel(closed);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrUserAbort)));
  EXPECT_EQ(r.err, ended);
  // At the prompt for a diskette as well.
  ts::RunResult floppy =
      ts::run_morvaxel({"A.DAT"}, scratch.path,
                       {{"MORVAXEL_DRIVE_A", scratch.file("disk###.img")}});
  EXPECT_EQ(floppy.exit_status, 255);
  EXPECT_TRUE(floppy.out.ends_with(ex::stopped(ex::kErrUserAbort)));
  EXPECT_EQ(floppy.err, ended);
  // Checked once for all the runs above: none may leave a piece, and the diskette run must stop
  // before it creates disk001.img.
  EXPECT_EQ(ts::list_folder(scratch.path), std::vector<std::string>{"A.DAT"});
}

// /s: with a unit: binary and decimal multiples, shown as typed.
TEST(CommandLineUnits, PiecesOfTheSizeTheUnitSays) {
  ts::ScratchDir scratch;
  std::string data = ts::write_random_file(scratch.file("big.dat"), 3000, 9);
  // 3000 bytes are cut in two ways: 1k is 1024, giving two full pieces and 3000 - 2048 = 952 left
  // over; 2KB is 2000, leaving 1000.
  const std::pair<std::string, std::vector<std::size_t>> cases[] = {
      {"1k", {1024, 1024, 952}},
      {"2KB", {2000, 1000}},
  };
  for (const auto& [size, pieces] : cases) {
    SCOPED_TRACE(size);
    ts::RunResult r =
        ts::run_morvaxel({"big.dat", "/d:c:", "/s:" + size}, scratch.path);
    EXPECT_EQ(r.exit_status, 0) << ts::escaped(r.out);
    // The summary is expected to keep the unit rather than give a byte count, but in capitals:
    // "1k" appears as "1K".
    std::string shown = size;
    for (char& c : shown) c = static_cast<char>(std::toupper(c));
    ex::Summary s = ex::hard_disk("C:\\", "BIG");
    s.size = shown;
    EXPECT_TRUE(ts::same_bytes(
        ex::hard_disk_run(s, {}, 3000,
                          ex::piece_paths("C:\\", "BIG", pieces.size())),
        r.out));
    std::vector<std::string> names = ts::piece_files(scratch.path);
    // Must end the test on a mismatch, since the loop below indexes names by the position in
    // pieces.
    ASSERT_EQ(names.size(), pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(ts::file_size(scratch.file(names[i])), pieces[i]) << names[i];
    }
    // Sizes alone would not notice wrong or swapped bytes; the pieces put together must give back
    // the source.
    EXPECT_EQ(ts::joined(scratch.path, names), data);
    // The first case makes three pieces and the second only two, so a leftover third piece would
    // be counted with the second case's and break the size check.
    for (const std::string& name : names) {
      std::remove(scratch.file(name).c_str());
    }
  }
}

}  // namespace
