#include "split/inventory.h"

#include "console/console.h"
#include "console/fatal.h"
#include "console/prompts.h"
#include "platform/diagnostics.h"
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
}

}  // namespace morvaxel
