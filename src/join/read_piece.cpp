// A piece's bytes into the rebuilt files: hashed and checked against the
// list, or copied whole where nothing is checked.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/fatal.h"
#include "join/diskette_gather.h"
#include "join/hash_pool.h"
#include "join/join_internal.h"
#include "media/drive.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {

namespace {

constexpr const char* kMoreThanListed =
    "the pieces hold more bytes than the list's sources";

static_assert(kJoinBufferSize <= kHashRoomBytes,
              "a chunk of a piece fits in a room of the rebuilt files' hashes");

// Puts `count` bytes of the piece in hand into the rebuilt files, each
// taking what its listed size leaves room for.  False when the last file
// has no room left for them: the piece holds more than the list gives.
bool deliver(JoinJob& job, const unsigned char* bytes, std::uint32_t count) {
  while (count > 0) {
    JoinOutput& out = job.outputs[job.output_index];
    std::uint64_t room = out.sized ? out.size - out.written : count;
    if (room == 0) {
      if (job.output_index + 1 < job.output_count) {
        ++job.output_index;
        continue;
      }
      return false;
    }
    auto take = static_cast<std::uint32_t>(room < count ? room : count);
    if (!out.kept) {
      std::uint32_t done = 0;
      int code = platform::write_file(out.handle, bytes, take, &done);
      if (code != kOk || done != take) stop_at_piece(job, MSG_ERR_WRITE);
    }
    if (job.output_hashes != nullptr) {
      hash_hand_on(*job.output_hashes, job.output_index, nullptr, bytes, take,
                   false);
    } else if (job.hashing) {
      sha256_add(out.hash, bytes, take);
    }
    out.written += take;
    bytes += take;
    count -= take;
  }
  return true;
}

// A piece gave more bytes than it held when the join found it: something
// writes into it, and what the join wrote would have no end.
[[noreturn]] void stop_grown(const JoinJob& job) {
  std::string reason = "it grew while it was read, past the " +
                       std::to_string(job.piece_limit) +
                       " bytes it held when the join found it; a piece that "
                       "changes is never joined";
  stop_at_piece(job, MSG_ERR_JOIN_READ, reason.c_str());
}

// The most one copy of a piece is asked to move; a larger piece takes more.
constexpr std::uint32_t kJoinCopyCount = 1u << 30;

// Copies the open piece into the one rebuilt file, whose size no list
// gives, the way the rebuilt file's file system copies best: on ext4 and
// tmpfs a read and a write through the join's own buffer, larger than the
// split's, since a join through the split's is slower on ext4
// (bench/README.md gives the measure), elsewhere the kernel's copy, which
// may share the pieces' blocks.  No more than the piece held when it was
// found is copied; a byte past that stops the join.
void copy_piece(JoinJob& job, FileHandle piece) {
  JoinOutput& out = job.outputs[job.output_index];
  std::uint64_t left = job.piece_limit;
  for (;;) {
    if (left == 0) {
      std::uint32_t done = 0;
      if (platform::read_file(piece, job.buffer.get(), 1, &done) != kOk) {
        stop_at_piece(job, MSG_ERR_JOIN_READ);
      }
      if (done != 0) stop_grown(job);
      break;
    }
    auto count = static_cast<std::uint32_t>(
        left < kJoinCopyCount ? left : kJoinCopyCount);
    platform::progress_at(job.bytes_read);
    platform::CopyResult copy;
    platform::copy_between(piece, out.handle, count, job.buffer.get(),
                           kJoinBufferSize, &copy);
    if (copy.read_code != 0) stop_at_piece(job, MSG_ERR_JOIN_READ);
    if (copy.write_code != 0 || copy.short_write) {
      stop_at_piece(job, MSG_ERR_WRITE);
    }
    job.bytes_read += copy.moved;
    out.written += copy.moved;
    left -= copy.moved;
    if (copy.source_ended) break;
  }
  ++job.pieces_read;
}

// What the rebuilt files held before the piece in hand.
struct OutputsMark {
  int output_index = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t written[kMaxSources] = {};
  Sha256 hash[kMaxSources];
};

OutputsMark mark_outputs(const JoinJob& job) {
  OutputsMark mark;
  mark.output_index = job.output_index;
  mark.bytes_read = job.bytes_read;
  for (int i = 0; i < job.output_count; ++i) {
    mark.written[i] = job.outputs[i].written;
    mark.hash[i] = job.outputs[i].hash;
  }
  return mark;
}

// Takes the bytes of the piece in hand out of the rebuilt files again.
void set_outputs_back(JoinJob& job, const OutputsMark& mark) {
  for (int i = mark.output_index; i <= job.output_index; ++i) {
    JoinOutput& out = job.outputs[i];
    if (out.written != mark.written[i] &&
        platform::cut_back_to(out.handle, mark.written[i]) != kOk) {
      stop(MSG_ERR_WRITE, job.piece_path.view(), out.path.view());
    }
    out.written = mark.written[i];
    out.hash = mark.hash[i];
  }
  job.output_index = mark.output_index;
  job.bytes_read = mark.bytes_read;
}

// Reads the open piece through the buffer into the rebuilt files, and
// with `hashing` hashes it and them and checks it against the list.
// Without, a piece that goes whole into one file is copied there.  False
// for a piece on a diskette that is not the one the list gives: its bytes
// are taken out of the rebuilt files again.
bool read_piece(JoinJob& job, FileHandle piece) {
  if (!job.hashing && job.outputs[job.output_index].sized == 0) {
    copy_piece(job, piece);
    return true;
  }
  const OutputsMark mark = mark_outputs(job);
  if (!job.have_list && job.piece_marks) {
    // Before the list all goes into the one file.
    job.piece_marks[job.pieces_read] = {
        job.outputs[0].written, job.outputs[0].hash,
        platform::series_image_number(drive_number(job.drive))};
  }
  Sha256 hash;
  sha256_begin(hash);
  std::uint64_t taken = 0;
  // A piece longer than the list leaves room for is read to its end all
  // the same, for its SHA-256.
  bool too_long = false;
  for (;;) {
    platform::progress_at(job.bytes_read);
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(job.piece_left, kJoinBufferSize));
    if (want == 0) break;
    // With the rebuilt files hashed beside the copy, each chunk is read
    // into a room of theirs, given back once it is hashed.
    unsigned char* bytes = job.output_hashes != nullptr
                               ? hash_room(*job.output_hashes)
                               : job.buffer.get();
    std::uint32_t done = 0;
    int code = platform::read_file(piece, bytes, want, &done);
    if (code != kOk && job.gathered && job.piece_left == kWholePiece) {
      // A diskette that fails a read: the piece goes into the spool, read
      // around its bad sectors, and its bytes leave the rebuilt files.
      platform::forget_failure();
      salvage_piece(job, piece, mark.bytes_read, taken);
      set_outputs_back(job, mark);
      return false;
    }
    if (code != kOk) stop_at_piece(job, MSG_ERR_JOIN_READ);
    if (done == 0) {
      if (job.output_hashes != nullptr)
        hash_give_back(*job.output_hashes, bytes);
      break;
    }
    taken += done;
    if (taken > job.piece_limit) stop_grown(job);
    if (job.piece_left != kWholePiece) job.piece_left -= done;
    if (job.hashing && job.checked == 0) sha256_add(hash, bytes, done);
    job.bytes_read += done;
    too_long = too_long || !deliver(job, bytes, done);
    if (job.output_hashes != nullptr) {
      hash_hand_on(*job.output_hashes, 0, bytes, bytes, 0, true);
    }
    if (too_long && (job.on_diskette == 0 || !job.hashing)) {
      stop_at_piece(job, MSG_ERR_JOIN_SIZES, kMoreThanListed);
    }
  }
  if (!job.hashing || job.checked != 0) {
    ++job.pieces_read;
    return true;
  }
  Sha256Hex& digest = job.piece_hash[job.pieces_read];
  sha256_end(hash, digest);
  const bool listed =
      !job.have_list ||
      std::strcmp(digest.digits, job.list->piece_hash[job.pieces_read]) == 0;
  // The listed piece itself holding more than the list's sources: the list
  // is wrong, and no other diskette can mend that.
  if (listed && too_long) {
    stop_at_piece(job, MSG_ERR_JOIN_SIZES, kMoreThanListed);
  }
  if (!listed) {
    if (job.on_diskette == 0) {
      // A first piece that is not the listed one is most often of another
      // set than the list.
      std::string reason = "its SHA-256 is not the one the checksum list gives";
      if (job.pieces_read == 0) reason += "; " + may_be_another_set(job);
      stop_at_piece(job, MSG_ERR_JOIN_MISMATCH, reason.c_str());
    }
    // A piece longer than listed is not the listed one either: another
    // diskette may hold that.
    set_outputs_back(job, mark);
    return false;
  }
  ++job.pieces_read;
  return true;
}

}  // namespace

