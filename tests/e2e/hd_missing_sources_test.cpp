// End-to-end: sources that are not there, and the question whether to go
// on without them, answered by one byte of standard input each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pieces.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

// The single "Y" waiting on standard input would answer the question if it were asked. The
// expected output holds neither the question nor an echoed key: with one source there is nothing
// left to go on with, so the run stops right after the summary.
TEST(HdMissingSources, ALoneMissingSourceStopsWithoutAQuestion) {
  ScratchDir scratch;
  RunResult r =
      run_morvaxel_with_input({"GONE.DAT", "/d:c:"}, scratch.path, "Y");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(ex::summary(ex::hard_disk("C:\\", "GONE")) +
                             ex::stopped(ex::kErrNoSources),
                         r.out));
  // Standard error names the file by its host path, while the summary on standard output shows the
  // DOS path.
  EXPECT_EQ(r.err, "morvaxel: " + scratch.path +
                       "/GONE.DAT: open: No such file or directory\n");
  // The whole folder is listed, not just its pieces, so a leftover file of whatever name fails the
  // test too.
  EXPECT_TRUE(list_folder(scratch.path).empty());
}

// Two sources, one of them missing, and one key in answer.
struct AnswerCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* title;
  bool first_missing;  // else the second is missing
  StdinKind stdin_kind;
  // The bytes offered on standard input. With kBytes an empty string means that the input ends
  // before an answer comes.
  std::string input;
  std::string echo;  // what the program writes back for the key
  bool goes_on;      // the answer is taken as yes
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of AnswerCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.title; }

class HdMissingAnswer : public ::testing::TestWithParam<AnswerCase> {};

// Builds the expected output in the order the program writes it: summary, question, echoed key,
// then one of two endings. For SecondMissingNo, A.DAT exists, the question names B.DAT, "N" comes
// back, and the run stops with kErrUserAbort.
TEST_P(HdMissingAnswer, YesGoesOnEverythingElseStops) {
  const AnswerCase& c = GetParam();
  ScratchDir scratch;
  const char* present = c.first_missing ? "B.DAT" : "A.DAT";
  const char* missing = c.first_missing ? "A.DAT" : "B.DAT";
  std::string data = write_random_file(scratch.file(present), 1000, 11);

  RunRequest request;
  // The names are given in lower case, but the files on disk and the names in the question are
  // upper case, so each row also relies on the upper-casing of arguments.
  request.args = {"a.dat", "b.dat", "/d:c:"};
  request.working_dir = scratch.path;
  request.stdin_kind = c.stdin_kind;
  request.stdin_bytes = c.input;
  RunResult r = run_morvaxel(request);

  // The first set is named after the first source, also when that one is
  // passed over.
  std::string expected = ex::summary(ex::hard_disk("C:\\", "A")) +
                         ex::source_missing(missing) + c.echo;
  if (c.goes_on) {
    // The total counts only the source that is there, 1000 bytes, which fit into one piece at the
    // default size.
    expected +=
        ex::total_bytes(1000) + ex::creating_file("C:\\A.001") + ex::kCompleted;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(piece_files(scratch.path), std::vector<std::string>{"A.001"});
    // With first_missing set, these bytes come from B.DAT although the piece is called A.001.
    EXPECT_EQ(read_file(scratch.file("A.001")), data);
  } else {
    // The error is the user's refusal, not kErrNoSources, because one source could still have been
    // split.
    expected += ex::stopped(ex::kErrUserAbort);
    EXPECT_EQ(r.exit_status, 255);
    // Only pieces are looked for here, since the source that does exist is still in the folder.
    EXPECT_TRUE(piece_files(scratch.path).empty());
  }
  EXPECT_TRUE(same_bytes(expected, r.out));
  // The user's answer ended the run, not the missing file; where no answer
  // could come, standard error says so.
  const bool input_ended = c.stdin_kind != StdinKind::kBytes || c.input.empty();
  // A typed Esc and an ended input give the same standard output, and only this message tells them
  // apart. EscStops expects an empty standard error, EndOfInputStops expects the message.
  EXPECT_EQ(r.err, input_ended ? "morvaxel: standard input ended at a "
                                 "prompt; the run stops as after Esc\n"
                               : "");
}

