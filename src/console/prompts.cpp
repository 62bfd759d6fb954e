/*
 * Puts questions to the user and takes one keystroke as the answer. ask_user composes its text
 * from the job view and ends the run on Esc, while ask_key shows a finished text and leaves Esc to
 * its caller. answer_letter reads what ask_user left in the answer.
 */
#include "console/prompts.h"

#include "console/console.h"
#include "console/fatal.h"
#include "console/format.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel {

double percent_done(std::uint64_t done, std::uint64_t size) {
  if (size == 0) return 0.0;
  // Both counts are converted before the division, since whole numbers would give 0 until `done`
  // reached `size`; 512 of 2048 gives 25.0.
  return static_cast<double>(done) / static_cast<double>(size) * 100.0;
}

char answer_letter(const AnswerText& answer) {
  char c = answer[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  return c;
}

AnswerText& ask_user(MessageId id, const JobView& view, AnswerText& answer) {
  // What failed before a question has been dealt with by asking it.
  platform::forget_failure();
  // Room for the longest progress prompt: its fixed text, the piece number,
  // two percentages, the longest source name and the drive.
  BoundedText<640> text;
  const SplitProgress& progress = view.progress;
  // The pointer starts out null, and until it is set the name is shown as empty.
  std::string_view source_name =
      progress.source_name != nullptr ? progress.source_name->view() : "";
  if (id == MSG_PROGRESS_FILE) {
    BoundedText<3> drive;
    // The target path starts with the drive, so "B:\SETS" gives "B:", which with its terminator
    // fills the 3 bytes.
    drive.assign(view.options.target_path.view().substr(0, 2));
    FormatArg file_args[] = {
        arg_signed(view.piece_number),
        arg_real(percent_done(progress.source_done, progress.source_size)),
        arg_text(source_name)};
    append_formatted(text, message_text(MSG_PROGRESS_FILE), file_args, 3);
    if (progress.source_count > 1) {
      FormatArg all =
          arg_real(percent_done(progress.total_done, progress.total_size));
      append_formatted(text, message_text(MSG_PROGRESS_ALL), &all, 1);
    }
    FormatArg drive_arg = arg_text(drive.view());
    append_formatted(text, message_text(MSG_INSERT_DISK), &drive_arg, 1);
  } else if (id == MSG_SOURCE_MISSING) {
    FormatArg name = arg_text(source_name);
    append_formatted(text, message_text(MSG_SOURCE_MISSING), &name, 1);
  } else {
    // Any other text is taken unformatted, so a placeholder in it would be shown literally.
    text.assign(message_text(id));
  }
  write_text(text.view());

  int code = platform::keyboard_read_char();
  if (code == 27) fatal_stop(MSG_ERR_USER_ABORT);
  answer.clear();
  if (code != 0) answer.append(static_cast<char>(code));
  write_text(answer.view());
  return answer;
}

int ask_key(std::string_view text) {
  platform::forget_failure();
  write_text(text);
  int code = platform::keyboard_read_char();
  if (code != 27 && code != 0) {
    char key = static_cast<char>(code);
    write_text(std::string_view(&key, 1));
  }
  return code;
}

}  // namespace morvaxel