bool join_stored_piece(JoinJob& job, int number, FileHandle store,
                       std::uint64_t at, std::uint64_t size, bool show) {
  set_piece_path(job, number);
  if (platform::seek_to(store, at) != kOk) {
    stop_at_piece(job, MSG_ERR_JOIN_READ);
  }
  if (show) show_message_with(MSG_JOIN_PIECE, job.piece_path.view());
  job.hashing = 1;
  job.piece_left = size;
  job.piece_limit = size;
  const bool listed = read_piece(job, store);
  job.piece_left = kWholePiece;
  if (!listed) return false;
  for (int i = 0; i < job.output_count; ++i) {
    platform::start_write_back(job.outputs[i].handle);
  }
  return true;
}

void join_rebuilt_piece(JoinJob& job, int number) {
  const RebuiltPiece& rebuilt = job.rebuilt[number - 1];
  if (rebuilt.bytes != nullptr) {
    // In memory, checked against the list as it was rebuilt: its bytes go
    // into the rebuilt files as they are.
    set_piece_path(job, number);
    show_message_with(MSG_JOIN_PIECE, job.piece_path.view());
    for (std::uint64_t at = 0; at < rebuilt.size; at += kJoinBufferSize) {
      platform::progress_at(job.bytes_read);
      const auto count = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(rebuilt.size - at, kJoinBufferSize));
      job.bytes_read += count;
      if (!deliver(job, rebuilt.bytes + at, count)) {
        stop_at_piece(job, MSG_ERR_JOIN_SIZES, kMoreThanListed);
      }
    }
    ++job.pieces_read;
    for (int i = 0; i < job.output_count; ++i) {
      platform::start_write_back(job.outputs[i].handle);
    }
    return;
  }
  // A folder set: a rebuilt piece that is not the listed one stops.
  join_stored_piece(job, number, job.rebuilt_store, rebuilt.at, rebuilt.size,
                    true);
}

