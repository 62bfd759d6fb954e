#include "run/summary.h"

#include "base/digits.h"
#include "console/console.h"
#include "console/format.h"
#include "platform/platform.h"
#include "set/recovery_format.h"

namespace morvaxel {
namespace {

// The banner's frame, in code page 437 or, for a UTF-8 terminal, as the
// same characters in UTF-8.
struct Frame {
  std::string_view left, bar, title_left, title_right, right;
};
constexpr Frame kFrame437 = {"\xD5", "\xCD", "\xB5", "\xC6", "\xB8"};
constexpr Frame kFrameUtf8 = {"\u2552", "\u2550", "\u2561", "\u255E", "\u2555"};

// Wide enough for the longest summary: every value at its longest, the frame
// in UTF-8.
using SummaryText = BoundedText<1024>;

void add_line(SummaryText& text, std::string_view label,
              std::string_view value) {
  text.append(label);
  text.append(value);
}

// The banner line, with the line breaks before it.
void add_banner(SummaryText& text) {
  const Frame& frame = platform::console_wants_utf8() ? kFrameUtf8 : kFrame437;
  text.append("\r\n\n");
  text.append(frame.left);
  for (int i = 0; i < 31; ++i) text.append(frame.bar);
  text.append(frame.title_left);
  text.append(" MORVAXEL ver. " MORVAXEL_VERSION " ");
  text.append(frame.title_right);
  text.append(frame.bar);
  text.append(frame.bar);
  text.append(frame.right);
}

}  // namespace

std::string_view yes_no_text(std::uint8_t flag) {
  return flag != 0 ? "YES" : "NO";
}

void show_options(const JobView& view) {
  const JobOptions& options = view.options;
  bool floppy = view.is_floppy != 0;

  SummaryText text;
  add_banner(text);
  text.append("\r\n Specified options are:");

  add_line(text, "\r\n   Target Drive Type:               ",
           floppy ? "FLOPPY DISK" : "HARD DISK");
  add_line(text, "\r\n   Target Destination:              ",
           options.target_path.view());
  add_line(text, "\r\n   Target Filename sequence:        ",
           view.capacity.piece_path.view());
  text.append(".???");
  add_line(text, "\r\n   New Set for each Source =        ",
           yes_no_text(options.new_set_per_source));
  add_line(text, "\r\n   Clear Target Disk =              ",
           yes_no_text(options.clear_target));

  std::string_view label = options.volume_label.view();
  text.append("\r\n   New Volume Label is:             ");
  if (label.empty()) {
    text.append("<UNCHANGED>");
  } else if (label[0] == '+') {
    text.append("<COPY-FILENAME>");
  } else if (label[0] == '-') {
    text.append("<DELETE>");
    text.append(label);
  } else {
    text.append(label);
  }

  std::string_view reserve = "N/A";
  if (floppy) {
    reserve = options.reserve_text.empty() ? "0" : options.reserve_text.view();
  }
  add_line(text, "\r\n   Bytes to reserve on each target: ", reserve);
  add_line(text, "\r\n   Size of Hard Disk Files =        ",
           floppy ? "N/A" : options.size_text.view());
  add_line(text, "\r\n   Split at line endings only =     ",
           yes_no_text(options.cut_at_line_ends));
  add_line(text, "\r\n   Skip target erase verification = ",
           yes_no_text(options.skip_erase_confirm));
  // A switch beyond the ten adds its line only when it is given, so that a
  // run without it shows the summary it always did.
  if (options.verify_pieces != 0) {
    add_line(text, "\r\n   Verify written pieces =          ", "YES");
  }
  if (options.checksum_lists != 0) {
    add_line(text, "\r\n   Checksum list for each set =     ", "YES");
  }
  if (options.restore_kit != 0) {
    add_line(text, "\r\n   Restore kit for each set =       ", "YES");
  }
  if (options.recovery_pieces != 0) {
    char digits[20];
    add_line(text, "\r\n   Recovery pieces for each set =   ",
             std::string_view(
                 digits, unsigned_digits(options.recovery_pieces, digits)));
    // A diskette keeps room for a recovery piece's geometry.
    if (floppy) {
      add_line(text, "\r\n   Kept free for recovery =         ",
               std::string_view(
                   digits, unsigned_digits(kRecoveryDisketteReserve, digits)));
      text.append(" bytes on each diskette");
    }
  }
  text.append("\r\n");
  write_text(text.view());
}

void show_join_summary(std::string_view pieces, std::string_view list,
                       std::string_view out_folder) {
  // The banner, and three paths of up to 520 characters each.
  BoundedText<2048> text;
  SummaryText banner;
  add_banner(banner);
  text.append(banner.view());
  FormatArg values[] = {arg_text(pieces), arg_text(list), arg_text(out_folder)};
  append_formatted(text, message_text(MSG_JOIN_SUMMARY), values, 3);
  write_text(text.view());
}

}  // namespace morvaxel
