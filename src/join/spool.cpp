// The spool of a diskette join (diskette_gather.h): one unnamed file
// beside the rebuilt files that holds, one after the other, what the
// diskettes gave out of order, the pieces read after one a late list
// refused, and the pieces whose reads failed, read around their bad
// sectors.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/console.h"
#include "join/diskette_gather.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {

// A handle already held is kept, so this can be called before every use and the offsets handed out
// so far stay good.
void open_spool(JoinJob& job, Gathered& g) {
  if (g.spool != kNoFile) return;
  JoinPath where;
  where.assign(job.out_folder.view());
  where.append(job.base.view());
  if (platform::create_new_file(where.c_str(), &g.spool) != kOk) {
    stop(MSG_ERR_WRITE, where.view(), where.view());
  }
}

// `at` counts from the start of the spool, and every call seeks there first, so the write does not
// depend on where earlier work left the file position. A short write stops the join just as a
// failed one does.
void write_spool(JoinJob& job, Gathered& g, std::uint64_t at,
                 const unsigned char* bytes, std::uint32_t count) {
  std::uint32_t done = 0;
  if (platform::seek_to(g.spool, at) != kOk ||
      platform::write_file(g.spool, bytes, count, &done) != kOk ||
      done != count) {
    stop(MSG_ERR_WRITE, job.out_folder.view(), job.out_folder.view());
  }
}

// Takes the tightest bound at hand: a data piece's own size when its group's geometry is known,
// else the sum of the set's source sizes, else the 32-bit limit. `number` counts from 1.
std::uint64_t most_bytes(const JoinJob& job, bool recovery, int number) {
  const Gathered& g = *job.gathered;
  const RecoveryGeometry* set = g.repair.set;
  if (!recovery && set != nullptr) {
    // With a group width of 10, piece 10 gives 9 / 10 = 0 and piece 11 gives 10 / 10 = 1, the
    // second group.
    const std::size_t group =
        static_cast<std::size_t>((number - 1) / group_width(set->n));
    if (group < g.repair.group_geometry.size() &&
        g.repair.group_geometry[group] != nullptr) {
      const RecoveryGeometry& geometry = *g.repair.group_geometry[group];
      return geometry.pieces[number - geometry.first_piece].size;
    }
  }
  std::uint64_t total = 0xFFFFFFFFu;  // a diskette's room is 32 bits
  if (job.have_list) {
    total = 0;
    for (int i = 0; i < job.list->source_count; ++i) {
      total += job.list->sources[i].size;
    }
  } else if (set != nullptr) {
    total = 0;
    for (int i = 0; i < set->source_count; ++i) total += set->sources[i].size;
  }
  // The reserve is added in 64 bits, so even the 0xFFFFFFFF bound does not wrap to a small one.
  return recovery ? total + kRecoveryDisketteReserve : total;
}

Spooled spool_file(JoinJob& job, const JoinPath& path, std::uint64_t most,
                   SpooledPiece& into, Sha256Hex& digest) {
  Gathered& g = *job.gathered;
  FileHandle file = kNoFile;
  if (platform::open_read_regular(path.c_str(), &file) != kOk) {
    // stop() reports a noted failure when it is given no reason, so a note left here could be
    // blamed for a later, unrelated stop.
    platform::forget_failure();
    return Spooled::kNotOpened;
  }
  open_spool(job, g);
  check_not_output(job, file);
  std::uint64_t size = 0;
  if (platform::file_size(file, &size) != kOk) {
    platform::forget_failure();
    platform::close_file(file);
    return Spooled::kNotOpened;
  }
  // No more than the set can need goes into the spool: a folder drive
  // holds a file of any size.
  if (size > most) {
    platform::close_file(file);
    into.size = size;
    return Spooled::kTooLong;
  }
  into.at = g.spool_end;
  into.size = size;
  into.unreadable.clear();
  read_salvaging(job, file, size, digest, into.unreadable, g.spool, into.at);
  platform::close_file(file);
  // The end moves only once the whole file has been read in. The returns above leave it alone, so
  // the next piece starts at the same place.
  g.spool_end += size;
  return Spooled::kTaken;
}