// Y in either case goes on; N, another key, Enter, Esc and the three forms of ended input stop.
// The rows vary which source is missing, so that both positions are met by a yes-or-stop answer.
INSTANTIATE_TEST_SUITE_P(
    Table, HdMissingAnswer,
    ::testing::Values(AnswerCase{.title = "FirstMissingYes",
                                 .first_missing = true,
                                 .stdin_kind = StdinKind::kBytes,
                                 .input = "Y",
                                 .echo = "Y",
                                 .goes_on = true},
                      AnswerCase{.title = "FirstMissingLowerY",
                                 .first_missing = true,
                                 .stdin_kind = StdinKind::kBytes,
                                 .input = "y",
                                 .echo = "y",
                                 .goes_on = true},
                      AnswerCase{.title = "SecondMissingNo",
                                 .first_missing = false,
                                 .stdin_kind = StdinKind::kBytes,
                                 .input = "N",
                                 .echo = "N",
                                 .goes_on = false},
                      AnswerCase{.title = "SecondMissingLowerN",
                                 .first_missing = false,
                                 .stdin_kind = StdinKind::kBytes,
                                 .input = "n",
                                 .echo = "n",
                                 .goes_on = false},
                      AnswerCase{.title = "OtherKeyStops",
                                 .first_missing = false,
                                 .stdin_kind = StdinKind::kBytes,
                                 .input = "Q",
                                 .echo = "Q",
                                 .goes_on = false},
                      AnswerCase{.title = "EnterStops",
                                 .first_missing = false,
                                 .stdin_kind = StdinKind::kBytes,
                                 .input = "\r",
                                 .echo = "\r",
                                 .goes_on = false},
                      // Only the first byte answers; the rest stays unread.
                      AnswerCase{.title = "OnlyOneByteIsRead",
                                 .first_missing = true,
                                 .stdin_kind = StdinKind::kBytes,
                                 .input = "YN",
                                 .echo = "Y",
                                 .goes_on = true},
                      // Esc is not echoed, and the end of input acts as Esc.
                      AnswerCase{.title = "EscStops",
                                 .first_missing = true,
                                 .stdin_kind = StdinKind::kBytes,
                                 .input = "\x1b",
                                 .echo = "",
                                 .goes_on = false},
                      AnswerCase{.title = "EscBeforeYesStops",
                                 .first_missing = true,
                                 .stdin_kind = StdinKind::kBytes,
                                 .input = "\x1bY",
                                 .echo = "",
                                 .goes_on = false},
                      AnswerCase{.title = "EndOfInputStops",
                                 .first_missing = true,
                                 .stdin_kind = StdinKind::kBytes,
                                 .input = "",
                                 .echo = "",
                                 .goes_on = false},
                      AnswerCase{.title = "DevNullStops",
                                 .first_missing = false,
                                 .stdin_kind = StdinKind::kDevNull,
                                 .input = "",
                                 .echo = "",
                                 .goes_on = false},
                      AnswerCase{.title = "ClosedInputStops",
                                 .first_missing = true,
                                 .stdin_kind = StdinKind::kClosed,
                                 .input = "",
                                 .echo = "",
                                 .goes_on = false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) {
      return std::string(info.param.title);
    });

// Three questions take one byte each, in the order of the arguments, and the mixed case shows that
// each key is echoed as typed. Unlike a lone missing source, passing over all of several is a
// success: the total is 0 and the exit status is 0.
TEST(HdMissingSources, AllMissingAndPassedOverCompletesWithoutPieces) {
  ScratchDir scratch;
  RunResult r = run_morvaxel_with_input({"A.DAT", "B.DAT", "C.DAT", "/d:c:"},
                                        scratch.path, "YyY");
  std::string expected =
      ex::summary(ex::hard_disk("C:\\", "A")) + ex::source_missing("A.DAT") +
      "Y" + ex::source_missing("B.DAT") + "y" + ex::source_missing("C.DAT") +
      "Y" + ex::total_bytes(0) + ex::kCompleted;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(expected, r.out));
  // Not even an empty A.001 is made, although the summary names that set.
  EXPECT_TRUE(list_folder(scratch.path).empty());
}

TEST(HdMissingSources, EverySourceIsAskedAboutBeforeSplitting) {
  // The second answer refuses: nothing has been written by then.
  ScratchDir scratch;
  // B.DAT lies between the two missing sources. A program that split source by source would write
  // its piece before asking about C.DAT, and the expected output would then show a total and a
  // created file before the second question.
  write_random_file(scratch.file("B.DAT"), 10, 1);
  RunResult r = run_morvaxel_with_input({"A.DAT", "B.DAT", "C.DAT", "/d:c:"},
                                        scratch.path, "YN");
  std::string expected =
      ex::summary(ex::hard_disk("C:\\", "A")) + ex::source_missing("A.DAT") +
      "Y" + ex::source_missing("C.DAT") + "N" + ex::stopped(ex::kErrUserAbort);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_TRUE(piece_files(scratch.path).empty());
}

// Pieces of 50 bytes cut the 70 bytes of A into 50 and 20, and the 30 bytes of C go into a set of
// their own. The total is 100, and no B.001 appears.
TEST(HdMissingSources, APassedOverSourceStartsNoSetOfItsOwn) {
  // With /n the set after A is named after the next source that is split.
  ScratchDir scratch;
  std::string a = write_random_file(scratch.file("A.DAT"), 70, 1);
  std::string c = write_random_file(scratch.file("C.DAT"), 30, 2);
  RunResult r = run_morvaxel_with_input(
      {"A.DAT", "B.DAT", "C.DAT", "/d:c:", "/n", "/s:50"}, scratch.path, "Y");
  // The summary starts from the defaults, so what /n and /s:50 change has to be set by hand.
  ex::Summary s = ex::hard_disk("C:\\", "A");
  s.new_set = "YES";
  s.size = "50";
  std::string expected = ex::summary(s) + ex::source_missing("B.DAT") + "Y" +
                         ex::total_bytes(100) + ex::creating_file("C:\\A.001") +
                         ex::creating_file("C:\\A.002") +
                         ex::creating_file("C:\\C.001") + ex::kCompleted;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(piece_files(scratch.path),
            (std::vector<std::string>{"A.001", "A.002", "C.001"}));
  EXPECT_EQ(read_file(scratch.file("A.001")), a.substr(0, 50));
  EXPECT_EQ(read_file(scratch.file("A.002")), a.substr(50));
  EXPECT_EQ(read_file(scratch.file("C.001")), c);
}

}  // namespace
}  // namespace morvaxel::test_support
