// The restore kit's side of a split (/k): the sets finished are kept for
// it, and its two files are put beside each set's checksum list.  The
// scripts' texts are built in set/restore_kit.h.
//
// Every operation here does nothing in a run without /k.
#pragma once

#include <string>
#include <string_view>

#include "job/split_job.h"
#include "set/checksum_list_format.h"

namespace morvaxel {

bool kit_on(const SplitJob& job);

// Before the first piece: room for the sets and the piece sizes.
void begin_restore_kit(SplitJob& job);

// The set of `list` is finished: it joins the kit's sets.
void add_set_to_kit(SplitJob& job, const ChecksumList& list);

// The kit's files as they stand now: JOIN.SH, then JOIN.BAT.
struct KitTexts {
  std::string shell;
  std::string batch;
};
KitTexts kit_texts(const SplitJob& job);

// The path of a kit file beside the pieces of `piece_path`.
PathText kit_path(const PathText& piece_path, std::string_view name);

}  // namespace morvaxel
