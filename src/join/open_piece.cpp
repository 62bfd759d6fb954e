// Where a piece of the set is, and opening it there.
#include "join/join_internal.h"
#include "platform/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {

void set_piece_path(JoinJob& job, int number) {
  char extension[5] = {'.', static_cast<char>('0' + number / 100),
                       static_cast<char>('0' + number / 10 % 10),
                       static_cast<char>('0' + number % 10), '\0'};
  job.piece_path.assign(job.piece_folder.view());
  job.piece_path.append(job.base.view());
  job.piece_path.append(extension);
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
