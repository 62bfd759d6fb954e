// End-to-end: the command line, the switch errors, the options summary and
// the warnings below it, on a hard-disk target.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pieces.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

// Runs the program in a scratch folder and compares its entire standard output, byte for byte,
// with text put together largely by the ex:: builders, so a missing, extra or reordered line fails
// the test. The tests follow a run in the order it proceeds: choosing the sources, parsing the
// switches, printing the summary and its warnings, then writing the pieces or stopping at the
// first diskette prompt. Two parameterized tables carry the switch cases, one for runs refused
// before the summary and one for runs that complete. Where a run is refused or stops, exit status
// 255 is expected, and 0 otherwise; several tests also check the folder, because a refused run
// must leave nothing behind.
TEST(HdCommandLine, NoArgumentsShowsBothHalvesOfTheUsage) {
  ScratchDir scratch;
  RunResult r = run_morvaxel({}, scratch.path);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(ex::stopped(ex::kUsage), r.out));
  EXPECT_EQ(r.err, "");
}

// Besides exit status 0, the asking words differ from an error in that their text is compared as
// it is, without the ex::stopped() wrapper. The second loop uses the same words, or other
// spellings of them, with a drive switch added, and expects an ordinary run that finds no such
// source.
TEST(HdCommandLine, HelpAndVersionAnswerAndEndWithSuccess) {
  ScratchDir scratch;
  // The join's form stands under the split's.
  const std::string usage = ex::kUsage;
  // Only the two syntax lines are spelled out here; from "Where:" on, the text is cut from the
  // usage constant, so a change to the switch list needs no second edit. If that marker, leading
  // spaces included, vanished from the constant, find() would return npos and substr() would
  // throw, failing the test rather than comparing a shortened text.
  const std::string help =
      "\r\nSyntax: MORVAXEL <source file(s)> {/d:? /t:? /n /c /v:? /r:? /x "
      "/b /s:?}\r\n"
      "        MORVAXEL <NAME.SUM or NAME.001> /j {/d:? /t:?}\r\n" +
      usage.substr(usage.find("            Where:")) +
      "Drives: set MORVAXEL_DRIVE_A to MORVAXEL_DRIVE_Z to a folder, a "
      "diskette image, an image series or a device; see man morvaxel\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--help", help}, {"-h", help}, {"--version", "morvaxel 1.10\n"}};
  for (const auto& [word, text] : cases) {
    RunResult r = run_morvaxel({word}, scratch.path);
    EXPECT_EQ(r.exit_status, 0) << word;
    EXPECT_TRUE(same_bytes(text, r.out)) << word;
    EXPECT_EQ(r.err, "") << word;
  }
  // Only the whole command line asks: among other words, or in another
  // spelling, these are source names as always.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--help", "/d:c:"},
        {"--HELP", "/d:c:"},
        {"-H", "/d:c:"},
        {"--version", "/d:c:"}}) {
    RunResult r = run_morvaxel(args, scratch.path);
    EXPECT_EQ(r.exit_status, 255) << args[0];
    std::string base = args[0];
    // The summary shows the base name in capitals, so both "--help" and "--HELP" are expected as
    // "--HELP". The summary appears at all because the word counts as a source name; only the
    // later search for the file ends the run.
    for (char& c : base) c = static_cast<char>(std::toupper(c));
    EXPECT_TRUE(same_bytes(ex::summary(ex::hard_disk("C:\\", base)) +
                               ex::stopped(ex::kErrNoSources),
                           r.out))
        << args[0];
  }
  // Checked once after all the runs, which share the folder: neither the answered words nor the
  // failed source names may have created a file.
  EXPECT_TRUE(list_folder(scratch.path).empty());
}

