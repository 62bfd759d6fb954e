// Console output: one call per text, and the catalogue texts that carry a
// figure or the piece path.
#pragma once

#include <string_view>

#include "console/messages.h"
#include "job/split_job.h"

namespace morvaxel {

// Hands the whole text to the console in one call.  The result of the
// console is not looked at by any caller, so nothing is returned.
void write_text(std::string_view text);

// Writes catalogue text `id`; MSG_CAPACITY and MSG_AFTER_RESERVE show the
// free bytes, MSG_TOTAL_BYTES the total size, MSG_CREATING_FILE and
// MSG_PIECE_FAILED the piece path.  Every other text is written as it stands.
void show_message(MessageId id, const JobView& view);

// Writes catalogue text `id` with its "%s" placeholders filled, in order,
// by `first` and `second`.
void show_message_with(MessageId id, std::string_view first,
                       std::string_view second = {});

}  // namespace morvaxel
