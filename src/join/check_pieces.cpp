// The check of a folder set's data pieces before a byte of the rebuilt
// files is named: each piece read whole, its size and SHA-256 compared
// with what the list and the recovery pieces' geometry give, and hashed on
// threads beside the reads.  Where the folder's listing shows beforehand
// which pieces are lost, the same reads feed their early rebuild
// (early_rebuild.cpp), and the pieces before the first of them go into the
// rebuilt files themselves, made unnamed before the check (the early
// copy), so that the copy reads none of them again and the rebuilt files'
// hashes are taken as far as that while the check runs.  The early copy is
// kept only where every one of those pieces is found the listed one.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/fatal.h"
#include "join/hash_pool.h"
#include "join/recovery_repair.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {
namespace {

// What the read of one piece gave: its bytes were handed on to the pool
// of hashes (`pooled`), or read a sector at a time around a failure,
// with the SHA-256 in `digest`.
struct PieceRead {
  bool pooled = false;
  Sha256Hex digest{};
  std::vector<ByteRange> bad;
};

// The early copy: pieces 1 to `last` go into the rebuilt files as they are
// read, the files' hashes (`hashes`) taken by a thread of work of their
// own in the check's pool; `going` while nothing has failed.
struct EarlyCopy {
  int last = 0;
  std::vector<Sha256> hashes;
  bool going = false;
};

// The lane of the check's pool whose thread takes the early copy's hashes,
// after those that add into the early rebuilds.
constexpr int kCopyHashLane = kEarlyAddThreads;

// Adds `count` bytes to the hash `context` points to.
void add_to_hash(void* context, const unsigned char* bytes, std::uint32_t count,
                 std::uint64_t) {
  sha256_add(*static_cast<Sha256*>(context), bytes, count);
}

// Makes the rebuilt files unnamed for the early copy, where the listing
// shows a lost piece after the first and every group it shows pieces lost
// in is rebuilt early: else, or where a file cannot be made, no early copy
// is made, and the rebuilt files are made as without one.
void begin_early_copy(JoinJob& job, const Repair& repair, EarlyCopy& copy) {
  const ChecksumList& list = *job.list;
  if (repair.early.empty() ||
      (!job.file_name.empty() && list.source_count > 1)) {
    return;
  }
  const int width = group_width(repair.set->n);
  int first_lost = 0;
  for (int i = list.piece_count - 1; i >= 0; --i) {
    if (!shown_lost(repair, i)) continue;
    if (!repair.early[i / width]) return;  // beyond repair, or no room
    first_lost = i + 1;
  }
  if (first_lost < 2) return;
  for (int i = 0; i < list.source_count; ++i) {
    JoinOutput& out = job.outputs[i];
    out.path.assign(job.out_folder.view());
    bool made = out.path.append(output_name(job, i)) &&
                platform::create_new_file(out.path.c_str(), &out.handle) == kOk;
    if (!made) {
      platform::forget_failure();
      for (int j = 0; j <= i; ++j) {
        if (job.outputs[j].handle != kNoFile) {
          platform::close_file(job.outputs[j].handle);
        }
        job.outputs[j].handle = kNoFile;
      }
      return;
    }
    out.size = list.sources[i].size;
    out.sized = 1;
    out.written = 0;
  }
  job.output_count = list.source_count;
  job.output_index = 0;
  copy.hashes.resize(static_cast<std::size_t>(list.source_count));
  for (Sha256& hash : copy.hashes) sha256_begin(hash);
  copy.last = first_lost - 1;
  copy.going = true;
}

// Puts `count` bytes of the piece in hand, in `room`, into the rebuilt
// files as the copy's deliver does, their hashes taken in `pool`.  False
// where a write fails or the last file has no room left for them.
bool deliver_early(JoinJob& job, HashPool& pool, EarlyCopy& copy,
                   unsigned char* room, std::uint32_t count) {
  const unsigned char* bytes = room;
  while (count > 0) {
    JoinOutput& out = job.outputs[job.output_index];
    const std::uint64_t left = out.size - out.written;
    if (left == 0) {
      if (job.output_index + 1 == job.output_count) return false;
      ++job.output_index;
      continue;
    }
    const auto take =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(left, count));
    std::uint32_t done = 0;
    if (platform::write_file(out.handle, bytes, take, &done) != kOk ||
        done != take) {
      platform::forget_failure();
      return false;
    }
    hash_hand_work(pool, kCopyHashLane, room, add_to_hash,
                   &copy.hashes[job.output_index], bytes, take, 0);
    out.written += take;
    job.bytes_read += take;
    bytes += take;
    count -= take;
  }
  return true;
}

// Keeps the early copy where nothing failed and each piece of it was read
// whole and found the listed one: the rebuilt files' hashes are taken from
// the pool.  Else the files go again, and the copy makes them anew.
void end_early_copy(JoinJob& job, const Repair& repair, HashPool& pool,
                    const EarlyCopy& copy,
                    const std::vector<PieceRead>& reads) {
  if (copy.last == 0) return;
  hash_settled(pool, 0);  // the early copy's hashes are done
  bool kept = copy.going;
  for (int n = 1; n <= copy.last && kept; ++n) {
    kept = reads[n - 1].pooled && !damaged(repair.pieces[n - 1]);
  }
  for (int i = 0; i < job.output_count; ++i) {
    JoinOutput& out = job.outputs[i];
    if (kept) {
      out.hash = copy.hashes[i];
      continue;
    }
    platform::close_file(out.handle);
    out.handle = kNoFile;
    out.written = 0;
  }
  if (kept) {
    job.copied_early = copy.last;
    return;
  }
  job.output_index = 0;
  job.bytes_read = 0;
}

