// Where a piece of the set is, and opening it there.
#include "join/diskette_gather.h"
#include "join/join_internal.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/set_names.h"

namespace morvaxel::join {

// A piece that is one of the rebuilt files under a second name (a hard
// link put among the pieces), or that lies on a file system held in one,
// would have the join read what it writes, until the disk is full.  The
// spool and the store of rebuilt pieces count as rebuilt files.
void check_not_output(const JoinJob& job, FileHandle piece) {
  platform::FileIdentity piece_id;
  if (platform::handle_identity(piece, &piece_id) != kOk) {
    stop_at_piece(job, MSG_ERR_JOIN_READ);
  }
  platform::FileIdentity written[kMaxSources + 2];
  int count = 0;
  for (int i = 0; i < kMaxSources; ++i) {
    const JoinOutput& out = job.outputs[i];
    if (out.handle == kNoFile) continue;
    if (platform::handle_identity(out.handle, &written[count]) != kOk) {
      stop(MSG_ERR_WRITE, out.path.view(), out.path.view());
    }
    ++count;
  }
  const FileHandle own[] = {job.rebuilt_store,
                            job.gathered ? job.gathered->spool : kNoFile};
  for (FileHandle file : own) {
    if (file == kNoFile) continue;
    if (platform::handle_identity(file, &written[count]) != kOk) {
      stop(MSG_ERR_WRITE, job.out_folder.view(), job.out_folder.view());
    }
    ++count;
  }
  if (platform::is_kept(piece_id, written, count)) {
    stop_at_piece(job, MSG_ERR_JOIN_READ,
                  "the very file this join writes a rebuilt file into, or a "
                  "file held in it; a join never reads its own output");
  }
}

void set_piece_path(JoinJob& job, int number) {
  SetExtension extension;
  piece_extension(number, extension);
  assign_set_path(job.piece_path, job.piece_folder.view(), job.base.view(),
                  extension.view());
}

// Opens piece `number` where it should be; false when it is not there.
bool open_piece(JoinJob& job, int number, FileHandle* piece) {
  set_piece_path(job, number);
  int code = platform::open_read_regular(job.piece_path.c_str(), piece);
  if (code != kOk) {
    if (!is_absent(code)) stop_at_piece(job, MSG_ERR_JOIN_READ);
    platform::forget_failure();
    return false;
  }
  check_not_output(job, *piece);
  if (platform::file_size(*piece, &job.piece_limit) != kOk) {
    stop_at_piece(job, MSG_ERR_JOIN_READ);
  }
  return true;
}

}  // namespace morvaxel::join
