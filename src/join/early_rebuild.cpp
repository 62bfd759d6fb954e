// The lost pieces of a folder set rebuilt while the check reads the set:
// where the folder's listing shows before a piece is read which pieces are
// missing or of another size than made, each surviving piece's bytes are
// added into the lost pieces' bytes as the check reads them, so that the
// survivors are read once for the check and the rebuild together.  The
// listing is a hint: once the check is done the plan is kept only where
// the check found every piece of the group as the listing showed it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "join/recovery_repair.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {

bool shown_lost(const Repair& repair, int index) {
  // The listing gives no size from 4 GiB on (0 there).
  return !repair.listed[index] ||
         (repair.piece_size[index] <= 0xFFFFFFFFu &&
          repair.listed_size[index] != repair.piece_size[index]);
}

void plan_early_rebuilds(JoinJob& job, Repair& repair) {
  const int count = job.list->piece_count;
  repair.early.clear();
  if (repair.set == nullptr || repair.listed.empty()) return;
  repair.early.resize(static_cast<std::size_t>(repair.set->group_count));
  std::uint64_t held = 0;
  for (int g = 0; g < repair.set->group_count; ++g) {
    if (repair.group_geometry[g] == nullptr) continue;
    int first = 0;
    int k = 0;
    group_range(job, repair, g, first, k);
    bool lost[kCodeWordPieces] = {};
    bool any = false;
    std::uint64_t length = 0;
    for (int j = 0; j < k; ++j) {
      const int index = first - 1 + j;
      if (index >= count || !repair.size_known[index]) return;
      length = std::max(length, repair.piece_size[index]);
      lost[j] = shown_lost(repair, index);
      any = any || lost[j];
    }
    if (!any) continue;
    const std::vector<bool> usable = usable_rows(repair, g);
    bool parity_ok[kMaxRecoveryPieces] = {};
    for (int r = 0; r < repair.set->n; ++r) parity_ok[r] = usable[r];
    std::unique_ptr<EarlyRebuild> early(new (std::nothrow) EarlyRebuild);
    if (!early ||
        !plan_rebuild(repair.set->n, k, lost, parity_ok, early->plan)) {
      continue;  // beyond repair, or no memory: the check says which
    }
    const std::uint64_t bytes =
        length * static_cast<std::uint64_t>(early->plan.lost_count);
    if (held + bytes > kRebuildMemory) continue;
    early->lost.reset(static_cast<unsigned char*>(std::calloc(bytes, 1)));
    if (!early->lost) continue;
    early->span = length;
    early->row.assign(static_cast<std::size_t>(k), EarlyRow{early.get(), -1});
    early->parity.assign(static_cast<std::size_t>(repair.set->n),
                         EarlyRow{early.get(), -1});
    for (int i = 0; i < k; ++i) {
      const int row = early->plan.rows[i];
      (row < k ? early->row[row] : early->parity[row - k]).row = i;
    }
    held += bytes;
    repair.early[g] = std::move(early);
  }
}

namespace {

// The early rebuild of data piece `index`'s group, and the piece's place
// in that group; null when none is planned.
EarlyRebuild* early_of(Repair& repair, int index, int& j) {
  if (repair.early.empty()) return nullptr;
  const int width = group_width(repair.set->n);
  const int group = index / width;
  j = index % width;
  EarlyRebuild* early = repair.early[group].get();
  return early != nullptr && early->sound ? early : nullptr;
}

// Positions of the lost pieces are shared out among the pool's threads of
// work in stretches of this many bytes, each always added into by the same
// thread, so that no two add into one byte at once: a room's bytes go to
// one thread, which is woken for it at most once.
constexpr std::uint32_t kStretch = kHashRoomBytes;
constexpr int kAddThreads = kEarlyAddThreads;

// Adds `count` bytes of the row that `context` (an EarlyRow) names, at
// position `at`, into the lost pieces' bytes there.
void add_row(void* context, const unsigned char* bytes, std::uint32_t count,
             std::uint64_t at) {
  const EarlyRow& row = *static_cast<const EarlyRow*>(context);
  EarlyRebuild& early = *row.early;
  unsigned char* outs[kMaxRecoveryPieces];
  for (int e = 0; e < early.plan.lost_count; ++e) {
    outs[e] = early.lost.get() + e * early.span + at;
  }
  rebuild_add(early.plan, row.row, count, bytes, outs);
}

// Hands `count` bytes of `row` at position `at`, in `room`, on to the
// threads of work that add them.
void hand_on_row(HashPool& pool, EarlyRow& row, std::uint64_t at,
                 unsigned char* room, std::uint32_t count) {
  for (std::uint32_t done = 0; done < count;) {
    const std::uint64_t here = at + done;
    const auto take = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(count - done, kStretch - here % kStretch));
    hash_hand_work(pool, static_cast<int>(here / kStretch % kAddThreads), room,
                   add_row, &row, room + done, take, here);
    done += take;
  }
}