// Unlike a source name that matches no file, which is reported below a summary, a command line
// without any source name stops with the error alone. In the third case BIG.DAT stands after a
// switch, so it does not count as a source.
TEST(HdCommandLine, OnlySwitchesMeansNoSources) {
  ScratchDir scratch;
  // A bad switch in first place is not even parsed: the sources come first.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"/d:c:"}, {"/q"}, {"/s:10", "BIG.DAT"}}) {
    RunResult r = run_morvaxel(args, scratch.path);
    EXPECT_EQ(r.exit_status, 255) << args[0];
    EXPECT_TRUE(same_bytes(ex::stopped(ex::kErrNoSources), r.out)) << args[0];
  }
  EXPECT_TRUE(list_folder(scratch.path).empty());
}

// The switches follow an existing BIG.DAT on the command line, and the message is the single error
// the run must end with.
struct SwitchErrorCase {
  std::vector<std::string> switches;
  const char* message;
};

// The cases have no title, so a failure shows the switches themselves. GoogleTest finds this
// overload by argument-dependent lookup, which is why it stands in the same namespace as the
// struct.
void PrintTo(const SwitchErrorCase& c, std::ostream* os) {
  for (const std::string& s : c.switches) *os << s << " ";
}

class HdSwitchErrors : public ::testing::TestWithParam<SwitchErrorCase> {};

TEST_P(HdSwitchErrors, StopBeforeTheSummary) {
  ScratchDir scratch;
  // The source really exists, so the expected error can only come from the switches and not from a
  // failed search for BIG.DAT.
  std::string data = write_random_file(scratch.file("BIG.DAT"), 100, 1);
  std::vector<std::string> args = {"BIG.DAT"};
  for (const std::string& s : GetParam().switches) args.push_back(s);
  RunResult r = run_morvaxel(args, scratch.path);
  EXPECT_EQ(r.exit_status, 255);
  // The stop message is the whole expected output: a summary or warning printed before the error
  // would make this fail.
  EXPECT_TRUE(same_bytes(ex::stopped(GetParam().message), r.out));
  // The folder must hold the source and nothing else, so a piece opened before the switches were
  // checked would be noticed here; the next line checks that the source was only read.
  EXPECT_EQ(list_folder(scratch.path), std::vector<std::string>{"BIG.DAT"});
  EXPECT_EQ(read_file(scratch.file("BIG.DAT")), data);
}

// Together with "/t:" this makes a word of 83 characters. A target name this long is refused with
// the bad-option error, not shortened.
const std::string kName80(80, 'N');

// Two errors lie close together. Without a colon right after the letter, as in "/d" or "/db:", the
// parameter is missing; with that colon but no second one after a drive letter, as in "/d:c" or
// "/D:CX", the drive is malformed. In the row "/d:c:", "/s", "/d:" both occur, and "/s" decides
// because it comes first.
INSTANTIATE_TEST_SUITE_P(
    Table, HdSwitchErrors,
    ::testing::Values(
        SwitchErrorCase{{"/d:c"}, ex::kErrDriveColon},
        SwitchErrorCase{{"/d:"}, ex::kErrDriveColon},
        SwitchErrorCase{{"/D:CX"}, ex::kErrDriveColon},
        SwitchErrorCase{{"/d"}, ex::kErrMissingParam},
        SwitchErrorCase{{"/db:"}, ex::kErrMissingParam},
        SwitchErrorCase{{"/s"}, ex::kErrMissingParam},
        SwitchErrorCase{{"/s100"}, ex::kErrMissingParam},
        SwitchErrorCase{{"/r"}, ex::kErrMissingParam},
        SwitchErrorCase{{"/t"}, ex::kErrMissingParam},
        SwitchErrorCase{{"/v=X"}, ex::kErrMissingParam},
        SwitchErrorCase{{"/a"}, ex::kErrBadOption},
        SwitchErrorCase{{"/e"}, ex::kErrBadOption},
        SwitchErrorCase{{"/z"}, ex::kErrBadOption},
        SwitchErrorCase{{"/1"}, ex::kErrBadOption},
        SwitchErrorCase{{"/"}, ex::kErrBadOption},
        SwitchErrorCase{{"//"}, ex::kErrBadOption},
        SwitchErrorCase{{"/t:" + kName80}, ex::kErrBadOption},
        // Good switches before a bad one do not save the run, and the
        // first error in command-line order decides.
        SwitchErrorCase{{"/d:c:", "/n", "/b", "/q"}, ex::kErrBadOption},
        SwitchErrorCase{{"/d:c:", "/s:5", "/d:c", "/q"}, ex::kErrDriveColon},
        SwitchErrorCase{{"/d:c:", "/s", "/d:"}, ex::kErrMissingParam},
        // /c on a hard disk is refused, and the warnings the run had found
        // by then are never shown.
        SwitchErrorCase{{"/d:c:", "/c"}, ex::kErrClearHard},
        SwitchErrorCase{{"/d:c:", "/c", "/r:100", "/v:DISK1"},
                        ex::kErrClearHard}));

