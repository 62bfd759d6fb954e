/*
 * Writes the text of a DOS batch file that joins the pieces of a kit's sets with COPY /B.
 * kit_batch_text appends to one Batch a fixed head, a section for each set from add_set, and a
 * tail of shared endings. Set s starts at the label S and its number, and a set whose pieces have
 * no DOS names jumps to the label after it. At run time the parts share four variables: JF is
 * where the pieces come from, JM marks a missing piece, JN is a name in the way and JS is the set
 * at work.
 */
#include <cstddef>
#include <string>
#include <string_view>

#include "set/restore_kit.h"
#include "set/set_names.h"

namespace morvaxel {
namespace {

// Marks that a DOS name may hold besides letters and digits.  Kept to
// those that COMMAND.COM (and the command interpreter of later systems)
// reads as nothing but a letter of a name: no % (a variable), no ( ) (a
// FOR list), no & ^ < > | (commands and redirection elsewhere).
constexpr std::string_view kDosMarks = "!#$'-@_`{}~";

// A point, a blank and bytes past ASCII are refused, so is_dos_name has to split off the extension
// before it tests the letters.
bool is_dos_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || kDosMarks.find(c) != std::string_view::npos;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// DOS takes a device name for the device whatever extension follows it, so is_dos_name hands over
// the base alone: con.txt is refused just as CON is.
bool is_device_name(std::string_view base) {
  const std::string b = upper(base);
  for (std::string_view device :
       {"CON", "PRN", "AUX", "NUL", "CLOCK$", "COM1", "COM2", "COM3", "COM4",
        "LPT1", "LPT2", "LPT3"}) {
    if (b == device) return true;
  }
  return false;
}

// `text` as ECHO can show it: a % doubled, and the signs of redirection
// shown as _.
std::string echo_safe(std::string_view text) {
  // A batch line turns %% back into one %, so the text 50%>A is written as 50%%_A and shows as
  // 50%_A.
  std::string out;
  for (char c : text) {
    if (c == '%') {
      out += "%%";
    } else if (c == '<' || c == '>' || c == '|') {
      out += '_';
    } else {
      out += c;
    }
  }
  return out;
}

// COMMAND.COM reads at most 127 characters of a line.
constexpr std::size_t kDosLineWidth = 127;

// echo_safe(text), cut with "..." where it would take more than `room`
// characters.
std::string echo_fitted(std::string_view text, std::size_t room) {
  // With room 6 the text A%BCDEF would take 8 characters once doubled. A and %% are kept (1 + 2 +
  // 3 for the dots is 6), B would make 7, and the result is A%%... at exactly 6. A room below 3
  // still gets the three dots.
  std::string out = echo_safe(text);
  if (out.size() <= room) return out;
  out.clear();
  for (char c : text) {
    // Each source character is made safe by itself, so the cut falls between characters and never
    // inside a %% pair.
    std::string one = echo_safe(std::string_view(&c, 1));
    if (out.size() + one.size() + 3 > room) break;
    out += one;
  }
  return out + "...";
}

// "1 piece", "7 pieces".
std::string pieces_text(int count) {
  return std::to_string(count) + (count == 1 ? " piece" : " pieces");
}

// The number must lie in 0 to 999 to give three digits: 7 gives .007 and 123 gives .123.
// add_copies relies on those last three characters for its labels.
std::string piece_name(std::string_view base, int number) {
  std::string name = upper(base);
  name += '.';
  name += static_cast<char>('0' + number / 100);
  name += static_cast<char>('0' + number / 10 % 10);
  name += static_cast<char>('0' + number % 10);
  return name;
}

// The batch text as it grows. Each line gets the CR LF that DOS text files end their lines with;
// its length is not checked here, so callers with long texts fit them first.
struct Batch {
  std::string text;
  void line(std::string_view l) {
    text += l;
    text += "\r\n";
  }
};

void add_fixed_head(Batch& b, const KitSets& kit) {
  b.line("@ECHO OFF");
  b.line("REM Restore kit written by MORVAXEL: joins the pieces of the sets");
  b.line(
      "REM below with COPY /B.  Run it in an empty folder on the hard disk:");
  b.line("REM   A:JOIN      copies each piece off its diskette in drive A:");
  b.line("REM   A:JOIN B:   the same from drive B:");
  b.line("REM   JOIN .      takes the pieces in the current folder");
  b.line("REM The folder needs room for the pieces and twice the set.  DOS");
  b.line("REM cannot measure a piece: sh JOIN.SH checks sizes and SHA-256.");
  // JF ends up as a prefix put straight before a piece's name: A: gives A:NAME.001. A point, typed
  // or set as the default when the kit has no diskette drive, is turned into nothing, which stands
  // for the current folder and makes the sections skip their copying.
  b.line("SET JF=%1");
  b.line(kit.diskette_drive != 0
             ? std::string("IF \"%1\"==\"\" SET JF=") + kit.diskette_drive + ':'
             : std::string("IF \"%1\"==\"\" SET JF=."));
  b.line("IF \"%JF%\"==\".\" SET JF=");
  b.line("IF \"%JF%\"==\"\" GOTO S1");
  // A JOIN.BAT both here and at JF is taken to mean that the run was started on the diskette
  // itself. Only then is the advice shown and the run ended; if either is absent the work goes on
  // at S1.
  b.line("IF NOT EXIST JOIN.BAT GOTO S1");
  b.line("IF NOT EXIST %JF%JOIN.BAT GOTO S1");
  b.line("ECHO Run JOIN in an empty folder on the hard disk, for example:");
  b.line("ECHO MD C:\\JOINED, then CD C:\\JOINED, then A:JOIN");
  b.line("GOTO END");
}

// Reached from above only when the last section is through. MISS, THERE and FAIL are jumped to and
// end the whole run, not just the set. FAIL runs on into END, which clears the variables because
// what a batch file sets stays in the environment after it.
void add_fixed_tail(Batch& b) {
  b.line("ECHO JOIN is done.");
  b.line("GOTO END");
  b.line(":MISS");
  b.line("ECHO A piece is missing: nothing of set %JS% is joined.");
  b.line("GOTO END");
  b.line(":THERE");
  b.line("ECHO %JN% is here already: move it away first.");
  b.line("ECHO Nothing of set %JS% is joined.");
  b.line("GOTO END");
  b.line(":FAIL");
  b.line("ECHO COPY could not join set %JS% (is the disk full?).");
  b.line("IF EXIST %JS%.$$1 DEL %JS%.$$1");
  b.line("IF EXIST %JS%.$$2 DEL %JS%.$$2");
  b.line(":END");
  b.line("SET JF=");
  b.line("SET JM=");
  b.line("SET JN=");
  b.line("SET JS=");
}

// The pieces copied off their diskettes, one asked for at a time: a
// diskette without the piece is asked for again (Ctrl-C ends the run).
void add_copies(Batch& b, const KitSet& set, int s) {
  const std::string here = "H" + std::to_string(s);
  b.line("IF \"%JF%\"==\"\" GOTO " + here);
  for (int n = 1; n <= set.piece_count; ++n) {
    const std::string piece = piece_name(set.base.view(), n);
    // The last three digits are the piece's and those before them the set's, so labels of
    // different sets cannot meet: set 1 with piece 101 gives G1101, set 11 with piece 1 gives
    // G11001.
    const std::string label =
        "G" + std::to_string(s) + piece.substr(piece.size() - 3);
    b.line(":" + label);
    b.line("ECHO Put the diskette with " + piece + " in drive %JF%");
    b.line("PAUSE");
    b.line("IF NOT EXIST %JF%" + piece + " GOTO " + label);
    b.line("COPY %JF%" + piece + " " + piece);
  }
  b.line(":" + here);
}

// Each piece checked on a line of its own (FOR would take a dozen a line,
// but not every command interpreter that runs DOS batch files has it).
void add_presence_checks(Batch& b, const KitSet& set) {
  // No check jumps away, so all missing pieces of the set are named before add_set tests JM and
  // goes to MISS.
  for (int n = 1; n <= set.piece_count; ++n) {
    const std::string piece = piece_name(set.base.view(), n);
    b.line("IF NOT EXIST " + piece + " ECHO " + piece + " is missing.");
    b.line("IF NOT EXIST " + piece + " SET JM=1");
  }
}

// COPY /B in groups that fit a line, each taking in the file of the group
// before, between two temporary names.
void add_joins(Batch& b, const KitSet& set, const std::string& result) {
  const std::string base = upper(set.base.view());
  const std::string temp[2] = {base + ".$$1", base + ".$$2"};
  int which = 0;
  std::string sources;
  bool first_group = true;
  // Writes one COPY and makes its output the first source of the next. For a base A the first
  // group goes to A.$$1, the second joins A.$$1 and more pieces into A.$$2, the third goes back to
  // A.$$1. The older temporary is deleted only once the newer one exists, since until then it
  // holds the only joined copy.
  auto flush = [&] {
    const std::string& out = temp[which];
    b.line("COPY /B " + sources + " " + out);
    b.line("IF NOT EXIST " + out + " GOTO FAIL");
    if (!first_group) b.line("DEL " + temp[1 - which]);
    first_group = false;
    sources = temp[which];
    which = 1 - which;
  };
  for (int n = 1; n <= set.piece_count; ++n) {
    const std::string piece = piece_name(set.base.view(), n);
    const std::size_t fixed =
        std::string_view("COPY /B  ").size() + temp[which].size();
    if (!sources.empty() &&
        fixed + sources.size() + 1 + piece.size() > kDosLineLimit) {
      flush();
    }
    if (!sources.empty()) sources += '+';
    sources += piece;
  }
  // The last group always goes through a temporary name too, even for a set of one piece, so the
  // result's name appears only on a whole join and the pieces stay as they were.
  flush();
  b.line("REN " + sources + " " + result);
}

void add_set(Batch& b, const KitSet& set, int s) {
  const std::string label = "S" + std::to_string(s);
  const std::string next = "S" + std::to_string(s + 1);
  const std::string base(set.base.view());
  b.line(":" + label);
  // is_dos_name allows an extension, but a base with a point would give piece names with two, such
  // as A.B.001, so a point is refused separately.
  if (!is_dos_name(base) || base.find('.') != std::string::npos) {
    b.line("ECHO The pieces of set " + echo_safe(base) +
           " have no DOS names: split it again");
    b.line("ECHO with /t: and a name of at most 8 letters.");
    b.line("GOTO " + next);
    return;
  }
  const std::string ubase = upper(base);
  b.line("REM Set " + ubase + ": " + pieces_text(set.piece_count));
  b.line("SET JS=" + ubase);
  add_copies(b, set, s);
  // Cleared first, as a JM left in the environment from before the run would read as a missing
  // piece.
  b.line("SET JM=");
  add_presence_checks(b, set);
  if (set.recovery_count > 0) {
    // Where MORVAXEL is, its own join rebuilds what the set lacks.
    b.line("IF \"%JM%\"==\"1\" ECHO Set " + ubase + " has " +
           kit_recovery_names(set, ubase) + '.');
    b.line("IF \"%JM%\"==\"1\" ECHO On Linux, morvaxel " + ubase +
           std::string(kListExtension) + " /j can rebuild " +
           kit_recovery_reach(set) + '.');
  }
  b.line("IF \"%JM%\"==\"1\" GOTO MISS");

  std::string result = ubase;
  // A single source with a DOS name gets that name back. Otherwise the result is called by the
  // set's base alone, with no extension, and the lines at the end tell what it is.
  const bool one =
      set.source_count == 1 && is_dos_name(set.sources[0].name.view());
  if (one) result = upper(set.sources[0].name.view());
  // The temporary names are tested as well, before any join: COPY would write over such a file,
  // and FAIL deletes whatever stands at them.
  for (const std::string& name : {result, ubase + ".$$1", ubase + ".$$2"}) {
    b.line("SET JN=" + name);
    b.line("IF EXIST " + name + " GOTO THERE");
  }
  add_joins(b, set, result);
  if (one) {
    b.line("ECHO " + result + " is joined from " +
           pieces_text(set.piece_count) + ".");
  } else if (set.source_count == 1) {
    b.line("ECHO " + result + " is joined from " +
           pieces_text(set.piece_count) + ": it is");
    const std::string tail = ", a name DOS cannot give.";
    // The 5 is the length of "ECHO " and the tail has 25 characters, which leaves 97 for the name.
    b.line("ECHO " +
           echo_fitted(set.sources[0].name.view(),
                       kDosLineWidth - 5 - tail.size()) +
           tail);
  } else {
    b.line("ECHO " + result + " is joined from " +
           pieces_text(set.piece_count) + ": it holds " +
           std::to_string(set.source_count) + " files in turn,");
    b.line("ECHO which DOS cannot cut apart (split with /n for DOS):");
    for (int i = 0; i < set.source_count; ++i) {
      const std::string head =
          "ECHO   " + std::to_string(set.sources[i].size) + " bytes: ";
      b.line(head + echo_fitted(set.sources[i].name.view(),
                                kDosLineWidth - head.size()));
    }
  }
}

}  // namespace

bool is_dos_name(std::string_view name) {
  // Split at the first point, so a second one lands in the extension and is refused there as no
  // DOS letter: A.B.C fails although B.C has only three characters.
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  for (char c : base) {
    if (!is_dos_letter(c)) return false;
  }
  for (char c : ext) {
    if (!is_dos_letter(c)) return false;
  }
  return !is_device_name(base);
}

std::string kit_batch_text(const KitSets& kit) {
  Batch b;
  add_fixed_head(b, kit);
  for (int s = 0; s < kit.count; ++s) add_set(b, kit.sets[s], s + 1);
  // The label after the last set is where a skipped last set jumps. In a kit of no sets it is S1,
  // which the head jumps to.
  b.line(":S" + std::to_string(kit.count + 1));
  add_fixed_tail(b);
  return b.text;
}

}  // namespace morvaxel
