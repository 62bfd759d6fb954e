// The options summary shown before any source is opened.
#pragma once

#include <string_view>

#include "job/split_job.h"

namespace morvaxel {

std::string_view yes_no_text(std::uint8_t flag);

// Writes the banner and the ten settings, in one piece.
void show_options(const JobView& view);

// Writes the banner and what a join (/j) joins from where to where: the
// pieces (shown with ".???" appended), the checksum list and the folder
// that takes the rebuilt files.
void show_join_summary(std::string_view pieces, std::string_view list,
                       std::string_view out_folder);

}  // namespace morvaxel
