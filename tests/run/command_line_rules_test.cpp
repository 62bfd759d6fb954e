// The command-line rules: taking the sources, parsing one switch, reading
// the number of /r: and /s:.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/command_line.h"

namespace morvaxel {
namespace {

// A case with no check expects the options to stay as they were, whether the word is refused
// ("/z") or is no switch at all ("plain.txt"). An empty error therefore means "not refused", not
// "a switch was read". With a check, only the fields that check names are looked at.
struct SwitchCase {
  std::string word;
  std::optional<MessageId> error;
  std::function<void(const JobOptions&)> check;  // fields the switch sets
};

// Every field of `a` equal to `b`, to show that a switch changed nothing
// else.
void expect_same_options(const JobOptions& a, const JobOptions& b) {
  // A field added to JobOptions needs its line here too, or a refused switch that changes it would
  // pass unnoticed.
  EXPECT_EQ(a.target_path.view(), b.target_path.view());
  EXPECT_EQ(a.target_name.view(), b.target_name.view());
  EXPECT_EQ(a.volume_label.view(), b.volume_label.view());
  EXPECT_EQ(a.reserve_text.view(), b.reserve_text.view());
  EXPECT_EQ(a.size_text.view(), b.size_text.view());
  EXPECT_EQ(a.clear_target, b.clear_target);
  EXPECT_EQ(a.new_set_per_source, b.new_set_per_source);
  EXPECT_EQ(a.skip_erase_confirm, b.skip_erase_confirm);
  EXPECT_EQ(a.label_mode, b.label_mode);
  EXPECT_EQ(a.reserve_bytes, b.reserve_bytes);
  EXPECT_EQ(a.piece_size, b.piece_size);
  EXPECT_EQ(a.cut_at_line_ends, b.cut_at_line_ends);
  EXPECT_EQ(a.verify_pieces, b.verify_pieces);
}

TEST(ParseSwitch, Table) {
  // These two stand on either side of the limit for /t: values: 79 characters are kept whole, 80
  // are refused rather than cut.
  const std::string name79(79, 'q');
  const std::string name80(80, 'q');
  const std::vector<SwitchCase> cases = {
      {"/b", {}, [](const JobOptions& o) { EXPECT_EQ(o.cut_at_line_ends, 1); }},
      {"/B", {}, [](const JobOptions& o) { EXPECT_EQ(o.cut_at_line_ends, 1); }},
      {"/c", {}, [](const JobOptions& o) { EXPECT_EQ(o.clear_target, 1); }},
      {"/n",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.new_set_per_source, 1); }},
      {"/new",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.new_set_per_source, 1); }},
      {"/n:",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.new_set_per_source, 1); }},
      {"/x",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.skip_erase_confirm, 1); }},
      {"/w", {}, [](const JobOptions& o) { EXPECT_EQ(o.verify_pieces, 1); }},
      {"/Write",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.verify_pieces, 1); }},
      {"/w:", {}, [](const JobOptions& o) { EXPECT_EQ(o.verify_pieces, 1); }},
      {"/d:b:",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.target_path.view(), "B:"); }},
      {"/D:c:",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.target_path.view(), "C:"); }},
      {"/d:a:\\DIR",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.target_path.view(), "A:"); }},
      {"/d:a:/DIR/X",  // a ":" third: a switch, whatever follows
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.target_path.view(), "A:"); }},
      {"/d:1:",
       {},  // the letter itself is not tested
       [](const JobOptions& o) { EXPECT_EQ(o.target_path.view(), "1:"); }},
      {"/d:b", MSG_ERR_DRIVE_COLON, nullptr},
      {"/d:", MSG_ERR_DRIVE_COLON, nullptr},
      {"/d:bb", MSG_ERR_DRIVE_COLON, nullptr},
      {"/d", MSG_ERR_MISSING_PARAM, nullptr},
      {"/db:", MSG_ERR_MISSING_PARAM, nullptr},
      {"/r:512",
       {},
       [](const JobOptions& o) {
         EXPECT_EQ(o.reserve_bytes, 512);
         EXPECT_EQ(o.reserve_text.view(), "512");
       }},
      {"/r:0512",
       {},
       [](const JobOptions& o) {
         // Number and text are kept apart: the leading zero is lost in the number but stays in the
         // text.
         EXPECT_EQ(o.reserve_bytes, 512);
         EXPECT_EQ(o.reserve_text.view(), "0512");
       }},
      {"/r:-1",
       {},
       [](const JobOptions& o) {
         // Only the low 16 bits of the number count for /r:. The value -1 reads as 4294967295,
         // whose low half is 65535, and 70000 in the case below leaves 70000 - 65536 = 4464.
         EXPECT_EQ(o.reserve_bytes, 65535);
         EXPECT_EQ(o.reserve_text.view(), "-1");
       }},
      {"/r:70000",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.reserve_bytes, 4464); }},
      {"/r:abc",
       {},
       [](const JobOptions& o) {
         // A value without digits is no error: the number is 0, and the text is still kept, in
         // upper case.
         EXPECT_EQ(o.reserve_bytes, 0);
         EXPECT_EQ(o.reserve_text.view(), "ABC");
       }},
      {"/r", MSG_ERR_MISSING_PARAM, nullptr},
      {"/s:100",
       {},
       [](const JobOptions& o) {
         EXPECT_EQ(o.piece_size, 100u);
         EXPECT_EQ(o.size_text.view(), "100");
       }},
      {"/s:abc",
       {},
       [](const JobOptions& o) {
         EXPECT_EQ(o.piece_size, 0u);
         EXPECT_EQ(o.size_text.view(), "ABC");
       }},
      {"/s:",
       {},
       [](const JobOptions& o) {
         EXPECT_EQ(o.piece_size, 0u);
         EXPECT_EQ(o.size_text.view(), "");
       }},
      // A rest that is no unit is ignored for the number (units: see
      // ReadSize).
      {"/s:20q",
       {},
       [](const JobOptions& o) {
         EXPECT_EQ(o.piece_size, 20u);
         EXPECT_EQ(o.size_text.view(), "20Q");
       }},
      {"/s:4294967297",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.piece_size, 1u); }},
      {"/s:" + std::string(31, '9'),
       {},
       [](const JobOptions& o) {
         // Only the text is checked here: 31 characters must be held without a cut, though the
         // number they spell is far past 32 bits.
         EXPECT_EQ(o.size_text.view(), std::string(31, '9'));
       }},
      {"/s100", MSG_ERR_MISSING_PARAM, nullptr},
      {"/t:myfile.dat",
       {},
       [](const JobOptions& o) {
         EXPECT_EQ(o.target_name.view(), "MYFILE.DAT");
       }},
      {"/t:",
       {},
       [](const JobOptions& o) { EXPECT_TRUE(o.target_name.empty()); }},
      {"/t:" + name79,
       {},
       [](const JobOptions& o) {
         EXPECT_EQ(o.target_name.view(), std::string(79, 'Q'));
       }},
      {"/t:" + name80, MSG_ERR_BAD_OPTION, nullptr},
      {"/t", MSG_ERR_MISSING_PARAM, nullptr},
      {"/v:backup",
       {},
       [](const JobOptions& o) { EXPECT_EQ(o.volume_label.view(), "BACKUP"); }},
      {"/v:abcdefghijklmno",
       {},
       [](const JobOptions& o) {
         // Unlike a target name, a label that is too long is cut and not refused: of the 15
         // letters given, the first 12 stay.
         EXPECT_EQ(o.volume_label.view(), "ABCDEFGHIJKL");
       }},
      {"/v:-",
       {},
       [](const JobOptions& o) {
         EXPECT_EQ(o.volume_label.view(), "-");
         EXPECT_EQ(o.label_mode, 0);  // decided by the label check
       }},
      {"/v", MSG_ERR_MISSING_PARAM, nullptr},
      {"/a", MSG_ERR_BAD_OPTION, nullptr},
      {"/e", MSG_ERR_BAD_OPTION, nullptr},
      {"/z", MSG_ERR_BAD_OPTION, nullptr},
      {"/1", MSG_ERR_BAD_OPTION, nullptr},
      {"/", MSG_ERR_BAD_OPTION, nullptr},
      {"//", MSG_ERR_BAD_OPTION, nullptr},
      {"//x", MSG_ERR_BAD_OPTION, nullptr},
      {"/q:/x", MSG_ERR_BAD_OPTION, nullptr},
      // Host paths are no switches, and change nothing here; once "/new/x"
      // and "/x/" were /n and /x with junk after the letter.
      {"/home/me/big.dat", {}, nullptr},
      {"/new/x", {}, nullptr},
      {"/x/", {}, nullptr},
      {"///", {}, nullptr},
      {"/:", MSG_ERR_BAD_OPTION, nullptr},
      {"plain.txt", {}, nullptr},
      {"", {}, nullptr},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.word);
    // Both are made anew for each case, so nothing set by an earlier word can hide a change or
    // look like one.
    JobOptions options;
    JobOptions untouched;
    // parse_switch writes into the word it is given, so it gets a copy; c.word must keep its
    // spelling for the comparison at the end of the loop.
    std::string word = c.word;
    std::optional<MessageId> error = parse_switch(options, word.data());
    EXPECT_EQ(error, c.error);
    if (c.check) {
      c.check(options);
    } else {
      // Reached by refused words and by host paths alike: neither may leave a half-read value
      // behind.
      expect_same_options(options, untouched);
    }
    // The word is upper-cased in place whatever it holds.
    std::string upper = c.word;
    for (char& ch : upper) {
      // In ASCII a small letter lies 32 above its capital: 'a' is 97 and 'A' is 65. The range test
      // leaves digits, signs and bytes above 127 alone.
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    }
    // Going through c_str() ends the text at the first zero byte, so a parser that cut the word
    // short while reading it would fail here too.
    EXPECT_EQ(std::string(word.c_str()), upper);
  }
}

