// Joining a set whose pieces lie in a folder.
#include <cstring>
#include <string>

#include "console/console.h"
#include "join/hash_pool.h"
#include "join/join_internal.h"
#include "platform/platform.h"

namespace morvaxel::join {

namespace {

// The first listed piece whose bytes are not the ones the list gives (0
// when every one is), read and hashed: the piece to name when the sizes
// do not add up.  Of a piece no more is read than it held when looked at.
int first_differing_piece(JoinJob& job) {
  for (int n = 1; n <= job.list->piece_count; ++n) {
    FileHandle piece = kNoFile;
    if (!open_piece(job, n, &piece)) return n;
    Sha256 hash;
    sha256_begin(hash);
    std::uint64_t taken = 0;
    for (;;) {
      std::uint32_t done = 0;
      if (platform::read_file(piece, job.buffer.get(), kJoinBufferSize,
                              &done) != kOk) {
        stop_at_piece(job, MSG_ERR_JOIN_READ);
      }
      if (done == 0) break;
      taken += done;
      if (taken > job.piece_limit) break;
      sha256_add(hash, job.buffer.get(), done);
    }
    platform::close_file(piece);
    Sha256Hex digest;
    sha256_end(hash, digest);
    if (taken > job.piece_limit ||
        std::strcmp(digest.digits, job.list->piece_hash[n - 1]) != 0) {
      return n;
    }
  }
  return 0;
}

// The pieces do not hold the listed sizes: the stop names the first piece
// that is not the listed one, and says that the list may be another set's.
[[noreturn]] void stop_for_sizes(JoinJob& job) {
  int differs = first_differing_piece(job);
  if (differs == 0) {
    stop(MSG_ERR_JOIN_SIZES, {}, job.list_path.view(),
         "the pieces are the listed ones, but the sizes of the sources the "
         "list gives do not add up to theirs");
  }
  set_piece_path(job, differs);
  std::string reason =
      "the pieces' sizes do not add up to the sizes of the sources in " +
      std::string(job.list_path.view()) +
      ", and this is the first piece whose SHA-256 is not the one the list "
      "gives; " +
      may_be_another_set(job);
  stop_at_piece(job, MSG_ERR_JOIN_SIZES, reason.c_str());
}

// A folder set with a list: every listed piece is there and their sizes
// add up to the listed ones, before a byte is written.
void check_folder_set(JoinJob& job) {
  std::uint64_t total = 0;
  for (int n = 1; n <= job.list->piece_count; ++n) {
    FileHandle piece = kNoFile;
    if (!open_piece(job, n, &piece)) {
      stop_at_piece(job, MSG_ERR_JOIN_MISSING,
                    "not there, and the checksum list names it");
    }
    std::uint64_t size = 0;
    if (platform::file_size(piece, &size) != kOk) {
      stop_at_piece(job, MSG_ERR_JOIN_READ);
    }
    platform::close_file(piece);
    total += size;
  }
  if (total != listed_total(*job.list)) stop_for_sizes(job);
  look_past_list(job, true);
}

}  // namespace

void join_folder(JoinJob& job) {
  // A rebuilt file's name that is taken stops the run before a piece is
  // opened.
  repair_folder_set(job);
  prepare_outputs(job);
  int last = 0;
  if (job.repairing != 0) {
    look_past_list(job, true);
    last = job.list->piece_count;
  } else if (job.have_list) {
    check_folder_set(job);
    last = job.list->piece_count;
  } else {
    last = find_unlisted_pieces(job);
    std::uint64_t total = 0;
    for (int n = 1; n <= last; ++n) total += job.found_size[n - 1];
    platform::progress_total(total);
  }
  // A repaired set was read whole by its check: the rebuilt files are
  // hashed on a thread beside the copy, and the pieces the check found the
  // listed ones are not hashed again (the list's check of the rebuilt
  // files at the end sees any byte that changed since).
  HashPoolHolder hashes(nullptr, drop_hash_pool);
  if (job.repairing != 0) {
    hashes = start_hash_pool(job.output_count, 1);
    if (hashes) {
      for (int i = 0; i < job.output_count; ++i) {
        hash_settled(*hashes, i) = job.outputs[i].hash;
      }
    }
    job.output_hashes = hashes.get();
  }
  for (int n = 1; n <= last; ++n) {
    FileHandle piece = kNoFile;
    if (job.repairing != 0 && job.rebuilt[n - 1].at != kNotRebuilt) {
      join_rebuilt_piece(job, n);
      continue;
    }
    if (n <= job.copied_early) {
      // In the rebuilt files already: looked at as any piece, not read.
      if (!open_piece(job, n, &piece)) {
        stop_at_piece(job, MSG_ERR_JOIN_MISSING, "not there");
      }
      platform::close_file(piece);
      show_message_with(MSG_JOIN_PIECE, job.piece_path.view());
      ++job.pieces_read;
      continue;
    }
    if (!open_piece(job, n, &piece)) {
      stop_at_piece(
          job, MSG_ERR_JOIN_MISSING,
          job.have_list ? "not there" : "gone since the join found the set");
    }
    if (!job.have_list) job.piece_limit = job.found_size[n - 1];
    job.checked = job.repairing;
    join_open_piece(job, piece, job.have_list != 0);
    job.checked = 0;
  }
  if (hashes) {
    for (int i = 0; i < job.output_count; ++i) {
      job.outputs[i].hash = hash_settled(*hashes, i);
    }
    job.output_hashes = nullptr;
    hashes.reset();
  }
  // The store of rebuilt pieces has no name: closing it removes it.
  if (job.rebuilt_store != kNoFile) {
    platform::close_file(job.rebuilt_store);
    job.rebuilt_store = kNoFile;
  }
}

}  // namespace morvaxel::join
