// A piece's bytes into the rebuilt files: hashed and checked against the
// list, or copied whole where nothing is checked.
#include <cstring>

#include "console/console.h"
#include "join/join_internal.h"
#include "platform/platform.h"

namespace morvaxel::join {

namespace {

// Puts `count` bytes of the piece in hand into the rebuilt files, each
// taking what its listed size leaves room for.
void deliver(JoinJob& job, const unsigned char* bytes, std::uint32_t count) {
  while (count > 0) {
    JoinOutput& out = job.outputs[job.output_index];
    std::uint64_t room = out.sized ? out.size - out.written : count;
    if (room == 0) {
      if (job.output_index + 1 < job.output_count) {
        ++job.output_index;
        continue;
      }
      stop_at_piece(job, MSG_ERR_JOIN_SIZES,
                    "the pieces hold more bytes than the list's sources");
    }
    auto take = static_cast<std::uint32_t>(room < count ? room : count);
    if (!out.kept) {
      std::uint32_t done = 0;
      int code = platform::write_file(out.handle, bytes, take, &done);
      if (code != kOk || done != take) stop_at_piece(job, MSG_ERR_WRITE);
    }
    if (job.hashing) sha256_add(out.hash, bytes, take);
    out.written += take;
    bytes += take;
    count -= take;
  }
}

// The most one copy of a piece is asked to move; a larger piece takes more.
constexpr std::uint32_t kJoinCopyCount = 1u << 30;

// Copies the open piece into the one rebuilt file, whose size no list
// gives, the way the rebuilt file's file system copies best: on ext4 and
// tmpfs a read and a write through the join's own buffer, larger than the
// split's, since a join through the split's is slower on ext4
// (bench/README.md gives the measure), elsewhere the kernel's copy, which
// may share the pieces' blocks.
void copy_piece(JoinJob& job, FileHandle piece) {
  JoinOutput& out = job.outputs[job.output_index];
  for (;;) {
    platform::CopyResult copy;
    platform::copy_between(piece, out.handle, kJoinCopyCount, job.buffer.get(),
                           kJoinBufferSize, &copy);
    if (copy.read_code != 0) stop_at_piece(job, MSG_ERR_JOIN_READ);
    if (copy.write_code != 0 || copy.short_write) {
      stop_at_piece(job, MSG_ERR_WRITE);
    }
    job.bytes_read += copy.moved;
    out.written += copy.moved;
    if (copy.source_ended) break;
  }
  ++job.pieces_read;
}

// Reads the open piece through the buffer into the rebuilt files, and
// with `hashing` hashes it and them and checks it against the list.
// Without, a piece that goes whole into one file is copied there.
void read_piece(JoinJob& job, FileHandle piece) {
  if (!job.hashing && job.outputs[job.output_index].sized == 0) {
    copy_piece(job, piece);
    return;
  }
  Sha256 hash;
  sha256_begin(hash);
  for (;;) {
    std::uint32_t done = 0;
    int code =
        platform::read_file(piece, job.buffer.get(), kJoinBufferSize, &done);
    if (code != kOk) stop_at_piece(job, MSG_ERR_JOIN_READ);
    if (done == 0) break;
    if (job.hashing) sha256_add(hash, job.buffer.get(), done);
    job.bytes_read += done;
    deliver(job, job.buffer.get(), done);
  }
  if (!job.hashing) {
    ++job.pieces_read;
    return;
  }
  Sha256Hex& digest = job.piece_hash[job.pieces_read];
  sha256_end(hash, digest);
  if (job.have_list &&
      std::strcmp(digest.digits, job.list->piece_hash[job.pieces_read]) != 0) {
    stop_at_piece(job, MSG_ERR_JOIN_MISMATCH,
                  "its SHA-256 is not the one the checksum list gives");
  }
  ++job.pieces_read;
}

}  // namespace

void join_open_piece(JoinJob& job, FileHandle piece, bool hashing) {
  show_message_with(MSG_JOIN_PIECE, job.piece_path.view());
  job.hashing = hashing ? 1 : 0;
  read_piece(job, piece);
  platform::close_file(piece);
  // The rebuilt bytes go to the medium while the next piece is read, so
  // that the sync at the end waits for little.
  for (int i = 0; i < job.output_count; ++i) {
    platform::start_write_back(job.outputs[i].handle);
  }
}

}  // namespace morvaxel::join
