#include "console/console.h"

#include "console/format.h"
#include "platform/platform.h"

namespace morvaxel {

void write_text(std::string_view text) {
  if (!text.empty()) platform::console_write(text.data(), text.size());
}

void show_message(MessageId id, const JobView& view) {
  std::string_view pattern = message_text(id);
  FormatArg value;
  switch (id) {
    case MSG_CAPACITY:
    case MSG_AFTER_RESERVE:
      value = arg_unsigned(view.capacity.free_bytes);
      break;
    case MSG_TOTAL_BYTES:
      value = arg_unsigned(view.progress.total_size);
      break;
    case MSG_CREATING_FILE:
    case MSG_PIECE_FAILED:
      value = arg_text(view.piece_path.view());
      break;
    default:
      write_text(pattern);
      return;
  }
  // Room for the fixed text and the longest value: a piece path of 79
  // characters or a 20-digit number.
  BoundedText<160> text;
  append_formatted(text, pattern, &value, 1);
  write_text(text.view());
}

void show_message_with(MessageId id, std::string_view first,
                       std::string_view second) {
  // Room for the longest join text: two paths of a folder and a name.
  BoundedText<1280> text;
  FormatArg values[] = {arg_text(first), arg_text(second)};
  append_formatted(text, message_text(id), values, 2);
  write_text(text.view());
}

}  // namespace morvaxel