// A complete run of a 250-byte BIG.DAT at the root of C:, with the summary
// values and warnings the switches call for.
struct SummaryCase {
  const char* title;
  std::vector<std::string> switches;
  ex::Summary summary;
  std::vector<std::string> warnings;
  std::string base;  // piece base name
  // One entry for each expected piece, in order. The number of entries also fixes how many piece
  // paths the expected output names, so an empty last piece needs its 0 here.
  std::vector<std::size_t> piece_sizes;
};

// Starts from the default Summary and lets the case change just the fields its switches affect.
// The parameter is a plain function pointer, so the lambdas passed to it cannot capture anything.
ex::Summary with(void (*change)(ex::Summary&)) {
  ex::Summary s;
  change(s);
  return s;
}

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.title; }

class HdSummary : public ::testing::TestWithParam<SummaryCase> {};

// The output is checked first, then the names of the pieces, their sizes, and finally their joined
// contents, so a split with the right sizes but wrong bytes still fails.
TEST_P(HdSummary, ShowsTheSettingsThenTheWarningsThenSplits) {
  const SummaryCase& c = GetParam();
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("BIG.DAT"), 250, 7);
  std::vector<std::string> args = {"BIG.DAT"};
  for (const std::string& s : c.switches) args.push_back(s);
  RunResult r = run_morvaxel(args, scratch.path);
  // The paths carry the "C:\" form the program prints, while the files lie in the scratch folder;
  // file_names() later reduces them to bare names for the checks on disk.
  std::vector<std::string> paths =
      ex::piece_paths("C:\\", c.base, static_cast<int>(c.piece_sizes.size()));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(
      same_bytes(ex::hard_disk_run(c.summary, c.warnings, 250, paths), r.out));
  std::vector<std::string> names = file_names(paths);
  // An assertion rather than an expectation: with a piece missing or one too many, the size and
  // join checks below would only repeat the same failure. Exact equality also catches an extra
  // piece that the printed output did not mention.
  ASSERT_EQ(piece_files(scratch.path), names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(file_size(scratch.file(names[i])), c.piece_sizes[i]) << names[i];
  }
  EXPECT_EQ(joined(scratch.path, names), data);
}