// /j reads as the other flags do: the letter, whatever follows it.
TEST(ParseSwitch, JoinIsAFlagLikeTheOthers) {
  const struct {
    const char* word;
    bool join;
  } cases[] = {
      {"/j", true},  {"/J", true},    {"/jx", true},     {"/JOIN", true},
      {"/j:", true}, {"/j:a:", true}, {"/j/x/y", false},  // a host path
      {"/", false},  {"j", false},    {"/x", false},     {"", false},
  };
  for (const auto& c : cases) {
    // A second slash further on, as in "/j/x/y", makes the word a host path before its letter
    // counts, the same line that parse_switch draws for "/new/x".
    EXPECT_EQ(is_join_switch(c.word), c.join) << c.word;
  }
}

// All six words go into one JobOptions, as on a real command line. A shorter value must replace a
// longer one whole: "X" after "FIRST" may not leave "XIRST". A flag given twice stays 1 and is not
// toggled.
TEST(ParseSwitch, LaterValuesReplaceEarlierOnesAndFlagsStaySet) {
  JobOptions options;
  std::string words[] = {"/s:10", "/n", "/t:first", "/s:20", "/n", "/t:x"};
  for (std::string& w : words)
    EXPECT_EQ(parse_switch(options, w.data()), std::nullopt);
  EXPECT_EQ(options.piece_size, 20u);
  EXPECT_EQ(options.size_text.view(), "20");
  EXPECT_EQ(options.target_name.view(), "X");
  EXPECT_EQ(options.new_set_per_source, 1);
}

