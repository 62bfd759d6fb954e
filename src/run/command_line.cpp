#include "run/command_line.h"

#include <cstring>
#include <string>

#include "platform/notes/diagnostics.h"

namespace morvaxel {

bool is_host_path(std::string_view word) {
  // The length test keeps the read of word[2] in range. "/home" holds no second slash, so it
  // counts as a switch.
  return word.size() > 2 && word[0] == '/' && word[2] != ':' &&
         word.find('/', 2) != std::string_view::npos;
}

bool is_join_switch(std::string_view word) {
  return word.size() >= 2 && word[0] == '/' &&
         (word[1] == 'j' || word[1] == 'J') && !is_host_path(word);
}

int take_sources(int argc, char** argv, SplitJob& job) {
  int taken = 0;
  // Words past kMaxSources stay in argv, where run_split's own loop reports them.
  for (int i = 1; i < argc && taken < kMaxSources; ++i) {
    if (argv[i][0] == '/' && !is_host_path(argv[i])) break;
    // A name cut to fit its field could name another, existing file.  The
    // count then says which word did not fit, still as it was typed.
    if (!job.sources[taken].assign(argv[i])) {
      job.progress.source_count = static_cast<std::uint8_t>(taken);
      return -1;
    }
    upper_case_ascii(argv[i]);
    job.sources[taken].upper_case();
    ++taken;
  }
  job.progress.source_count = static_cast<std::uint8_t>(taken);
  return taken;
}

namespace {

// Where the number of a /r: or /s: value ends, and its value: blanks and
// tabs, a sign, the digits.
struct NumberRead {
  std::uint32_t value = 0;
  std::uint64_t whole = 0;  // the digits unwrapped, held at a cap
  std::size_t end = 0;
  bool has_digits = false;
  bool negative = false;
};

constexpr std::uint64_t kWholeCap = std::uint64_t{1}
                                    << 33;  // times a unit, within 64 bits

NumberRead read_leading_number(std::string_view text) {
  NumberRead n;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    n.negative = text[i] == '-';
    ++i;
  }
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    n.value = n.value * 10u + digit;
    n.whole = n.whole >= kWholeCap ? kWholeCap : n.whole * 10u + digit;
    n.has_digits = true;
  }
  if (n.negative) n.value = 0u - n.value;
  n.end = i;
  return n;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

}  // namespace

std::uint32_t read_number(std::string_view text) {
  return read_leading_number(text).value;
}

std::optional<std::uint32_t> read_size(std::string_view text) {
  NumberRead n = read_leading_number(text);
  std::string_view unit = text.substr(n.end);
  if (!n.has_digits || unit.empty() || unit.size() > 2) return n.value;
  if (unit.size() == 2 && upper(unit[1]) != 'B') return n.value;
  const bool decimal = unit.size() == 2;
  std::uint32_t factor = 0;
  switch (upper(unit[0])) {
    case 'K':
      factor = decimal ? 1000u : 1024u;
      break;
    case 'M':
      factor = decimal ? 1000000u : 1048576u;
      break;
    case 'G':
      factor = decimal ? 1000000000u : 1073741824u;
      break;
    default:
      return n.value;
  }
  // A negative value wraps modulo 2^32, as the number itself does.
  if (n.negative) return n.value * factor;
  // 4G and 4GB stand for the largest size 32 bits hold, as FAT32's largest
  // file; so does any other unit value of exactly 4 GiB (4096M).
  const bool four_g = n.whole == 4 && upper(unit[0]) == 'G';
  if (four_g || n.whole * factor == std::uint64_t{kLargestSize} + 1)
    return kLargestSize;
  if (n.whole * factor > kLargestSize) return std::nullopt;
  return static_cast<std::uint32_t>(n.whole * factor);
}