// The sizes follow from the 250 source bytes: "/s:100" gives 100, 100 and 50. With "/s:125" two
// pieces hold everything, yet a third of 0 bytes is expected, because the source ends exactly on a
// piece boundary. For "+120kx" the number is 120; the "k" multiplies nothing, and the summary
// repeats the text in capitals. A size of zero or without digits falls back to the default, which
// leaves the source in one piece.
INSTANTIATE_TEST_SUITE_P(
    Table, HdSummary,
    ::testing::Values(
        SummaryCase{.title = "Defaults",
                    .switches = {"/D:C:"},
                    .summary = ex::Summary{},
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "LowerCaseDrive",
                    .switches = {"/d:c:"},
                    .summary = ex::Summary{},
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "DriveWithTrailingTextKeepsTheDrive",
                    .switches = {"/d:C:\\DIR"},
                    .summary = ex::Summary{},
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "SizeGiven",
                    .switches = {"/d:c:", "/s:100"},
                    .summary = with([](ex::Summary& s) { s.size = "100"; }),
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {100, 100, 50}},
        SummaryCase{.title = "SizeZeroGivesDefault",
                    .switches = {"/d:c:", "/s:0"},
                    .summary = ex::Summary{},
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "SizeWithoutDigitsGivesDefault",
                    .switches = {"/d:c:", "/s:abc"},
                    .summary = ex::Summary{},
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "SizeEmptyGivesDefault",
                    .switches = {"/d:c:", "/s:"},
                    .summary = ex::Summary{},
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{
            .title = "SizeShownAsTyped",
            .switches = {"/d:c:", "/s:000000000100"},
            .summary = with([](ex::Summary& s) { s.size = "000000000100"; }),
            .warnings = {},
            .base = "BIG",
            .piece_sizes = {100, 100, 50}},
        SummaryCase{.title = "SizeWithSignAndTail",
                    .switches = {"/d:c:", "/s:+120kx"},
                    .summary = with([](ex::Summary& s) { s.size = "+120KX"; }),
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {120, 120, 10}},
        SummaryCase{.title = "SizeTextOf31Characters",
                    .switches = {"/d:c:", "/s:" + std::string(28, '0') + "200"},
                    .summary = with([](ex::Summary& s) {
                      // 28 zeros and three digits make 31 characters. The summary must show them
                      // all, while the value used is 200, giving pieces of 200 and 50 bytes.
                      s.size = std::string(28, '0') + "200";
                    }),
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {200, 50}},
        SummaryCase{.title = "LaterSwitchReplacesEarlier",
                    .switches = {"/d:c:", "/s:10", "/s:125"},
                    .summary = with([](ex::Summary& s) { s.size = "125"; }),
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {125, 125, 0}},
        SummaryCase{.title = "FlagsShowYes",
                    .switches = {"/d:c:", "/n", "/b", "/x", "/n"},
                    .summary = with([](ex::Summary& s) {
                      // "/n" is given twice in this case and must still show YES: a repeated flag
                      // stays set and does not switch back.
                      s.new_set = "YES";
                      s.line_ends = "YES";
                      s.skip_verify = "YES";
                    }),
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        // /w adds its own line after the ten, and changes no piece.
        SummaryCase{.title = "VerifyAddsOneLine",
                    .switches = {"/d:c:", "/s:100", "/W", "/x"},
                    .summary = with([](ex::Summary& s) {
                      s.size = "100";
                      // "/x" and "/W" are given together and both lines say YES; neither switch
                      // cancels the other, and the capital letter works like the small one.
                      s.skip_verify = "YES";
                      s.verify = "YES";
                    }),
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {100, 100, 50}},
        SummaryCase{.title = "FlagLettersCountAlone",
                    .switches = {"/d:c:", "/New", "/x:"},
                    .summary = with([](ex::Summary& s) {
                      // "/New" counts as "/n" and "/x:" as "/x": whatever follows a flag's letter
                      // is ignored. Switches that take a value are stricter, since "/db:" is an
                      // error.
                      s.new_set = "YES";
                      s.skip_verify = "YES";
                    }),
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "TargetName",
                    .switches = {"/d:c:", "/t:report.old"},
                    .summary = with([](ex::Summary& s) {
                      // The extension is dropped and the rest put in capitals, so "report.old"
                      // yields C:\REPORT and its first piece is REPORT.001.
                      s.piece_base = "C:\\REPORT";
                    }),
                    .warnings = {},
                    .base = "REPORT",
                    .piece_sizes = {250}},
        SummaryCase{
            .title = "TargetNameWithFolder",
            .switches = {"/d:c:", "/t:C:\\OUT\\PART.DAT"},
            .summary = with([](ex::Summary& s) { s.piece_base = "C:\\PART"; }),
            .warnings = {},
            .base = "PART",
            .piece_sizes = {250}},
        SummaryCase{.title = "EmptyTargetNameUsesTheSource",
                    .switches = {"/d:c:", "/t:"},
                    .summary = ex::Summary{},
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "ReserveIgnored",
                    .switches = {"/d:c:", "/r:512"},
                    .summary = ex::Summary{},
                    .warnings = {ex::kWarnReserveIgnored},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "ReserveMinusOneIgnored",
                    .switches = {"/d:c:", "/r:-1"},
                    .summary = ex::Summary{},
                    .warnings = {ex::kWarnReserveIgnored},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "ReserveZeroNoWarning",
                    .switches = {"/d:c:", "/r:0"},
                    .summary = ex::Summary{},
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "ReserveWithoutDigitsNoWarning",
                    .switches = {"/d:c:", "/r:abc"},
                    .summary = ex::Summary{},
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "LabelIgnored",
                    .switches = {"/d:c:", "/v:DISK1"},
                    .summary = ex::Summary{},
                    .warnings = {ex::kWarnLabelIgnored},
                    .base = "BIG",
                    .piece_sizes = {250}},
        SummaryCase{.title = "InvalidLabelIgnoredNotChecked",
                    .switches = {"/d:c:", "/v:MY.DISK"},
                    .summary = ex::Summary{},
                    .warnings = {ex::kWarnLabelIgnored},
                    .base = "BIG",
                    .piece_sizes = {250}},
        // The order of the checks decides, not the command line.
        SummaryCase{
            .title = "BothWarningsInCheckOrder",
            .switches = {"/v:+", "/d:c:", "/r:100"},
            .summary = ex::Summary{},
            .warnings = {ex::kWarnReserveIgnored, ex::kWarnLabelIgnored},
            .base = "BIG",
            .piece_sizes = {250}},
        SummaryCase{.title = "WordsAfterSwitchesAreIgnored",
                    .switches = {"/d:c:", "OTHER.DAT", "/s:200", "x"},
                    .summary = with([](ex::Summary& s) { s.size = "200"; }),
                    .warnings = {},
                    .base = "BIG",
                    .piece_sizes = {200, 50}}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) {
      // The title becomes the last part of the test's name, so a single case can be selected by
      // it. GoogleTest requires such names to be unique within the table and made of letters,
      // digits and underscores.
      return std::string(info.param.title);
    });

TEST(HdCommandLine, FifthSourceIsIgnored) {
  ScratchDir scratch;
  std::string all;
  for (const char* name : {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT"}) {
    // The first letter of the name serves as the seed, so each file gets its own contents and a
    // swapped or repeated source would show in the joined bytes.
    all += write_random_file(scratch.file(name), 10, name[0]);
  }
  all.resize(40);  // E.DAT is not a source
  RunResult r = run_morvaxel(
      {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT", "/d:c:"}, scratch.path);
  EXPECT_EQ(r.exit_status, 0);
  // The total of 40 is four sources of 10 bytes, so the fifth must be missing from the count as
  // well as from the piece. The single piece takes its name from the first source.
  EXPECT_TRUE(same_bytes(
      ex::hard_disk_run(ex::hard_disk("C:\\", "A"), {}, 40, {"C:\\A.001"}),
      r.out));
  EXPECT_EQ(read_file(scratch.file("A.001")), all);
}

// On the command line "/v" comes before "/s", yet the size warning is expected first. The label
// MY.DISK, merely ignored on a hard disk, is checked here and reported as invalid.
TEST(HdCommandLine, WarningsOnAFloppyTargetComeInCheckOrder) {
  // The floppy run stops at the first diskette prompt (no input), which is
  // enough to see the summary and the warnings below it.
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 1000, 3);
  // No "/d" is given, so the target is drive A:, which the environment maps to an image that does
  // not exist. The run ends at the prompt, before that could matter.
  RunResult r =
      run_morvaxel({"BIG.DAT", "/v:MY.DISK", "/s:100"}, scratch.path,
                   {{"MORVAXEL_DRIVE_A", scratch.file("no-such-floppy.img")}});
  ex::Summary s;
  s.drive_type = "FLOPPY DISK";
  s.destination = "A:\\";
  s.piece_base = "A:\\BIG";
  s.reserve = "0";
  s.size = "N/A";
  // The fourth argument of the prompt, the overall percentage, is empty because there is only one
  // source; with two sources it would be a number.
  std::string expected = ex::summary(s) + ex::kWarnSizeIgnored +
                         ex::kWarnLabelInvalid + ex::total_bytes(1000) +
                         ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") +
                         ex::stopped(ex::kErrUserAbort);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(expected, r.out));
}

// Two sources are needed so that the prompt shows both percentages, the file's and the overall
// one. Each would be 0 divided by 0 and must print as "0.00".
TEST(HdCommandLine, PercentagesOfEmptySourcesShowAsZero) {
  // The first diskette prompt divides by a source size and a total of 0.
  ScratchDir scratch;
  write_file(scratch.file("E1.DAT"), "");
  write_file(scratch.file("E2.DAT"), "");
  RunResult r =
      run_morvaxel({"E1.DAT", "E2.DAT"}, scratch.path,
                   {{"MORVAXEL_DRIVE_A", scratch.file("no-such-floppy.img")}});
  ex::Summary s;
  s.drive_type = "FLOPPY DISK";
  s.destination = "A:\\";
  s.piece_base = "A:\\E1";
  s.reserve = "0";
  s.size = "N/A";
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(
      same_bytes(ex::summary(s) + ex::total_bytes(0) +
                     ex::progress_prompt(1, "0.00", "E1.DAT", "0.00", "A:") +
                     ex::stopped(ex::kErrUserAbort),
                 r.out));
}

// The env and c_locale members describe the environment of the run: c_locale starts it with
// LC_ALL=C, to which env is then applied. The utf8 member is the expected result, the form of the
// summary's banner.
struct LocaleCase {
  std::vector<std::pair<std::string, std::string>> env;
  bool c_locale;
  bool utf8;
};

TEST(HdCommandLine, BannerFollowsTheFirstLocaleVariableSet) {
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 10, 5);
  // LC_ALL outranks LC_CTYPE, which outranks LANG, and the first one set decides alone. With
  // LC_CTYPE=POSIX, for instance, the UTF-8 in LANG is not consulted. An LC_ALL in env replaces
  // the LC_ALL=C of c_locale, and both spellings, "UTF-8" and "utf8", count.
  const LocaleCase cases[] = {
      {{}, true, false},
      {{{"LC_ALL", "C.UTF-8"}}, true, true},
      {{{"LC_ALL", "en_US.utf8"}}, true, true},
      {{{"LANG", "en_US.UTF-8"}}, false, true},
      {{{"LC_CTYPE", "POSIX"}, {"LANG", "en_US.UTF-8"}}, false, false},
      {{{"LANG", "C.UTF-8"}}, true, false},  // LC_ALL=C comes first
  };
  for (const LocaleCase& c : cases) {
    // The full request is filled in because the shorter calls used above have no place for
    // c_locale.
    RunRequest request;
    request.args = {"BIG.DAT", "/d:c:"};
    request.working_dir = scratch.path;
    request.env = c.env;
    request.c_locale = c.c_locale;
    RunResult r = run_morvaxel(request);
    // Only the summary depends on the locale. The rounds share one folder, so from the second on
    // BIG.001 already exists, and the expected output contains no question about replacing it.
    std::string expected = ex::summary(ex::Summary{}, c.utf8) +
                           ex::total_bytes(10) +
                           ex::creating_file("C:\\BIG.001") + ex::kCompleted;
    EXPECT_EQ(r.exit_status, 0);
    // The first case has no variables, and back() on an empty vector is undefined, so it gets a
    // fixed label; the others are named by the last variable they set.
    EXPECT_TRUE(same_bytes(expected, r.out))
        << (c.env.empty() ? "LC_ALL=C"
                          : c.env.back().first + "=" + c.env.back().second);
  }
}

}  // namespace
}  // namespace morvaxel::test_support
