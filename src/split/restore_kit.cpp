/*
 * Gathers what the join scripts need to know of each finished set, and renders it as two texts on
 * request. The record and the piece-size array are allocated once, before sets are added; each
 * added set copies its sizes from that array, so they must be in place by then.
 */
#include "split/restore_kit.h"

#include <cstring>
#include <new>

#include "console/fatal.h"
#include "set/recovery_format.h"
#include "set/restore_kit.h"

namespace morvaxel {
namespace {

void delete_kit(KitSets* kit) { delete kit; }

}  // namespace

bool kit_on(const SplitJob& job) { return job.options.restore_kit != 0; }

void begin_restore_kit(SplitJob& job) {
  if (!kit_on(job)) return;
  job.kit = {new (std::nothrow) KitSets, delete_kit};
  // The array starts uninitialised, so an entry means nothing until it is written.
  job.digests.piece_size.reset(new (std::nothrow)
                                   std::uint32_t[MAX_PIECES_PER_SET]);
  if (!job.kit || !job.digests.piece_size) fatal_stop(MSG_ERR_MEMORY);
  if (job.is_floppy != 0) job.kit->diskette_drive = job.options.target_path[0];
}

void add_set_to_kit(SplitJob& job, const ChecksumList& list) {
  if (!kit_on(job) || job.kit->count >= kMaxSources) return;
  KitSet& set = job.kit->sets[job.kit->count++];
  set.base = list.base;
  set.piece_count = list.piece_count;
  std::memcpy(
      set.piece_size, job.digests.piece_size.get(),
      sizeof(std::uint32_t) * static_cast<std::size_t>(list.piece_count));
  set.source_count = list.source_count;
  for (int i = 0; i < list.source_count; ++i) set.sources[i] = list.sources[i];
  const int n = job.options.recovery_pieces;
  set.recovery_per_group = n;
  // With n = 2 and three groups this gives 6; n = 0 never reaches group_count_of.
  set.recovery_count = n == 0 ? 0 : group_count_of(list.piece_count, n) * n;
}

// Dereferences the kit unchecked: call only with /k on, after begin_restore_kit.
KitTexts kit_texts(const SplitJob& job) {
  return {kit_shell_text(*job.kit), kit_batch_text(*job.kit)};
}

PathText kit_path(const PathText& piece_path, std::string_view name) {
  PathText path = piece_path;
  std::string_view p = path.view();
  // C:\OUT\BIG.001 keeps C:\OUT\, C:BIG.001 keeps C:, and a bare name keeps nothing.
  std::size_t cut = p.find_last_of("\\/:");
  path.truncate(cut == std::string_view::npos ? 0 : cut + 1);
  if (!path.append(name)) fatal_stop(MSG_ERR_PATH_TOO_LONG);
  return path;
}

}  // namespace morvaxel
