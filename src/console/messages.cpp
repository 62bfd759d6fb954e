/*
 * Turns a message number into the text shown for it. The texts stand in one constant table indexed
 * by MessageId, which lies in an unnamed namespace, so other source files reach it through
 * message_text. That function hands out a pattern with its placeholders unfilled: show_message,
 * show_message_with and ask_user fill them where a text has some, while the warning queue writes
 * its texts as they stand. Nothing here changes during a run, so no call has to come first, and a
 * view stays valid to the end of the process.
 */
#include "console/messages.h"

namespace morvaxel {
namespace {

// Position alone ties a text to its number, so the entries must stand in the order of MessageId;
// the names in the comments are not checked by the compiler. Literals with no comma between them
// join into one text. Were the comma between two entries lost, each later text would move to the
// number before its own and the last would be empty, without a compile error. Placeholders are
// filled by position too: MSG_PROGRESS_FILE takes the piece number, a percentage and a name, so
// reordering them needs the same change in ask_user.
constexpr std::string_view kCatalogue[MSG_COUNT] = {
    // MSG_USAGE
    "\r\nSyntax: MORVAXEL <source file(s)> {/d:? /t:? /n /c /v:? /r:? /x /b "
    "/s:?}\r\n"
    "            Where:\r\n"
    "                /d:? Indicates target drive.\r\n"
    "                /t:? Indicates target filename.\r\n"
    "                /n  Indicates new set for each filespec\r\n"
    "                /c  Indicates to clear target drive before writing\r\n"
    "                /v:? Indicates new volume label for target\r\n",
    // MSG_USAGE_MORE, ending in the contact block
    "                /r:? Reserve of bytes on target diskette\r\n"
    "                /x  Skip 'target disk clear' verification\r\n"
    "                /b  Split files at line endings only (CRLF) \r\n"
    "                /s:? Size of target files (hard disk only)\r\n"
    "                /w  Verify each piece after writing\r\n"
    "                /m  Write a checksum list with each set\r\n"
    "                /k  Write a restore kit with each set\r\n"
    "                /p:? Write ? recovery pieces with each set\r\n"
    "                /j  Join a set back into its sources\r\n"
    "\n"
    "Questions, problems or ideas?\r\n"
    "    Read the manual: man morvaxel\r\n"
    "    Write to the MORVAXEL team through the project's issue tracker\r\n"
    "\n",
    // MSG_COMPLETED
    "\r\n\nFile Splitting Completed\r\n",
    // MSG_WARN_SIZE_IGNORED
    "\r\nWarning! - File size specification \"/s:\"\r\n"
    "           ignored on floppy destination\r\n",
    // MSG_WARN_RESERVE_IGNORED
    "\r\nWarning! - Reserve specification \"/r:\"\r\n"
    "           ignored on hard drive destination",
    // MSG_WARN_LABEL_IGNORED
    "\r\nWarning! - Volume label change ignored on\r\n"
    "           hard disk destination",
    // MSG_ERASING
    "\r\n\nCompletely erasing target drive........",
    // MSG_WARN_LABEL_INVALID
    "\r\nWarning - Requested new volume label invalid.",
    // MSG_CAPACITY
    "\r\n\nTarget diskette available capacity is: %lu bytes",
    // MSG_AFTER_RESERVE
    "\r\n(After reserve is %lu bytes)",
    // MSG_CREATING_FILE
    "\r\nCreating Hard Disk File: %s",
    // MSG_TOTAL_BYTES
    "\r\n\nTotal bytes in file(s) to split: %lu",
    // MSG_PROGRESS_FILE
    "\r\n\nCurrently on Disk #%i\r\n%.2f%% Completed of File: \"%s\"\r\n",
    // MSG_PROGRESS_ALL
    "%.2f%% Completed of All Source Files\r\n",
    // MSG_INSERT_DISK
    "Insert new target diskette in drive %s\r\n- strike any key",
    // MSG_CONFIRM_ERASE
    "\r\n\nWarning! - Target Media will be erased!\r\n"
    "     Erase Target? (Y/N)",
    // MSG_CONFIRM_ERASE_FULL
    "\r\n\nTarget disk has no space for minimum write and \r\n"
    "Target clearing option not specified. Erase Target? (Y/N)",
    // MSG_SOURCE_MISSING
    "\r\n\nWarning! - Source file \"%s\" is missing!\r\n"
    "      Continue with rest of files? (Y/N)",
    // MSG_ERR_NO_SOURCES
    "\r\nNo valid source files specified",
    // MSG_ERR_BAD_OPTION
    "\r\nInvalid or conflicting option specified",
    // MSG_ERR_NEEDS_FLOPPY
    "\r\nOption combination requires floppy destination",
    // MSG_ERR_MEMORY
    "\r\nProgram memory allocation error",
    // MSG_ERR_CLEAR
    "\r\nCan't clear target media",
    // MSG_ERR_READ
    "\r\nUnknown error reading source file",
    // MSG_ERR_WRITE
    "\r\nUnknown error writing target file",
    // MSG_ERR_USER_ABORT
    "\r\n\n\"Morvaxel\" terminated by user",
    // MSG_ERR_MISSING_PARAM
    "\r\nOption missing required parameter\r\n    (example: /t:myfile)",
    // MSG_ERR_DRIVE_COLON
    "\r\nDrive option specification missing ending \":\"\r\n"
    "   (example: \"/d:b:\" for drive B:)",
    // MSG_ERR_CLEAR_HARD
    "\r\nCannot clear (\"/c\") a hard drive destination",
    // MSG_ERR_SAME_FLOPPY
    "\r\nCannot write from same floppy source",
    // MSG_ERR_INTERNAL
    "\r\nInternal program error - stopped",
    // MSG_ERR_TOO_MANY_PIECES
    "\r\nA set cannot hold more than 999 pieces - stopped",
    // MSG_ERR_PATH_TOO_LONG
    "\r\nTarget path or file name too long (79 characters at most)",
    // MSG_ERR_PIECE_IS_SOURCE
    "\r\nA piece would overwrite a source file - stopped",
    // MSG_ERR_PIECE_OF_EARLIER_SET
    "\r\nA piece would overwrite a piece of an earlier set - stopped",
    // MSG_HELP_JOIN, under the split's form
    "        MORVAXEL <NAME.SUM or NAME.001> /j {/d:? /t:?}\r\n",
    // MSG_HELP_SETTINGS
    "Drives: set MORVAXEL_DRIVE_A to MORVAXEL_DRIVE_Z to a folder, a diskette "
    "image, an image series or a device; see man morvaxel\r\n",
    // MSG_VERSION, a plain line for scripts
    "morvaxel %s\n",
    // MSG_PIECE_FAILED
    "\r\nPiece %s failed verification",
    // MSG_RETRY_PIECE
    "\r\nInsert another diskette to write it again - strike any key (Esc "
    "stops)",
    // MSG_JOIN_SUMMARY: the pieces, the list, the folder for the files
    "\r\n Joining set:"
    "\r\n   Set pieces:                      %s.???"
    "\r\n   Checksum list:                   %s"
    "\r\n   Rebuilt files go to:             %s\r\n",
    // MSG_JOIN_LIST_FOUND
    "\r\nChecksum list found: %s",
    // MSG_JOIN_PIECE
    "\r\nJoining Set Piece: %s",
    // MSG_JOIN_INSERT
    "\r\n\nInsert diskette with %s in drive %s\r\n- strike any key",
    // MSG_JOIN_NOT_ON_DISK
    "\r\nThe diskette in drive %s does not hold %s",
    // MSG_JOIN_NOT_LISTED
    "\r\nPiece %s does not match its checksum: put in another diskette "
    "that holds it",
    // MSG_JOIN_REBUILT
    "\r\nRebuilt File: %s",
    // MSG_JOIN_COMPLETED
    "\r\n\nSet Joining Completed\r\n",
    // MSG_JOIN_COMPLETED_NO_LIST
    "\r\n\nSet Joining Completed - no checksum list was found\r\n",
    // MSG_ERR_JOIN_FIRST
    "\r\nName the set's checksum list (.SUM) or its first piece (.001)",
    // MSG_ERR_JOIN_LIST
    "\r\nChecksum list of the set is not valid - stopped",
    // MSG_ERR_JOIN_MISSING
    "\r\nSet file %s is missing - stopped",
    // MSG_ERR_JOIN_MISMATCH
    "\r\nPiece %s does not match its checksum - stopped",
    // MSG_ERR_JOIN_FILE_MISMATCH
    "\r\nRebuilt file %s does not match its checksum - stopped",
    // MSG_ERR_JOIN_SIZES
    "\r\nThe pieces do not hold the listed sizes - stopped",
    // MSG_ERR_JOIN_EXISTS
    "\r\nFile %s exists already - stopped",
    // MSG_ERR_JOIN_READ
    "\r\nError reading set file %s - stopped",
    // MSG_JOIN_REBUILT_PIECE
    "\r\nRebuilt Set Piece: %s",
    // MSG_ERR_JOIN_BEYOND_REPAIR
    "\r\nSet piece %s is lost and too few recovery pieces are left - "
    "stopped",
};

}  // namespace

// A caller that writes the result directly shows "%s" or "%lu" literally, so texts with
// placeholders go through append_formatted, where "%%" becomes a single percent sign. With 1000
// free bytes, show_message turns the "%lu bytes" of MSG_CAPACITY into "1000 bytes". A text made
// longer must still fit, with its values, where it is filled: 159 characters in show_message, 639
// in ask_user and 1279 in show_message_with.
std::string_view message_text(MessageId id) {
  // MessageId is an enum over int, so a cast can carry a number outside the table, and both ends
  // are tested. MSG_COUNT itself is outside, being one past the last text. Such a number gets the
  // internal-error text instead of a read beyond the array; only the text is chosen here, and the
  // run is not ended.
  if (id < 0 || id >= MSG_COUNT) return kCatalogue[MSG_ERR_INTERNAL];
  // MSG_USAGE is 0 and the numbers count up by one, so MSG_CAPACITY, number 8, reads the ninth
  // entry.
  return kCatalogue[id];
}

}  // namespace morvaxel
