/*
 * Opens the sources and, from their sizes, refuses a split that would need too many pieces. The
 * first pass leaves handles, identities and the size total in the job, then calls the piece check,
 * which works from those open handles. The check therefore has to run after the pass.
 */
#include "split/inventory.h"

#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/fatal.h"
#include "console/prompts.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "split/split_loop.h"

namespace morvaxel {

void inventory_sources(SplitJob& job) {
  for (int i = 0; i < job.progress.source_count; ++i) {
    FileHandle handle = kNoFile;
    if (platform::open_read(job.sources[i].c_str(), &handle) == 0) {
      // The handle is the one the split will read (see SplitJob).
      job.source_skipped[i] = 0;
      job.source_handles[i] = handle;
      platform::handle_identity(handle, &job.source_identity[i]);
      job.progress.total_size += file_size(handle);
      continue;
    }
    if (job.progress.source_count == 1) fatal_stop(MSG_ERR_NO_SOURCES);
    job.progress.source_name = &job.sources[i];
    ask_user(MSG_SOURCE_MISSING, job.view, job.answer);
    if (answer_letter(job.answer) != 'Y') fatal_stop(MSG_ERR_USER_ABORT);
    job.source_skipped[i] = 1;
  }
  // From here on no erase may delete a source, under any of its names.
  platform::keep_files(job.source_identity, kMaxSources);
  show_message(MSG_TOTAL_BYTES, job.view);
  check_piece_count(job);
}

void check_piece_count(SplitJob& job) {
  if (job.is_floppy != 0) return;
  const std::uint64_t size = job.options.piece_size;
  // This return also keeps the division by the piece size further down from dividing by zero.
  if (size == 0) return;
  // The bytes of each set, and whether they are all the set will hold.
  std::uint64_t set_bytes[kMaxSources] = {};
  // An entry without an initialiser would start false and make even an empty set inexact, so this
  // list must grow with kMaxSources.
  bool exact[kMaxSources] = {true, true, true, true};
  const bool per_source = job.options.new_set_per_source != 0;
  for (int i = 0; i < job.progress.source_count; ++i) {
    FileHandle handle = job.source_handles[i];
    if (handle == kNoFile) continue;
    const int set = per_source ? i : 0;
    if (platform::size_is_known(handle)) {
      set_bytes[set] += file_size(handle);
    } else {
      exact[set] = false;
    }
  }
  // The /s: that fits every set, and whether it is known to.
  std::uint64_t smallest = 0;
  bool smallest_known = job.options.cut_at_line_ends == 0;
  for (int set = 0; set < kMaxSources; ++set) {
    const std::uint64_t bytes = set_bytes[set];
    // Rounds up without a sum that could overflow: 1,000,000 bytes over 999 pieces give 1001
    // remainder 1, so 1002.
    const std::uint64_t fits =
        bytes / MAX_PIECES_PER_SET + (bytes % MAX_PIECES_PER_SET != 0 ? 1 : 0);
    if (fits > smallest) smallest = fits;
    // One inexact set is enough to turn the common value into a mere lower bound, since its real
    // size may ask for more.
    smallest_known = smallest_known && exact[set];
  }
  for (int set = 0; set < kMaxSources; ++set) {
    const std::uint64_t bytes = set_bytes[set];
    // With 1,000,000 bytes, a size of 1001 gives 999 remainder 1, so 1000 pieces and a stop; 1002
    // gives 999 and passes.
    const std::uint64_t pieces = bytes / size + (bytes % size != 0 ? 1 : 0);
    if (pieces <= static_cast<std::uint64_t>(MAX_PIECES_PER_SET)) continue;
    const bool at_least = !exact[set] || job.options.cut_at_line_ends != 0;
    std::string line = "the set";
    if (per_source) line.append(" of ").append(job.sources[set].view());
    line += at_least ? " needs at least " : " needs ";
    line += std::to_string(pieces) + " pieces of " + std::to_string(size) +
            (size == 1 ? " byte" : " bytes") + " and holds " +
            std::to_string(MAX_PIECES_PER_SET) + " at most; ";
    // Tested first because it holds for a lower bound too: the true value could only be larger.
    if (smallest > UINT32_MAX) {
      line += "no /s: value is large enough";
    } else if (!smallest_known) {
      line += "no /s: below /s:" + std::to_string(smallest) + " fits";
    } else {
      line += "/s:" + std::to_string(smallest) + " is the smallest that fits";
    }
    platform::note_failure_text(line);
    fatal_stop(MSG_ERR_TOO_MANY_PIECES);
  }
}

}  // namespace morvaxel
