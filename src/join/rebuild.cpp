// The lost bytes of a group rebuilt from its surviving files: segment by
// segment of positions where the same pieces are lost, the lost bytes
// worked out and put in the store of rebuilt pieces, together with the
// readable bytes of a piece that is lost only in places.  Where a
// segment's lost bytes fit in memory each survivor is read once over the
// segment and added into them; else the survivors are read a step at a
// time.  Each rebuilt piece is then checked against its digest.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/paths.h"
#include "console/console.h"
#include "console/fatal.h"
#include "join/hash_pool.h"
#include "join/recovery_repair.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/erasure.h"

namespace morvaxel::join {
namespace {

// Bytes of each file read at a time while a group is rebuilt, at least;
// the step grows while kRebuildMemory holds a step of every file.
constexpr std::uint32_t kRebuildStep = 1u << 16;

// Reads `count` bytes of `path` at `offset` (zeros past its end).  The
// file is opened for the read and closed after it: a group holds more
// files than may be open at once.  False when it cannot be opened or read.
bool read_survivor(const JoinPath& path, std::uint64_t offset,
                   unsigned char* bytes, std::uint32_t count) {
  FileHandle file = kNoFile;
  if (platform::open_read_regular(path.c_str(), &file) != kOk) return false;
  const bool read = platform::read_at_padded(file, offset, bytes, count);
  platform::close_file(file);
  return read;
}

JoinPath store_path(const JoinJob& job) {
  JoinPath where;
  where.assign(job.out_folder.view());
  where.append(job.base.view());
  return where;
}

// Opens the store of rebuilt pieces: one unnamed file beside the rebuilt
// files, removed when it is closed or the process ends.
void open_store(JoinJob& job) {
  if (job.rebuilt_store != kNoFile) return;
  const JoinPath where = store_path(job);
  if (platform::create_new_file(where.c_str(), &job.rebuilt_store) != kOk) {
    stop(MSG_ERR_WRITE, where.view(), where.view());
  }
}

void store_bytes(JoinJob& job, std::uint64_t at, const unsigned char* bytes,
                 std::uint32_t count) {
  std::uint32_t done = 0;
  if (platform::seek_to(job.rebuilt_store, at) != kOk ||
      platform::write_file(job.rebuilt_store, bytes, count, &done) != kOk ||
      done != count) {
    const JoinPath where = store_path(job);
    stop(MSG_ERR_WRITE, where.view(), where.view());
  }
}

// Hashes rebuilt piece `index` as it stands in the store.
void hash_stored(JoinJob& job, int index, Sha256Hex& digest) {
  const RebuiltPiece& piece = job.rebuilt[index];
  Sha256 hash;
  sha256_begin(hash);
  for (std::uint64_t at = 0; at < piece.size;) {
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(piece.size - at, kJoinBufferSize));
    if (!platform::read_at_padded(job.rebuilt_store, piece.at + at,
                                  job.buffer.get(), want)) {
      const JoinPath where = store_path(job);
      stop(MSG_ERR_JOIN_READ, where.view(), where.view());
    }
    sha256_add(hash, job.buffer.get(), want);
    at += want;
  }
  sha256_end(hash, digest);
}

}  // namespace

// A file taken as rebuilt, which the join does not write, is read where it
// stands.
bool read_joined(JoinJob& job, std::uint64_t at, unsigned char* bytes,
                 std::uint32_t count) {
  std::uint64_t start = 0;
  for (int i = 0; i < job.output_count && count > 0; ++i) {
    const JoinOutput& out = job.outputs[i];
    const std::uint64_t length =
        job.cut_at_end != 0 || out.sized == 0 ? out.written : out.size;
    if (at < start + length) {
      const auto take = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(count, start + length - at));
      FileHandle file = out.handle;
      if (file == kNoFile &&
          platform::open_read_regular(out.path.c_str(), &file) != kOk) {
        return false;
      }
      const bool read = platform::read_at_padded(file, at - start, bytes, take);
      if (out.handle == kNoFile) platform::close_file(file);
      if (!read) return false;
      at += take;
      bytes += take;
      count -= take;
    }
    start += length;
  }
  std::memset(bytes, 0, count);
  return true;
}

