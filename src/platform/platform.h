// The operating-system services the splitter runs on.
//
// Everything above this layer speaks in drive letters, backslash paths and
// small numeric result codes; everything below it is Linux.  Each drive
// letter stands for one of three kinds of storage:
//
//   * a host folder (C: is the working folder unless MORVAXEL_DRIVE_C says
//     otherwise; any drive may be mapped to a folder with MORVAXEL_DRIVE_X);
//   * a FAT12/FAT16 file system in an image file or a block device, read and
//     written by our own FAT code (A: defaults to /dev/fd0, B: to /dev/fd1);
//   * a numbered series of diskette images ("disks/disk###.img"), of which
//     each new diskette is the next number.
//
// Three rules stand above every operation of this layer:
//
//   * a run never changes, empties or deletes a source: sources are only
//     opened for reading, create_file leaves the files to keep alone (and
//     the image or device that holds one), and delete_file refuses the
//     sources under any of their names;
//   * nothing outside the target medium is written, created or deleted:
//     pieces and series images are made only as regular files and never
//     through a link, a search never leaves the mount of a folder-backed
//     drive, and an image file (or the file behind a loop device) is
//     locked while it is open;
//   * a piece is whole on its medium before the run says so: sync_file and
//     flush_drive put it there before each prompt and the completion.
//
// The codes and records these operations speak in are in
// base/platform_types.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/platform_types.h"