// The length has to be tested before the field is written, or the refused name would already have
// replaced KEEP.
TEST(ParseSwitch, ARefusedTargetNameKeepsTheEarlierOne) {
  JobOptions options;
  std::string good = "/t:keep";
  std::string bad = "/t:" + std::string(80, 'z');
  EXPECT_EQ(parse_switch(options, good.data()), std::nullopt);
  EXPECT_EQ(parse_switch(options, bad.data()), MSG_ERR_BAD_OPTION);
  EXPECT_EQ(options.target_name.view(), "KEEP");
}

// The rules in the table: leading blanks are skipped, one sign may follow, then digits are read up
// to the first other character. A second sign or a blank after the sign leaves no digits, hence 0.
// The result wraps at 2^32 = 4294967296, so 4294967297 gives 1 and -65536 gives 4294967296 - 65536
// = 4294901760.
TEST(ReadNumber, Table) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"", 0},
      {"0", 0},
      {"123", 123},
      {"  42", 42},
      {"\t 7", 7},
      {"+5", 5},
      {"-1", 4294967295u},
      {"-0", 0},
      {"-65536", 4294901760u},
      {"12ABC", 12},
      {"12 34", 12},
      {"ABC", 0},
      {"-", 0},
      {"+-3", 0},
      {"- 3", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"4294967297", 1},
      {"99999999999999999999", 1661992959u},
      {"000000000000000000000000000100", 100},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(read_number(text), value) << "\"" << text << "\"";
  }
}

