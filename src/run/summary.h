// The options summary shown before any source is opened.
#pragma once

#include <string_view>

#include "job/split_job.h"

namespace morvaxel {

std::string_view yes_no_text(std::uint8_t flag);

// Writes the banner and the ten settings, in one piece.
void show_options(const JobView& view);

}  // namespace morvaxel