namespace morvaxel {
namespace platform {

// ---- console ---------------------------------------------------------------

// Writes `length` bytes to standard output, unchanged.  Where standard output
// is not a terminal the bytes may be held back; they are always out before a
// key is read, before a tone and when the process ends.
void console_write(const char* text, std::size_t length);

// True when the user's locale (LC_ALL, LC_CTYPE or LANG, first one set)
// names UTF-8, so that box-drawing characters should be sent as UTF-8.
bool console_wants_utf8();

// Waits for one keystroke and returns its character code (1..255).  A key that
// sends several bytes (cursor, function keys) gives 0; a lone Esc gives 27.
// Without a terminal every call takes one byte of standard input.  At the end
// of input the result is 27, so that a prompt gives up as on Esc.
int keyboard_read_char();

// Whether keys come from a terminal, where someone answers each prompt.
bool keyboard_is_terminal();

// The progress line on standard error (platform/kernel/progress.h): a run that
// moves `total` bytes (0: not known) begins counting, and tells how many
// are done as it goes; where standard error is a terminal and the bytes
// have moved for over a second since the last text, the line shows them.
// progress_total sets a total learnt on the way.
void progress_begin(std::uint64_t total);
void progress_total(std::uint64_t total);
void progress_at(std::uint64_t done);

// Sounds a tone.  Never touches standard output; without a terminal it
// returns at once.
void tone(unsigned hertz, unsigned milliseconds);

// ---- drives and directories ------------------------------------------------

// Number of the current drive: 1 for A:, 3 for C: (always C: here).
int current_disk();

// Fills `buffer` with the current directory of the current drive: a path
// without drive and without leading backslash, empty at the root.  Fails
// (non-zero, buffer emptied) when the working folder lies outside the folder
// of C: or when the path does not fit into `size` bytes with its terminator.
int current_directory(char* buffer, std::size_t size);

// Names the one drive (1 = A:) that the run writes to.  From then on every
// other drive only holds sources: its image or device is opened only for
// reading (its lock shared with other readers, its access time kept where
// the system allows), and a change to it fails with kWriteProtect.  Until
// it is called every drive may be written.
void set_target_drive(int drive);

// Whether drive `drive` (1 = A:) is a host folder, where create_new_file
// can make files: kOk; kNotSupported for a diskette image, an image series
// or a device, and kInvalidDrive for a drive that is not there, each with
// the failure noted.
int check_folder_drive(int drive);

// Capacity figures of the file system on drive `drive` (1 = A:).
int query_fs_allocation(int drive, FsAllocation* out);

// Writes (length > 0) or removes (length == 0) the volume label of `drive`.
int set_volume_label(int drive, const char* label, std::size_t length);

// Frees what no file or folder on the medium of `drive` claims (clusters a
// run killed while writing left in use) and makes its FAT copies the same;
// called once a diskette is erased, so that all its room is free again.
// Nothing to do for a folder.
int settle_allocation(int drive);

// Takes the volume label of `drive` as it stands into `*out`, to be put
// back by put_back_volume_label; a folder has none (`saved` stays false).
int save_volume_label(int drive, SavedLabel* out);

// Puts a label taken by save_volume_label back on the diskette in `drive`
// as it was (none, when it had none).
int put_back_volume_label(int drive, const SavedLabel& saved);

// Tells the layer that the user has been asked for a new medium in `drive`
// and answered: cached state of that drive is dropped, and a drive backed by
// a series of images moves on to its next image.  kAccessDenied when the
// next image's name is taken by a symbolic link, a FIFO or a device, which
// is left as it is.
int diskette_changed(int drive);

// The same for a medium that is only read: a series drive moves on to its
// next image without making one that is not there.
int diskette_changed_to_read(int drive);

// The host path of the image a series drive (1 = A:) holds now when no
// file stands at that path; empty for any other drive, or when there is one.
// Fills `buffer` (of `size` bytes, NUL-terminated, cut short to fit).
void missing_series_image(int drive, char* buffer, std::size_t size);

// The number of the image a series drive (1 = A:) holds now (1 for the
// first); 0 for any other drive.
int series_image_number(int drive);

// True when a series drive (1 = A:) has an image of a later number than
// the one it holds now, within as many numbers as a set can take
// diskettes; false for any other drive.
bool later_series_image(int drive);

// The host path of image `number` of a series drive (1 = A:); empty for
// any other drive.  Fills `buffer` as missing_series_image does.
void series_image_path(int drive, int number, char* buffer, std::size_t size);

// True when the file `path` names lies on the medium of `drive` (1 = A:):
// named through that drive's letter, or, whatever path or letter names it,
// a file inside the folder of a folder-backed drive, the image file of an
// image drive or any image of a series, or the device itself.  Decided by
// the files' identities, not by their names, so links and bind mounts do not
// hide it.  False for a file that cannot be found.  When true, the failure
// is noted (notes/diagnostics.h).
bool lies_on_medium(const char* path, int drive);

// True when the file `path` names is itself the medium of `drive`, whatever
// path or letter names it: the image file or the device of an image drive
// (a loop device and the file behind it are one), or an image of a series.
// A file on a file system the kernel mounted from that image counts too; a
// file inside a folder-backed drive's folder, or on a volume, does not.
// When true, the failure is noted (notes/diagnostics.h).
bool is_medium_of(const char* path, int drive);

// The mark (base/platform_types.h) of the file `path` that the run wrote on
// the medium of its drive, which is in the drive now; with `medium_only`
// only the medium is marked (the file need not be there).  kNotReady when
// the medium cannot be looked at, kFileNotFound when the file is not on it.
int mark_written_file(const char* path, MediumMark* mark,
                      bool medium_only = false);

// True when series drive `drive` (1 = A:) holds an image that the run made
// blank as it moved on to it: each new image of the series after it is of
// the same format, and as empty.  False for any other drive.
bool holds_new_series_image(int drive);

// True when drive `drive` (1 = A:) is set to one diskette image file, not to
// a series of images or a device.
bool is_one_image_drive(int drive);

// Directory search.  `pattern` is a directory path followed by a pattern
// such as "*.*".  Entries are returned one per call; plain files are always
// returned, hidden, system and directory entries only when their bits are in
// `attributes`, the volume label never.  Codes: 0, kNoMoreFiles,
// kPathNotFound, kInvalidParameter, other failures.  The handle must be closed
// with find_close whatever the result of find_first, once it was set.
int find_first(const char* pattern, std::uint16_t attributes,
               SearchHandle* search, FindEntry* entry);
int find_next(SearchHandle search, FindEntry* entry);
int find_close(SearchHandle search);

// Removes an empty directory.  kAccessDenied when it is not empty.
int remove_directory(const char* path);

// Deletes a file.  kFileNotFound / kPathNotFound when missing; kAccessDenied
// for a read-only file or a directory; kKeptFile for one of the files given
// to keep_files, under whatever name.
int delete_file(const char* path);

// `path` as a line on standard error names it, with the image or device
// (for a series the image in the drive now) and the drive's setting:
// "A:\BIG.002 on /home/ann/disks/d002.img (MORVAXEL_DRIVE_A=...)".
std::string medium_subject(const char* path);

// Gives up the rest of the time slice.
void yield();

// Keeps every signal away from the calling thread, one that only computes:
// a signal to the process then reaches the run's own thread.
void keep_signals_away();

// ---- files -----------------------------------------------------------------

// Which file `path` names, to tell whether two names are the same file.
int file_identity(const char* path, FileIdentity* identity);
// Which file an open handle reads or writes, as it was when it was opened.
int handle_identity(FileHandle handle, FileIdentity* identity);

// The files (at most four; the sources of the run) that delete_file must
// never remove, under any of their names.  Replaces the earlier list; the
// list ends with the run.
void keep_files(const FileIdentity* files, int count);

int open_read(const char* path, FileHandle* handle);
// As open_read, for a file of a set (a piece or its list), which must be a
// regular file in its own folder: on a host folder it is opened relative to
// that folder, held open as create_file holds the folder of pieces, and
// never through a link.  A link that leads nowhere is a missing file; any
// other link, a FIFO, a device or a file of another mount bound over the
// name is refused (kAccessDenied) without being opened.
int open_read_regular(const char* path, FileHandle* handle);
// Creates the file, or empties it when it exists.  An existing file that is
// one of the `keep_count` files in `keep` is left as it is, and the result
// is kKeptFile.
int create_file(const char* path, FileHandle* handle,
                const FileIdentity* keep = nullptr, int keep_count = 0);
// Makes a new file for reading and writing in the folder that holds `path`
// (a folder, not a FAT volume: kNotSupported there), without a name yet:
// until name_new_file it has none, or one of its own that no other file
// has, and closing it unnamed, or the process ending, removes it.  The
// folder is found as create_file finds it; no link is followed.
int create_new_file(const char* path, FileHandle* handle);
// As create_new_file, in the host folder that diskette drive `letter` is
// kept in: the drive's own folder, or the folder of the image file in it
// (of a series, the image now in the drive).  kNotSupported for a drive of
// a device, which lies in no folder.
int create_new_file_beside(char letter, FileHandle* handle);

// Gives the file that create_new_file made the name `path`, which lies in
// the same folder (kInvalidParameter otherwise).  The name is made in the
// folder the file was made in, wherever that lies by now: a link or another
// folder that has taken the folder's name meanwhile is never entered.  A
// file of that name is never replaced (kAccessDenied).
int name_new_file(FileHandle handle, const char* path);

// Takes back the name that name_new_file gave, while it still names this
// file; a file that has taken the name meanwhile is left alone.
int unname_new_file(FileHandle handle);

// The host folder that the file create_new_file or create_new_file_beside
// made lies in; empty for any other handle.
std::string new_file_folder(FileHandle handle);

// From now on a failure of that file is named by its folder and `what` it
// holds: "/srv/disks (WHAT)", in place of the path it was made by, which
// names no file there.
void describe_new_file(FileHandle handle, std::string_view what);

// The bytes that may still be written on the file system that holds the
// host file open at `handle`; kNotSupported for a file on a FAT volume.
int free_space(FileHandle handle, std::uint64_t* bytes);

// Reads up to `count` bytes; `*done` is what was delivered (0 at the end).
int read_file(FileHandle handle, void* buffer, std::uint32_t count,
              std::uint32_t* done);
// Writes `count` bytes; a full medium gives a short `*done` and result 0.
int write_file(FileHandle handle, const void* buffer, std::uint32_t count,
               std::uint32_t* done);

// Moves up to `count` bytes from the position of `from` to the position of
// `to`, with the same result as reads of the source into `buffer` followed
// by writes of what was read: the way the target's file system copies best
// (inside the kernel where it can share blocks or copy on its own, into a
// host file or straight into the clusters of a diskette image; on ext4 and
// tmpfs through the platform's buffer, or through `buffer` when that is
// larger), else through `buffer`, `buffer_size` bytes at a time.  Every
// outcome is in `result`; the return value is 0, or the code of a handle or
// buffer that cannot be used (then also in `result`).
int copy_between(FileHandle from, FileHandle to, std::uint32_t count,
                 void* buffer, std::uint32_t buffer_size, CopyResult* result);

// Moves the position by `distance` bytes from where it stands.
int seek_relative(FileHandle handle, std::int64_t distance);

// End-of-data size of an open file.
int file_size(FileHandle handle, std::uint64_t* size);
// When an open host file's bytes were last changed, in nanoseconds since
// 1970; kNotSupported for a file on a diskette image or device.
int modified_time(FileHandle handle, std::int64_t* nanoseconds);
// Closes the file.  A file made by create_file is a piece: once it is
// closed whole, the test hook fault_piece_closed (fault/fault.h) is called
// with the name it was created by.
int close_file(FileHandle handle);

// True when the open file can be read again from an earlier position (a
// file or a device; a pipe cannot).
bool can_read_again(FileHandle handle);

// True when file_size tells all that the open file holds: a regular file,
// on the host or on a volume (a pipe or a device tells no size).
bool size_is_known(FileHandle handle);

// Reads up to `count` bytes from `offset` on, leaving the position as it
// was; `*done` is what was delivered (less only at the end of the file).
int read_at(FileHandle handle, std::uint64_t offset, void* buffer,
            std::uint32_t count, std::uint32_t* done);

// Reads `count` bytes from `offset` on, the bytes past the file's end as
// zeros, leaving the position as it was.  False on a read error.
bool read_at_padded(FileHandle handle, std::uint64_t offset, void* buffer,
                    std::uint32_t count);

// Moves the position to `offset` bytes from the start.
int seek_to(FileHandle handle, std::uint64_t offset);

// Cuts a host file opened for writing back to its first `size` bytes and
// moves the position there (kNotSupported for a file on a FAT volume).
int cut_back_to(FileHandle handle, std::uint64_t size);

// Notes, for the report of a stop, that the file read back holds other
// bytes than were written: at byte `first` when `last` is the same, else
// somewhere from `first` to `last`.
void note_difference(FileHandle handle, std::uint64_t first,
                     std::uint64_t last);

// Closes the piece `path` that a write stop leaves incomplete (`handle`,
// or -1 when it is closed already) and adds to the noted failure how many
// bytes it holds on its medium: "...; NAME holds N bytes and is
// incomplete" ("NAME is incomplete" when that cannot be told).  A stop
// that no failure was noted for gets a line of its own.
void close_incomplete_piece(FileHandle handle, const char* path);

// Notes, for the report of a stop, that the source no longer holds the
// bytes from `offset` on that were written from it.
void note_source_shorter(FileHandle handle, std::uint64_t offset);

// Opens the closed file `path` to read it back as it stands on its medium:
// it is found again by its name (on a FAT medium through the directory and
// the FAT as they are on the medium, not through anything the writing
// handle knew), what the system still holds in memory for it is written
// out and dropped first, and a block device is read past the system's
// cache (O_DIRECT).  Read with read_file; close with close_file.
int open_read_back(const char* path, FileHandle* handle);

// Starts putting what was written to the host file `handle` on its medium
// and returns at once, so that its sync_file later waits for less.
void start_write_back(FileHandle handle);

// Puts what was written to the host file `handle` on its medium (fsync of
// the file and of the folder that holds its name).  A file on a diskette
// image or device gets there with flush_drive.
int sync_file(FileHandle handle);

// Puts everything written to the image or device of `drive` on it: the
// volume is written back, synced and closed (it is opened again when next
// needed), so that the medium may be taken out.  Nothing to do for a folder
// or a drive that is not in use; files still open keep it as it is.
int flush_drive(int drive);

// ---- process ---------------------------------------------------------------

// Readies the process; called first, before anything is opened.  Each of
// the standard descriptors 0, 1 and 2 that is closed is opened on /dev/null
// (0 for reading, 1 and 2 for writing), so that no file the run opens takes
// its number: a closed standard input reads as the end of input, closed
// output streams discard their text.  A process that cannot fill them ends
// at once with status 255.  A write past the file-size limit then fails
// (EFBIG) like any other instead of ending the process by SIGXFSZ.
void start_process();

// Ends the process with `status`, after the console and every open file have
// been flushed and closed.
[[noreturn]] void exit_process(int status);

}  // namespace platform
}  // namespace morvaxel