// /s: values: a unit right behind the digits, and nothing after it,
// multiplies; any other rest is ignored as by read_number.  A unit value
// past 4294967295 is refused (nullopt); 4G and 4GB are that largest size.
TEST(ReadSize, UnitsAfterTheDigits) {
  // A unit alone counts in powers of 1024, one with B in powers of 1000: 100K is 102400, 100KB is
  // 100000. 4GB is the exception, taken as 4G and not as 4000000000. A product of exactly 2^32,
  // such as 4096M, becomes 4294967295, while 4097M is past it and refused. The negative -1K is not
  // refused but wraps to 4294967296 - 1024 = 4294966272.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"100", 100},
      {"100K", 102400},
      {"100k", 102400},
      {"1M", 1048576},
      {"3G", 3221225472u},
      {"100KB", 100000},
      {"100kb", 100000},
      {"2MB", 2000000},
      {"3999MB", 3999000000u},
      {"+2K", 2048},
      {" 1K", 1024},
      {"4G", 4294967295u},
      {"4gb", 4294967295u},
      {"+04G", 4294967295u},
      {"4096M", 4294967295u},
      {"4194303K", 4294966272u},
      {"4294967295", 4294967295u},
      {"5G", std::nullopt},
      {"5GB", std::nullopt},
      {"4097M", std::nullopt},
      {"4194305K", std::nullopt},
      // Digits that wrap as a plain number are not taken for a small size.
      {"4294967297K", std::nullopt},
      {"99999999999999999999G", std::nullopt},
      // A plain number wraps, and so does a negative value.
      {"4294967296", 0},
      {"-1K", 4294966272u},
      // Anything else after the digits is ignored, unit or not.
      {"100KX", 100},
      {"100KIB", 100},
      {"100 K", 100},
      {"100B", 100},
      {"100T", 100},
      {"K", 0},
      {"KB", 0},
      {"", 0},
  };
  for (const auto& [text, value] : cases) {
    // The comparison is between optionals, so a refused size (nullopt for 5G) is never mistaken
    // for a size of 0 (as for "K").
    EXPECT_EQ(read_size(text), value) << "\"" << text << "\"";
  }
}

TEST(ParseSwitch, SizeUnitsKeepTheValueAsTyped) {
  JobOptions options;
  std::string word = "/s:64k";
  EXPECT_EQ(parse_switch(options, word.data()), std::nullopt);
  // The number is 64 * 1024, while the text keeps the unit and is not rewritten as 65536; "as
  // typed" holds except for the upper case.
  EXPECT_EQ(options.piece_size, 65536u);
  EXPECT_EQ(options.size_text.view(), "64K");
}

// Runs take_sources on a copy of `words` (word 0 is the program).
struct Taken {
  // The number of sources, or -1 when a name does not fit; after -1 both lists below stay empty.
  int count;
  std::vector<std::string> sources;
  std::vector<std::string> words_after;
};

// The words come by value because take_sources upper-cases them in place. The pointers in argv
// lead into these strings, so `words` must not grow or shrink once they are collected. No null
// pointer ends argv here, unlike in main: the count alone bounds it.
Taken take(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  SplitJob job;
  Taken t;
  t.count = take_sources(static_cast<int>(argv.size()), argv.data(), job);
  if (t.count < 0) return t;
  EXPECT_EQ(job.progress.source_count, t.count);
  for (int i = 0; i < t.count; ++i) {
    // Copied into strings of their own, since `job` is gone when this function returns.
    t.sources.emplace_back(job.sources[i].view());
  }
  for (std::string& w : words) t.words_after.emplace_back(w.c_str());
  return t;
}