namespace {

// One row of a group: a file of its own at `path` (a folder set), or the
// stretch `source` names.
struct GroupRow {
  JoinPath path;
  RowSource source;
  std::string name;
};

// Reads `count` bytes of row `row` at `offset`, zeros past its end.
bool read_row(JoinJob& job, const GroupRow& row, std::uint64_t offset,
              unsigned char* bytes, std::uint32_t count) {
  const RowSource& s = row.source;
  if (!s.joined && s.file == kNoFile) {
    return read_survivor(row.path, offset, bytes, count);
  }
  const auto take = static_cast<std::uint32_t>(
      offset >= s.size ? 0 : std::min<std::uint64_t>(count, s.size - offset));
  std::memset(bytes + take, 0, count - take);
  if (take == 0) return true;
  return s.joined
             ? read_joined(job, s.at + offset, bytes, take)
             : platform::read_at_padded(s.file, s.at + offset, bytes, take);
}

// The group's rows: 0 to k-1 its pieces, k + r its recovery piece of row r
// (empty where that is not usable).
std::vector<GroupRow> group_rows(JoinJob& job, const Repair& repair, int group,
                                 int first, int k) {
  std::vector<GroupRow> rows(static_cast<std::size_t>(k + repair.set->n));
  for (int j = 0; j < k; ++j) {
    set_piece_path(job, first + j);
    rows[j].path = job.piece_path;
    if (!repair.piece_rows.empty()) {
      rows[j].source = repair.piece_rows[first - 1 + j];
      rows[j].name = rows[j].source.name;
    } else {
      rows[j].name = base_name(job.piece_path.view());
    }
  }
  for (const FoundRecovery& r : repair.found) {
    if (!r.usable || r.geometry->group != group) continue;
    GroupRow& row = rows[k + r.geometry->row];
    row.path = r.path;
    row.name = base_name(r.path.view());
    if (r.file != kNoFile) {
      row.source.file = r.file;
      row.source.at = r.at;
      row.source.size = r.geometry->parity_length;
      row.name = recovery_name(job, r.number);
    }
  }
  return rows;
}

// Rebuilds bytes `begin` to `end` of the lost pieces of `plan` row by
// row: each surviving row is read once over the whole stretch and added
// into the lost pieces' bytes, held whole in memory, which then go into
// the store.  A row that `is_damaged` (a piece unreadable elsewhere) has
// its bytes kept as well.
template <typename IsDamaged, typename Keep>
void rebuild_by_rows(JoinJob& job, const RebuildPlan& plan,
                     const std::vector<GroupRow>& paths,
                     const std::vector<int>& read_rows, std::uint64_t begin,
                     std::uint64_t end, std::set<int>& used,
                     IsDamaged is_damaged, Keep keep) {
  const std::uint64_t span = end - begin;
  std::unique_ptr<unsigned char[]> whole(
      new (std::nothrow) unsigned char[span * plan.lost_count]());
  if (!whole) fatal_stop(MSG_ERR_MEMORY);
  std::vector<unsigned char*> outs(static_cast<std::size_t>(plan.lost_count));
  unsigned char* chunk = job.buffer.get();
  for (std::size_t i = 0; i < read_rows.size(); ++i) {
    const GroupRow& row = paths[read_rows[i]];
    used.insert(read_rows[i]);
    for (std::uint64_t at = begin; at < end; at += kJoinBufferSize) {
      const auto count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(end - at, kJoinBufferSize));
      if (!read_row(job, row, at, chunk, count)) {
        stop(MSG_ERR_JOIN_READ, row.path.view(), row.path.view());
      }
      for (int e = 0; e < plan.lost_count; ++e) {
        outs[e] = whole.get() + e * span + (at - begin);
      }
      rebuild_add(plan, static_cast<int>(i), count, chunk, outs.data());
      if (is_damaged(read_rows[i])) keep(read_rows[i], chunk, at, count);
    }
  }
  for (int e = 0; e < plan.lost_count; ++e) {
    keep(plan.lost[e], whole.get() + e * span, begin, span);
  }
}

