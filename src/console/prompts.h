// The keyboard prompts: the progress prompt before every diskette and the
// Y/N questions.  One keystroke answers; Esc ends the run at any prompt.
#pragma once

#include "console/messages.h"
#include "job/split_job.h"

namespace morvaxel {

using AnswerText = BoundedText<kPathWidth>;

// Shows the prompt for `id` (MSG_PROGRESS_FILE composes the whole progress
// report; MSG_SOURCE_MISSING names the current source), waits for one key,
// echoes it and leaves it in `answer`.  Esc stops the run with
// MSG_ERR_USER_ABORT instead of returning.  A key without a character code
// leaves `answer` empty.
AnswerText& ask_user(MessageId id, const JobView& view, AnswerText& answer);

// The first character of the answer, upper-cased ('\0' when empty).
char answer_letter(const AnswerText& answer);

// The percentage that `done` is of `size`, as the progress prompt shows it;
// 0 when `size` is 0.
double percent_done(std::uint64_t done, std::uint64_t size);

// Shows `text`, waits for one key and echoes it; returns its code, 27 for
// Esc (which is not echoed), without stopping the run.
int ask_key(std::string_view text);

}  // namespace morvaxel