TEST(TakeSources, LeadingWordsUpToTheFirstSwitch) {
  Taken t = take({"morvaxel", "big.dat", "data/Part2", "/s:1", "later.txt"});
  // The program's own word is not counted, and it keeps its small letters below, so it is passed
  // over and not converted.
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.sources, (std::vector<std::string>{"BIG.DAT", "DATA/PART2"}));
  // The sources are upper-cased in place; the switch is left to the
  // switch parser and the word after it is no source.
  EXPECT_EQ(t.words_after,
            (std::vector<std::string>{"morvaxel", "BIG.DAT", "DATA/PART2",
                                      "/s:1", "later.txt"}));
}

TEST(TakeSources, ANameThatDoesNotFitIsNeverCut) {
  // The longest name that fits is one character shorter than kSourceNameWidth.
  std::string widest(kSourceNameWidth - 1, 'A');
  EXPECT_EQ(take({"m", widest, "/d:c:"}).sources,
            std::vector<std::string>{widest});
  EXPECT_EQ(take({"m", widest + "B", "/d:c:"}).count, -1);
  // One name that is too long refuses the whole call, even after a good one; the sources before it
  // are not returned as a shorter list.
  EXPECT_EQ(take({"m", "small.txt", widest + "/BIG.DAT"}).count, -1);
}

TEST(TakeSources, AbsoluteHostPathsAreSources) {
  Taken t =
      take({"m", "/home/Me/big.dat", "small.txt", "/tmp/x/", "/n", "/var/y"});
  // "/tmp/x/" is a path by its second slash, but "/n" ends the list, so "/var/y" is not taken
  // although it is a path as well.
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.sources, (std::vector<std::string>{"/HOME/ME/BIG.DAT",
                                                 "SMALL.TXT", "/TMP/X/"}));
  // A word that only looks like a path up to its second character is
  // still a switch, and ends the list.
  for (const char* word : {"/d:c:/x", "/n", "//x", "/"}) {
    // The count is 0 and not 1: "big.dat" behind the switch is not picked up.
    EXPECT_EQ(take({"m", word, "big.dat"}).count, 0) << word;
  }
}

// A fifth word is neither an error nor a source: the count stops at 4, and "e" keeps its small
// letter because it was never reached.
TEST(TakeSources, AtMostFour) {
  Taken t = take({"m", "a", "b", "c", "d", "e"});
  EXPECT_EQ(t.count, 4);
  EXPECT_EQ(t.sources, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(t.words_after.back(), "e");
}

TEST(TakeSources, NoneWhenTheFirstArgumentIsASwitch) {
  // No source at all gives 0, which callers can tell from the -1 of a name that does not fit.
  EXPECT_EQ(take({"m", "/d:c:", "big.dat"}).count, 0);
}

TEST(TakeSources, OnlyAsciiLettersAreUpperCased) {
  // The bytes above 127 must come through unchanged, both the UTF-8 pair c3 a9 and the lone e4,
  // which is not valid UTF-8. In the literal the "_" also ends the escape: a hex digit right
  // behind \xe4 would be read as part of it.
  Taken t = take({"m", "caf\xc3\xa9-\xe4_1.dat"});
  // Stops the test here on any other count, as sources[0] may not exist then.
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.sources[0], "CAF\xc3\xa9-\xe4_1.DAT");
}

TEST(TakeSources, NamesOf255CharactersAreKeptWhole) {
  // 251 letters and the 4 of ".dat" make 255, so kSourceNameWidth must stay at 256 or more for
  // this to hold.
  std::string name(251, 'n');
  name += ".dat";
  Taken t = take({"m", name});
  ASSERT_EQ(t.count, 1);
  EXPECT_EQ(t.sources[0], std::string(251, 'N') + ".DAT");
}

}  // namespace
}  // namespace morvaxel