// Reads the first `size` bytes of `piece` and hands them on to stream
// `stream` of `pool`, to the early rebuild of its group and, where it is
// one of the early copy's, to the rebuilt files.  A read that fails is
// left to read_salvaging, which reads the piece again from its start.
void read_checked(JoinJob& job, Repair& repair, HashPool& pool, EarlyCopy& copy,
                  int stream, FileHandle piece, std::uint64_t size,
                  PieceRead& got) {
  const bool copied = stream < copy.last;
  for (std::uint64_t at = 0; at < size;) {
    unsigned char* room = hash_room(pool);
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(size - at, kHashRoomBytes));
    if (!platform::read_at_padded(piece, at, room, want)) {
      platform::forget_failure();
      hash_give_back(pool, room);
      drop_early_rebuild(repair, stream);
      copy.going = copy.going && !copied;
      read_salvaging(job, piece, size, got.digest, got.bad);
      return;
    }
    if (copied && copy.going) {
      copy.going = deliver_early(job, pool, copy, room, want);
    }
    add_to_early_rebuild(repair, pool, stream, at, room, want);
    // The room goes back once it is hashed, added and copied.
    hash_hand_on(pool, stream, room, room, want, true);
    at += want;
  }
  got.pooled = true;
}

}  // namespace

void check_pieces(JoinJob& job, Repair& repair) {
  const int count = job.list->piece_count;
  repair.pieces.assign(static_cast<std::size_t>(count), {});
  repair.piece_size.assign(static_cast<std::size_t>(count), 0);
  repair.size_known.assign(static_cast<std::size_t>(count), false);
  if (repair.set != nullptr) {
    for (const RecoveryGeometry* g : repair.group_geometry) {
      if (g == nullptr) continue;
      for (int j = 0; j < g->k && g->first_piece - 1 + j < count; ++j) {
        repair.piece_size[g->first_piece - 1 + j] = g->pieces[j].size;
        repair.size_known[g->first_piece - 1 + j] = true;
      }
    }
  }
  plan_early_rebuilds(job, repair);
  EarlyCopy copy;
  begin_early_copy(job, repair, copy);
  HashPoolHolder pool =
      start_hash_pool(count, kCheckThreads,
                      early_rebuild_threads(repair) + (copy.last > 0 ? 1 : 0));
  if (!pool) fatal_stop(MSG_ERR_MEMORY);
  std::vector<PieceRead> reads(static_cast<std::size_t>(count));
  std::vector<std::uint64_t> sizes(static_cast<std::size_t>(count), 0);
  for (int n = 1; n <= count; ++n) {
    PieceState& state = repair.pieces[n - 1];
    FileHandle piece = kNoFile;
    set_piece_path(job, n);
    int code = platform::open_read_regular(job.piece_path.c_str(), &piece);
    if (code != kOk) {
      state.lost = true;
      state.why = is_absent(code) ? "not there" : "cannot be opened";
      platform::forget_failure();
      continue;
    }
    std::uint64_t& size = sizes[n - 1];
    if (platform::file_size(piece, &size) != kOk) {
      platform::forget_failure();
      state.lost = true;
      state.why = "its size cannot be read";
    } else if (repair.size_known[n - 1] && size != repair.piece_size[n - 1]) {
      state.lost = true;
      state.why = size < repair.piece_size[n - 1] ? "shorter than it was made"
                                                  : "longer than it was made";
    } else {
      read_checked(job, repair, *pool, copy, n - 1, piece, size, reads[n - 1]);
    }
    platform::close_file(piece);
  }
  add_early_parity(repair, *pool);
  for (int n = 1; n <= count; ++n) {
    PieceState& state = repair.pieces[n - 1];
    PieceRead& got = reads[n - 1];
    if (state.lost) continue;
    if (got.pooled) sha256_end(hash_settled(*pool, n - 1), got.digest);
    const std::uint64_t size = sizes[n - 1];
    std::vector<ByteRange>& bad = got.bad;
    if (!bad.empty() && bad.front().first == 0 && bad.front().end == size) {
      state.lost = true;
      state.why = "cannot be read";
    } else if (!bad.empty()) {
      state.unreadable = std::move(bad);
      state.why = "unreadable at " + ranges_text(state.unreadable);
    } else if (std::strcmp(got.digest.digits, job.list->piece_hash[n - 1]) !=
               0) {
      state.lost = true;
      state.why = "does not match its checksum";
    } else if (!repair.size_known[n - 1]) {
      repair.piece_size[n - 1] = size;
      repair.size_known[n - 1] = true;
    }
  }
  end_early_copy(job, repair, *pool, copy, reads);
}

}  // namespace morvaxel::join