void note_command_line_stop(MessageId error, std::string_view typed) {
  std::string line;
  switch (error) {
    case MSG_ERR_NO_SOURCES:
      line = "no source before the first switch (sources come first)";
      break;
    case MSG_ERR_PATH_TOO_LONG:
      line.append(typed).append(": a source name of more than ");
      line += std::to_string(SourceName::kCapacity);
      line += " characters";
      break;
    case MSG_ERR_BAD_OPTION:
      // A /t: value too long for its field is the one bad value.
      if (typed.size() > 2 && upper(typed[1]) == 'T' && typed[2] == ':') {
        line.append(typed).append(": a name of more than ");
        line += std::to_string(JobOptions{}.target_name.kCapacity);
        line += " characters";
      } else if (typed.size() > 2 && upper(typed[1]) == 'S' &&
                 typed[2] == ':') {
        line.append(typed).append(": more than ");
        line += std::to_string(kLargestSize);
        line += " bytes a piece, the most /s:4G gives";
      } else if (typed.size() > 2 && upper(typed[1]) == 'P' &&
                 typed[2] == ':') {
        line.append(typed).append(
            ": recovery pieces are counted from 1 to 32, /p:N");
      } else {
        line.append(typed).append(": no such switch");
      }
      break;
    case MSG_ERR_MISSING_PARAM:
      line.append(typed).append(": a switch that takes a value is written /");
      line += typed.size() > 1 ? typed[1] : '?';
      line += ":VALUE";
      break;
    case MSG_ERR_DRIVE_COLON:
      line.append(typed).append(
          ": a drive is written with a colon after its letter, /d:X:");
      break;
    default:
      return;
  }
  line += "; see morvaxel --help";
  platform::note_failure_text(line);
}

void report_ignored_word(std::string_view typed, bool after_switch) {
  std::string line(typed);
  // Before the first switch a word is left over only when take_sources has filled all its places,
  // so the flag alone picks the reason.
  line += after_switch ? ": ignored: source names come before the switches"
                       : ": ignored: four sources at most";
  platform::report_note(line);
}

std::optional<MessageId> parse_switch(JobOptions& options, char* word) {
  upper_case_ascii(word);
  if (word[0] != '/' || is_host_path(word)) return std::nullopt;
  std::string_view w(word);
  char letter = w.size() > 1 ? w[1] : '\0';
  switch (letter) {
    case 'B':
      options.cut_at_line_ends = 1;
      return std::nullopt;
    case 'C':
      options.clear_target = 1;
      return std::nullopt;
    case 'N':
      options.new_set_per_source = 1;
      return std::nullopt;
    case 'X':
      options.skip_erase_confirm = 1;
      return std::nullopt;
    case 'W':
      options.verify_pieces = 1;
      return std::nullopt;
    case 'M':
      options.checksum_lists = 1;
      return std::nullopt;
    case 'K':
      // The kit stands beside the list, which it needs no less.
      options.restore_kit = 1;
      options.checksum_lists = 1;
      return std::nullopt;
    case 'D':
    case 'P':
    case 'R':
    case 'S':
    case 'T':
    case 'V':
      break;
    default:
      return MSG_ERR_BAD_OPTION;
  }
  if (w.size() < 3 || w[2] != ':') return MSG_ERR_MISSING_PARAM;
  std::string_view value = w.substr(3);
  switch (letter) {
    case 'D':
      if (w.size() < 5 || w[4] != ':') return MSG_ERR_DRIVE_COLON;
      options.target_path.assign(w.substr(3, 2));
      break;
    case 'P': {
      // 1 to 32 recovery pieces, the number read as /r: and /s: read
      // theirs (blanks, a + sign, leading zeros), but whole: a value with
      // text after the digits, or one that wraps, is refused rather than
      // taken for fewer recovery pieces than meant.
      const NumberRead n = read_leading_number(value);
      if (!n.has_digits || n.negative || n.end != value.size() || n.whole < 1 ||
          n.whole > 32) {
        return MSG_ERR_BAD_OPTION;
      }
      const auto count = static_cast<std::uint32_t>(n.whole);
      options.recovery_pieces = static_cast<std::uint8_t>(count);
      // The recovery pieces' geometry stands beside the list's digests.
      options.checksum_lists = 1;
      break;
    }
    case 'R':
      options.reserve_bytes = static_cast<std::uint16_t>(read_number(value));
      options.reserve_text.assign(value);
      break;
    case 'S': {
      std::optional<std::uint32_t> size = read_size(value);
      if (!size) return MSG_ERR_BAD_OPTION;
      options.piece_size = *size;
      options.size_text.assign(value);
      // The summary shows what 4G stands for, not the word.
      if (*size == kLargestSize && read_number(value) != kLargestSize) {
        options.size_text.assign(std::to_string(kLargestSize));
      }
      break;
    }
    case 'T':
      // A name that does not fit its field is refused rather than cut, so
      // that pieces are never named after a different name than typed.
      if (value.size() > options.target_name.kCapacity) {
        return MSG_ERR_BAD_OPTION;
      }
      options.target_name.assign(value);
      break;
    case 'V':
      options.volume_label.assign(value);  // cut to 12 characters
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace morvaxel
