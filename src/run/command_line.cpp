#include "run/command_line.h"

#include <cstring>

namespace morvaxel {

bool is_host_path(std::string_view word) {
  return word.size() > 2 && word[0] == '/' && word[2] != ':' &&
         word.find('/', 2) != std::string_view::npos;
}

int take_sources(int argc, char** argv, SplitJob& job) {
  int taken = 0;
  for (int i = 1; i < argc && taken < kMaxSources; ++i) {
    if (argv[i][0] == '/' && !is_host_path(argv[i])) break;
    upper_case_ascii(argv[i]);
    // A name cut to fit its field could name another, existing file.
    if (!job.sources[taken].assign(argv[i])) return -1;
    ++taken;
  }
  job.progress.source_count = static_cast<std::uint8_t>(taken);
  return taken;
}

std::uint32_t read_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  return negative ? 0u - value : value;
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
    case 'D':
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
    case 'R':
      options.reserve_bytes = static_cast<std::uint16_t>(read_number(value));
      options.reserve_text.assign(value);
      break;
    case 'S':
      options.piece_size = read_number(value);
      options.size_text.assign(value);
      break;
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
