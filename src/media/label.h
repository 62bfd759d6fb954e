// Volume labels of the target diskettes: checking the /v: value, making a
// label from a piece's file name, writing a label.
#pragma once

#include <cstdint>
#include <string_view>

#include "job/job_options.h"

namespace morvaxel {

using LabelText = BoundedText<kLabelWidth>;

// Validates `volume_label` or chooses a label mode ("-" removes labels, "+"
// makes them from the piece names).  0 when accepted, 0xFF when invalid, in
// which case the label has been emptied.
std::uint8_t check_volume_label(JobOptions& options);

// The label for the piece `piece_path`: its file name without the last point
// when the name is 12 characters long, else with the point made "_".
LabelText label_from_file_name(std::string_view piece_path);

// The volume label of the medium in the drive that begins `drive`, as its
// root directory holds it, without trailing blanks; empty when it has none
// (a folder has none), when it cannot be read, or when it holds a control
// byte.
LabelText label_on_medium(std::string_view drive);

// Writes the first 11 characters of `label` onto the drive that begins
// `drive`; an empty label removes it.  The service's result code.
int set_volume_label(std::string_view drive, std::string_view label);

}  // namespace morvaxel
