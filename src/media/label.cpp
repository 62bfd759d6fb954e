/*
 * Turns the user's label option, a piece's file name or a medium's directory entry into label
 * text, and hands label text to the platform to be written. Checking changes the job options in
 * place. Reading and writing both pick the drive by the first character of the text they are
 * given, or by 0 when that text is empty.
 */
#include "media/label.h"

#include <cstring>

#include "base/paths.h"
#include "media/drive.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel {
namespace {

bool allowed_in_label(char c) {
  if (c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) {
    return true;
  }
  // strchr also finds the terminating NUL of its list, so a NUL byte has to be ruled out
  // separately.
  return std::strchr("!#$%&'()-[\\]^_@`", c) != nullptr && c != '\0';
}

}  // namespace

// Upper-casing comes first because allowed_in_label knows no lower-case letters. Only the first
// character selects mode 1 or 2; whatever follows it is not checked.
std::uint8_t check_volume_label(JobOptions& options) {
  LabelText& label = options.volume_label;
  label.upper_case();
  if (label[0] == '-') {
    options.label_mode = 1;
    return 0;
  }
  if (label[0] == '+') {
    options.label_mode = 2;
    return 0;
  }
  std::size_t examined = 0;
  while (examined < label.size() && examined < 12 && label[examined] != '"') {
    if (!allowed_in_label(label[examined])) {
      options.label_mode = 0;
      label.clear();
      return 0xFF;
    }
    ++examined;
  }
  // A quote ends the label without making it invalid: DISK"X becomes DISK.
  label.truncate(examined);
  return 0;
}

LabelText label_from_file_name(std::string_view piece_path) {
  std::string_view name = base_name(piece_path);
  char made[256];
  std::size_t count = name.size() < sizeof made ? name.size() : sizeof made;
  name.copy(made, count);
  std::string_view view(made, count);
  std::size_t point = view.find_last_of('.');
  LabelText label;
  if (point == std::string_view::npos) {
    label.assign(view);
  } else if (count == 12) {
    // PIECE001.DAT has 12 characters and gives the 11 of PIECE001DAT; the shorter DISK1.001 gives
    // DISK1_001.
    label.assign(view.substr(0, point));
    label.append(view.substr(point + 1));
  } else {
    made[point] = '_';
    label.assign(view);
  }
  return label;
}

LabelText label_on_medium(std::string_view drive) {
  LabelText label;
  platform::SavedLabel saved;
  if (platform::save_volume_label(drive_number(drive.empty() ? 0 : drive[0]),
                                  &saved) != 0) {
    // The label only helps a join name the diskette: a medium whose label
    // cannot be read records none.
    platform::forget_failure();
    return label;
  }
  // A label entry found outside the root directory counts as none.
  if (!saved.saved || !saved.in_root) return label;
  char text[11];
  std::memcpy(text, saved.entry, sizeof text);
  // A first byte of 0xE5 is kept as 0x05 in a directory entry.
  if (text[0] == 0x05) text[0] = static_cast<char>(0xE5);
  std::size_t length = sizeof text;
  while (length > 0 && text[length - 1] == ' ') --length;
  for (std::size_t i = 0; i < length; ++i) {
    // Without the unsigned type, bytes from 0x80 up could compare as negative and be refused as
    // control bytes. A leading 0x05 has already become 0xE5 here, so it passes.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return label;
  }
  label.assign(std::string_view(text, length));
  return label;
}

int set_volume_label(std::string_view drive, std::string_view label) {
  std::size_t length = label.size() < 11 ? label.size() : 11;
  // Zero-filled and one byte longer than the longest label, so the text stays NUL-terminated.
  char text[12] = {};
  label.copy(text, length);
  return platform::set_volume_label(drive_number(drive.empty() ? 0 : drive[0]),
                                    text, length);
}

}  // namespace morvaxel
