// The options record: what the command line chose, settled against the
// target by the option checks.
#pragma once

#include <cstdint>

#include "base/bounded_text.h"

namespace morvaxel {

// Widths of the text fields, terminator included.
constexpr std::size_t kPathWidth = 80;        // target and piece paths
constexpr std::size_t kTargetNameWidth = 80;  // the /t: value
constexpr std::size_t kLabelWidth = 13;       // the /v: value
constexpr std::size_t kNumberTextWidth = 32;  // the /r: and /s: values

struct JobOptions {
  BoundedText<kPathWidth> target_path;         // drive, then target folder
  BoundedText<kTargetNameWidth> target_name;   // /t:, empty when not given
  BoundedText<kLabelWidth> volume_label;       // /v:, or a label mode sign
  BoundedText<kNumberTextWidth> reserve_text;  // /r: as typed
  BoundedText<kNumberTextWidth> size_text;     // /s: as typed, or the size
  std::uint8_t clear_target = 0;               // /c
  std::uint8_t new_set_per_source = 0;         // /n
  std::uint8_t skip_erase_confirm = 0;         // /x
  std::uint8_t label_mode = 0;                 // 0 none, 1 remove, 2 from name
  std::uint16_t reserve_bytes = 0;             // /r:
  std::uint32_t piece_size = 0;                // /s:, 0 when not given
  std::uint8_t cut_at_line_ends = 0;           // /b
  std::uint8_t verify_pieces = 0;              // /w: read each piece back
  std::uint8_t checksum_lists = 0;             // /m: a checksum list per set
  std::uint8_t restore_kit = 0;                // /k: JOIN.SH and JOIN.BAT too
  std::uint8_t recovery_pieces = 0;            // /p:N, 0 when not given
};

}  // namespace morvaxel