bool join_open_piece(JoinJob& job, FileHandle piece, bool hashing) {
  show_message_with(MSG_JOIN_PIECE, job.piece_path.view());
  job.hashing = hashing ? 1 : 0;
  const bool listed = read_piece(job, piece);
  platform::close_file(piece);
  if (!listed) return false;
  // The rebuilt bytes go to the medium while the next piece is read, so
  // that the sync at the end waits for little.
  for (int i = 0; i < job.output_count; ++i) {
    platform::start_write_back(job.outputs[i].handle);
  }
  return true;
}

void read_again_from(JoinJob& job, int index) {
  if (!job.piece_marks) {
    stop_at_piece(job, MSG_ERR_JOIN_MISMATCH,
                  "its SHA-256 is not the one the checksum list gives");
  }
  // The pieces read after it are kept aside, never read again.
  if (job.gathered) spool_read_after(job, index);
  const JoinMark& mark = job.piece_marks[index];
  JoinOutput& out = job.outputs[0];
  if (out.written != mark.written &&
      platform::cut_back_to(out.handle, mark.written) != kOk) {
    stop(MSG_ERR_WRITE, job.piece_path.view(), out.path.view());
  }
  out.written = mark.written;
  out.hash = mark.hash;
  job.bytes_read = mark.written;
  job.pieces_read = index;
  job.read_again = index + 1;
}

void refuse_piece(JoinJob& job, Sha256Hex& refused) {
  const Sha256Hex& digest = job.piece_hash[job.pieces_read];
  if (!platform::keyboard_is_terminal() &&
      std::strcmp(digest.digits, refused.digits) == 0) {
    std::string reason =
        "its SHA-256 is not the one the checksum list gives, on the diskette "
        "in ";
    reason += job.drive;
    reason +=
        ": at two prompts in a row, with nothing changed, and the keys do not "
        "come from a terminal; the join stops as after Esc";
    platform::forget_failure();
    platform::note_failure_reason(job.piece_path.view(), kJoin, reason);
    fatal_stop(MSG_ERR_USER_ABORT);
  }
  refused = digest;
  show_message_with(MSG_JOIN_NOT_LISTED, job.piece_path.view());
}

}  // namespace morvaxel::join