// Reads recovery piece `r` into rooms of `pool` and adds it as `row`;
// false when it cannot be read whole.
bool add_recovery_piece(HashPool& pool, const FoundRecovery& r,
                        const EarlyRebuild& early, EarlyRow& row) {
  FileHandle file = kNoFile;
  if (platform::open_read_regular(r.path.c_str(), &file) != kOk) {
    platform::forget_failure();
    return false;
  }
  bool read = true;
  for (std::uint64_t at = 0; at < early.span && read;) {
    unsigned char* room = hash_room(pool);
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(early.span - at, kHashRoomBytes));
    read = platform::read_at_padded(file, at, room, want);
    if (read) hand_on_row(pool, row, at, room, want);
    hash_release(pool, room);
    at += want;
  }
  platform::forget_failure();
  platform::close_file(file);
  return read;
}

}  // namespace

int early_rebuild_threads(const Repair& repair) {
  for (const auto& early : repair.early) {
    if (early) return kAddThreads;
  }
  return 0;
}

void add_to_early_rebuild(Repair& repair, HashPool& pool, int index,
                          std::uint64_t at, unsigned char* room,
                          std::uint32_t count) {
  int j = 0;
  EarlyRebuild* early = early_of(repair, index, j);
  if (early == nullptr) return;
  EarlyRow& row = early->row[j];
  if (row.row < 0) return;  // taken as lost: what it holds is not used
  if (at >= early->span) {
    early->sound = false;  // longer than made: the check finds it so
    return;
  }
  hand_on_row(pool, row, at, room,
              static_cast<std::uint32_t>(
                  std::min<std::uint64_t>(count, early->span - at)));
}

void add_early_parity(Repair& repair, HashPool& pool) {
  for (std::size_t g = 0; g < repair.early.size(); ++g) {
    EarlyRebuild* early = repair.early[g].get();
    if (early == nullptr || !early->sound) continue;
    for (const FoundRecovery& r : repair.found) {
      if (!r.usable || r.geometry->group != static_cast<int>(g)) continue;
      EarlyRow& row = early->parity[r.geometry->row];
      if (row.row < 0) continue;  // not among the plan's rows
      if (!add_recovery_piece(pool, r, *early, row)) {
        early->sound = false;
        break;
      }
    }
    early->parity_added = early->sound;
  }
}

void drop_early_rebuild(Repair& repair, int index) {
  int j = 0;
  EarlyRebuild* early = early_of(repair, index, j);
  if (early != nullptr) early->sound = false;
}

void settle_early_rebuild(JoinJob& job, Repair& repair, int group) {
  if (repair.early.empty() || !repair.early[group]) return;
  EarlyRebuild& early = *repair.early[group];
  int first = 0;
  int k = 0;
  group_range(job, repair, group, first, k);
  for (int j = 0; j < k && early.sound; ++j) {
    const PieceState& state = repair.pieces[first - 1 + j];
    const bool lost_whole = state.lost && state.unreadable.empty();
    if (!state.unreadable.empty() || lost_whole != (early.row[j].row < 0)) {
      early.sound = false;
    }
  }
  if (!early.sound) repair.early[group].reset();
}

}  // namespace morvaxel::join
