// The message catalogue: every text the program shows, known by its number.
//
// Texts begin with the line break that separates them from what was shown
// before and mostly end without one; questions end right behind "(Y/N)" so
// that the echoed key stands beside them.
#pragma once

#include <cstddef>
#include <string_view>

namespace morvaxel {

enum MessageId : int {
  MSG_USAGE = 0,
  MSG_USAGE_MORE,
  MSG_COMPLETED,
  MSG_WARN_SIZE_IGNORED,
  MSG_WARN_RESERVE_IGNORED,
  MSG_WARN_LABEL_IGNORED,
  MSG_ERASING,
  MSG_WARN_LABEL_INVALID,
  MSG_CAPACITY,
  MSG_AFTER_RESERVE,
  MSG_CREATING_FILE,
  MSG_TOTAL_BYTES,
  MSG_PROGRESS_FILE,
  MSG_PROGRESS_ALL,
  MSG_INSERT_DISK,
  MSG_CONFIRM_ERASE,
  MSG_CONFIRM_ERASE_FULL,
  MSG_SOURCE_MISSING,
  MSG_ERR_NO_SOURCES,
  MSG_ERR_BAD_OPTION,
  MSG_ERR_NEEDS_FLOPPY,
  MSG_ERR_MEMORY,
  MSG_ERR_CLEAR,
  MSG_ERR_READ,
  MSG_ERR_WRITE,
  MSG_ERR_USER_ABORT,
  MSG_ERR_MISSING_PARAM,
  MSG_ERR_DRIVE_COLON,
  MSG_ERR_CLEAR_HARD,
  MSG_ERR_SAME_FLOPPY,
  MSG_ERR_INTERNAL,
  // Stops that the Linux build adds for limits the fixed fields impose.
  MSG_ERR_TOO_MANY_PIECES,
  MSG_ERR_PATH_TOO_LONG,
  MSG_ERR_PIECE_IS_SOURCE,
  MSG_ERR_PIECE_OF_EARLIER_SET,
  // The answers to --help (the join's form, put in after the usage text's
  // first line; the drive settings, after both halves) and to --version.
  MSG_HELP_JOIN,
  MSG_HELP_SETTINGS,
  MSG_VERSION,
  // Reading pieces back (/w).
  MSG_PIECE_FAILED,
  MSG_RETRY_PIECE,
  // Joining a set (/j).
  MSG_JOIN_SUMMARY,
  MSG_JOIN_LIST_FOUND,
  MSG_JOIN_PIECE,
  MSG_JOIN_INSERT,
  MSG_JOIN_NOT_ON_DISK,
  MSG_JOIN_NOT_LISTED,
  MSG_JOIN_REBUILT,
  MSG_JOIN_COMPLETED,
  MSG_JOIN_COMPLETED_NO_LIST,
  MSG_ERR_JOIN_FIRST,
  MSG_ERR_JOIN_LIST,
  MSG_ERR_JOIN_MISSING,
  MSG_ERR_JOIN_MISMATCH,
  MSG_ERR_JOIN_FILE_MISMATCH,
  MSG_ERR_JOIN_SIZES,
  MSG_ERR_JOIN_EXISTS,
  MSG_ERR_JOIN_READ,
  // Recovery pieces (/p).
  MSG_JOIN_REBUILT_PIECE,
  MSG_ERR_JOIN_BEYOND_REPAIR,
  MSG_COUNT
};

// The catalogue text of `id`, byte for byte (placeholders unfilled).
std::string_view message_text(MessageId id);

}  // namespace morvaxel