// Ends the early rebuild of `group`, which the check kept: the plan's
// recovery pieces are read and added where the check has not added them,
// and the lost pieces, hashed on threads of their own into `digests` (by
// lost piece, in order), stay in memory, from which the copy takes them.
void end_early_rebuild(JoinJob& job, Repair& repair, int group,
                       const std::vector<GroupRow>& paths, std::set<int>& used,
                       std::vector<Sha256Hex>& digests) {
  EarlyRebuild& early = *repair.early[group];
  const RebuildPlan& plan = early.plan;
  std::vector<unsigned char*> outs(static_cast<std::size_t>(plan.lost_count));
  unsigned char* chunk = job.buffer.get();
  for (int i = 0; i < plan.k; ++i) {
    const int row = plan.rows[i];
    used.insert(row);
    // Added as the check read it.
    if (row < plan.k || early.parity_added) continue;
    for (std::uint64_t at = 0; at < early.span; at += kJoinBufferSize) {
      const auto count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(early.span - at, kJoinBufferSize));
      if (!read_row(job, paths[row], at, chunk, count)) {
        stop(MSG_ERR_JOIN_READ, paths[row].path.view(), paths[row].path.view());
      }
      for (int e = 0; e < plan.lost_count; ++e) {
        outs[e] = early.lost.get() + e * early.span + at;
      }
      rebuild_add(plan, i, count, chunk, outs.data());
    }
  }
  HashPoolHolder hashes = start_hash_pool(plan.lost_count, plan.lost_count);
  if (!hashes) fatal_stop(MSG_ERR_MEMORY);
  int first = 0;
  int k = 0;
  group_range(job, repair, group, first, k);
  for (int e = 0; e < plan.lost_count; ++e) {
    const unsigned char* bytes = early.lost.get() + e * early.span;
    const std::uint64_t size = repair.piece_size[first - 1 + plan.lost[e]];
    for (std::uint64_t at = 0; at < size; at += kHashRoomBytes) {
      hash_hand_on(*hashes, e, nullptr, bytes + at,
                   static_cast<std::uint32_t>(
                       std::min<std::uint64_t>(size - at, kHashRoomBytes)),
                   false);
    }
  }
  digests.resize(static_cast<std::size_t>(plan.lost_count));
  for (int e = 0; e < plan.lost_count; ++e) {
    sha256_end(hash_settled(*hashes, e), digests[e]);
    RebuiltPiece& piece = job.rebuilt[first - 1 + plan.lost[e]];
    piece.at = 0;
    piece.size = repair.piece_size[first - 1 + plan.lost[e]];
    piece.bytes = early.lost.get() + e * early.span;
  }
  hashes.reset();
  job.rebuilt_memory.emplace_back(early.lost.release(), std::free);
  repair.early[group].reset();
}

}  // namespace

