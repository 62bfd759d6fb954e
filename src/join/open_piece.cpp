// Where a piece of the set is, and opening it there.
#include "join/join_internal.h"
#include "platform/diagnostics.h"
#include "platform/platform.h"
#include "set/set_names.h"

namespace morvaxel::join {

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
  if (code == kOk) return true;
  if (!is_absent(code)) stop_at_piece(job, MSG_ERR_JOIN_READ);
  platform::forget_failure();
  return false;
}

}  // namespace morvaxel::join
