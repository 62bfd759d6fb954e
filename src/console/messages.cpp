#include "console/messages.h"

namespace morvaxel {
namespace {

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
};

}  // namespace

std::string_view message_text(MessageId id) {
  if (id < 0 || id >= MSG_COUNT) return kCatalogue[MSG_ERR_INTERNAL];
  return kCatalogue[id];
}

}  // namespace morvaxel