void rebuild_group(JoinJob& job, Repair& repair, int group) {
  const RecoveryGeometry& set = *repair.set;
  int first = 0;
  int k = 0;
  group_range(job, repair, group, first, k);
  std::vector<int> damaged_pieces;
  std::uint64_t length = 0;
  for (int j = 0; j < k; ++j) {
    if (damaged(repair.pieces[first - 1 + j])) damaged_pieces.push_back(j);
    length = std::max(length, repair.piece_size[first - 1 + j]);
  }
  if (damaged_pieces.empty()) return;
  const std::vector<bool> usable = usable_rows(repair, group);
  bool parity_ok[kMaxRecoveryPieces] = {};
  for (int r = 0; r < set.n; ++r) parity_ok[r] = usable[r];
  const std::vector<GroupRow> paths = group_rows(job, repair, group, first, k);
  // Rebuilt while the check read the group: kept in memory.
  settle_early_rebuild(job, repair, group);
  const bool early = !repair.early.empty() && repair.early[group];

  // Else each damaged piece gets its place in the store, one after the
  // other.
  if (!early) open_store(job);
  for (int j : damaged_pieces) {
    if (early) break;
    RebuiltPiece& piece = job.rebuilt[first - 1 + j];
    piece.at = job.rebuilt_end;
    piece.size = repair.piece_size[first - 1 + j];
    job.rebuilt_end += piece.size;
  }

  const auto rows = static_cast<std::size_t>(k + set.n);
  const auto step = static_cast<std::uint32_t>(std::max<std::uint64_t>(
      kRebuildStep, kRebuildMemory / rows / 4096 * 4096));
  std::unique_ptr<unsigned char[]> bytes;  // a step of every row
  std::set<int> used;                      // the rows read to rebuild
  // The damaged piece `j`'s bytes `at` to `at` + `count`: rebuilt, or read
  // as they are.
  auto keep = [&](int j, const unsigned char* from, std::uint64_t at,
                  std::uint64_t count) {
    const RebuiltPiece& piece = job.rebuilt[first - 1 + j];
    if (at >= piece.size) return;
    store_bytes(job, piece.at + at, from,
                static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(piece.size - at, count)));
  };

  std::vector<Sha256Hex> digests;  // of the damaged pieces, rebuilt early
  if (early) end_early_rebuild(job, repair, group, paths, used, digests);
  const std::vector<std::uint64_t> bounds =
      early ? std::vector<std::uint64_t>{}
            : loss_bounds(job, repair, group, length);
  for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
    const std::uint64_t begin = bounds[b];
    const std::uint64_t end = bounds[b + 1];
    // What is lost in this segment, and how it is rebuilt.
    bool data_lost[kCodeWordPieces] = {};
    bool any_lost = false;
    for (int j : damaged_pieces) {
      data_lost[j] = lost_at(repair.pieces[first - 1 + j], begin);
      any_lost = any_lost || data_lost[j];
    }
    RebuildPlan plan;
    std::vector<unsigned char*> ins;
    std::vector<unsigned char*> outs;
    std::vector<int> read_rows;  // the rows read, in order
    if (any_lost) {
      if (!plan_rebuild(set.n, k, data_lost, parity_ok, plan)) {
        fatal_stop(MSG_ERR_MEMORY);
      }
      read_rows.assign(plan.rows, plan.rows + k);
    } else {
      // Only the readable bytes of pieces lost elsewhere are copied.
      for (int j : damaged_pieces) read_rows.push_back(j);
    }
    if (any_lost &&
        (end - begin) * static_cast<std::uint64_t>(plan.lost_count) <=
            kRebuildMemory) {
      bytes.reset();  // never both at once
      rebuild_by_rows(
          job, plan, paths, read_rows, begin, end, used,
          [&](int row) {
            return row < k && damaged(repair.pieces[first - 1 + row]);
          },
          keep);
      continue;
    }
    if (!bytes) {
      bytes.reset(new (std::nothrow) unsigned char[std::size_t{step} * rows]);
      if (!bytes) fatal_stop(MSG_ERR_MEMORY);
    }
    for (std::size_t i = 0; i < read_rows.size(); ++i) {
      ins.push_back(bytes.get() + i * step);
    }
    for (int e = 0; e < plan.lost_count; ++e) {
      outs.push_back(bytes.get() + (read_rows.size() + e) * step);
    }
    for (std::uint64_t at = begin; at < end; at += step) {
      const auto count =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(end - at, step));
      for (std::size_t i = 0; i < read_rows.size(); ++i) {
        const GroupRow& row = paths[read_rows[i]];
        if (!read_row(job, row, at, ins[i], count)) {
          stop(MSG_ERR_JOIN_READ, row.path.view(), row.path.view());
        }
        if (any_lost) used.insert(read_rows[i]);
      }
      if (any_lost) rebuild(plan, count, ins.data(), outs.data());
      // The damaged pieces' bytes here: rebuilt, or read as they are.
      for (int e = 0; e < plan.lost_count; ++e) {
        keep(plan.lost[e], outs[e], at, count);
      }
      for (std::size_t i = 0; i < read_rows.size(); ++i) {
        const int row = read_rows[i];
        if (row < k && damaged(repair.pieces[first - 1 + row])) {
          keep(row, ins[i], at, count);
        }
      }
    }
  }

  std::vector<std::string> from;
  for (int row : used) {
    from.push_back(paths[row].name);
  }
  for (std::size_t d = 0; d < damaged_pieces.size(); ++d) {
    const int number = first + damaged_pieces[d];
    Sha256Hex digest;
    if (digests.empty()) {
      hash_stored(job, number - 1, digest);
    } else {
      digest = digests[d];
    }
    set_piece_path(job, number);
    if (std::strcmp(digest.digits, job.list->piece_hash[number - 1]) != 0) {
      stop_at_piece(job, MSG_ERR_JOIN_MISMATCH,
                    "rebuilt from the recovery pieces, its SHA-256 is still "
                    "not the one the checksum list gives");
    }
    show_message_with(MSG_JOIN_REBUILT_PIECE, job.piece_path.view());
    // A piece of no bytes needs nothing read to be rebuilt.
    const std::string how = from.empty() && repair.piece_size[number - 1] == 0
                                ? "rebuilt: it holds no bytes"
                                : "rebuilt from " + name_run(from);
    platform::report_note(std::string(job.piece_path.view()) + ": join: " +
                          how + " (" + repair.pieces[number - 1].why + ")");
  }
}

}  // namespace morvaxel::join