// Rebuilds in the spool a piece whose read failed after `taken` bytes. Those bytes are copied back
// from the joined output at `joined_at`, then salvage_into carries on with the diskette's file
// from that offset. One hash runs through both parts in order, so the digest is that of the piece
// from its first byte.
void salvage_piece(JoinJob& job, FileHandle file, std::uint64_t joined_at,
                   std::uint64_t taken) {
  Gathered& g = gathered(job);
  // With 4 pieces read, the failing one is number 5 and its slot is pieces[4].
  const int number = job.pieces_read + 1;
  SpooledPiece& s = g.pieces[number - 1];
  open_spool(job, g);
  s.at = g.spool_end;
  s.size = std::max(job.piece_limit, taken);
  s.unreadable.clear();
  Sha256 hash;
  sha256_begin(hash);
  for (std::uint64_t at = 0; at < taken;) {
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(taken - at, kJoinBufferSize));
    if (!read_joined(job, joined_at + at, job.buffer.get(), want)) {
      stop(MSG_ERR_JOIN_READ, job.out_folder.view(), job.out_folder.view());
    }
    write_spool(job, g, s.at + at, job.buffer.get(), want);
    sha256_add(hash, job.buffer.get(), want);
    at += want;
  }
  salvage_into(job, file, taken, s.size, hash, s.unreadable, g.spool, s.at);
  Sha256Hex digest;
  sha256_end(hash, digest);
  g.spool_end += s.size;
  s.there = true;
  s.checked = false;
  job.salvaged = 1;
  set_piece_path(job, number);
  // A piece with holes stays in the spool as there but unchecked, and its digest is not compared.
  // If nothing replaces it, stop_if_unreadable ends the join with these same ranges.
  if (!s.unreadable.empty()) {
    const std::string where = ranges_text(s.unreadable);
    mark_lost(job, number, "unreadable at " + where);
    platform::report_note(std::string(job.piece_path.view()) +
                          ": join: unreadable at " + where +
                          " on its diskette; another diskette that holds "
                          "it, or the set's recovery pieces, can stand in "
                          "for it");
    return;
  }
  if (!job.have_list) return;
  s.checked = true;
  if (std::strcmp(digest.digits, job.list->piece_hash[number - 1]) == 0) {
    return;
  }
  s.there = false;
  // Gives the refused piece's room back: the next piece spooled is written over it.
  g.spool_end = s.at;
  mark_lost(job, number, "does not match its checksum");
  if (!geometry_known(job)) {
    show_message_with(MSG_JOIN_NOT_LISTED, job.piece_path.view());
  }
}

// Passes a piece that is absent or has no unreadable ranges, so a missing piece has to be caught
// elsewhere.
void stop_if_unreadable(JoinJob& job, int number) {
  if (!job.gathered) return;
  const SpooledPiece& s = job.gathered->pieces[number - 1];
  if (!s.there || s.unreadable.empty()) return;
  set_piece_path(job, number);
  const std::string reason = "unreadable at " + ranges_text(s.unreadable) +
                             " on its diskette, and no other diskette gave "
                             "it whole";
  platform::forget_failure();
  stop_at_piece(job, MSG_ERR_JOIN_READ, reason.c_str());
}

// Copies the pieces after `index` out of the joined output, where they lie end to end, into the
// spool. The list must be loaded, since each is compared with its hash there.
void spool_read_after(JoinJob& job, int index) {
  Gathered& g = gathered(job);
  JoinOutput& out = job.outputs[0];
  for (int j = index + 1; j < job.pieces_read; ++j) {
    const std::uint64_t from = job.piece_marks[j].written;
    // A piece ends where the next one's mark begins, and the last ends at what has been written.
    // With index 2 and 5 pieces read, slot 3 runs from mark 3 to mark 4, and slot 4 from mark 4 to
    // out.written.
    const std::uint64_t end =
        j + 1 < job.pieces_read ? job.piece_marks[j + 1].written : out.written;
    SpooledPiece& s = g.pieces[j];
    open_spool(job, g);
    s.at = g.spool_end;
    s.size = end - from;
    s.unreadable.clear();
    for (std::uint64_t at = 0; at < s.size;) {
      const auto want = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(s.size - at, kJoinBufferSize));
      std::uint32_t done = 0;
      if (!platform::read_at_padded(out.handle, from + at, job.buffer.get(),
                                    want)) {
        stop(MSG_ERR_JOIN_READ, out.path.view(), out.path.view());
      }
      if (platform::seek_to(g.spool, s.at + at) != kOk ||
          platform::write_file(g.spool, job.buffer.get(), want, &done) != kOk ||
          done != want) {
        stop(MSG_ERR_WRITE, out.path.view(), out.path.view());
      }
      at += want;
    }
    g.spool_end += s.size;
    s.checked = true;
    s.there =
        std::strcmp(job.piece_hash[j].digits, job.list->piece_hash[j]) == 0;
    if (!s.there) {
      // A piece that fails its hash keeps no room, so the next pass of the loop reuses its offset.
      g.spool_end = s.at;
      mark_lost(job, j + 1, "does not match its checksum");
    }
    g.out_of_order = true;
  }
}

}  // namespace morvaxel::join
