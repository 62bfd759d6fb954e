// Host files and folders: the storage behind every drive letter that is
// mapped to a folder (C: among them) and behind names without a drive.
//
// This is the peer of the FAT engine (fat/fat_volume.h), with the same face
// (backend/backend.h).  The platform's operations find where a drive path
// lies and hand Linux paths and open descriptors to these functions; nothing
// here knows about drive letters, handles or the fault points.
//
// Contracts that every operation keeps:
//   * A file is only ever created or written as a regular file: a symbolic
//     link with the name of a file to create (dangling or not) is never
//     followed, a FIFO or a device that carries the name is never opened,
//     and a file that other names share (hard links) is never written into.
//     Deleting a link removes the link, never what it points to.
//   * Nothing but the path given is created, changed or removed, and a
//     search of a medium's folder never enters another file system mounted
//     inside it.
//   * A file that is one of the `keep` identities is never emptied or
//     deleted: the result is kKeptFile and the file stays as it was.
//   * Result codes are the PlatformCode values of base/platform_types.h;
//     a failing system call gives code_from_errno of its errno
//     (kernel/error_codes.h) unless the operation says otherwise.
//   * A failure fills `*why` as backend/backend.h says (and so does a full
//     medium, which is not a failure).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/platform_types.h"
#include "platform/backend/backend.h"
#include "platform/kernel/kernel_copy.h"

namespace morvaxel::host {

using platform::CopyResult;
using platform::Failure;
using platform::FileIdentity;

// ---- files -----------------------------------------------------------------

// Opens an existing file for reading and tells which file it is.  A folder
// is refused (kAccessDenied); with `regular_only`, so is anything but a
// regular file, a FIFO without waiting for its writer.
int open_read(const std::string& path, int* fd, FileIdentity* identity,
              Failure* why, bool regular_only = false);

// Opens the regular file `path` of a set (a piece or its list) for reading,
// as the pieces of a split are made: relative to the folder that holds it,
// held open and found as create finds it (beneath `medium` when given),
// and never through a link.  A link that leads nowhere is a missing file
// (kFileNotFound); any other link, a FIFO, a device, a folder, or a file
// of another mount bound over the name gives kAccessDenied, and none of
// them is opened.
int open_set_file(const std::string& path, const std::string& medium, int* fd,
                  FileIdentity* identity, Failure* why);

// Creates the file, or empties an existing regular one, for writing; the
// file is told apart from the `keep` files before a byte of it is lost, and
// so is the file that holds the folder's file system (mount -o loop).  A
// name that holds ":" gives kInvalidName; a link, a FIFO or a device of that
// name, or a file with other names, kAccessDenied, and none of them is
// opened.  With a `medium` folder that `path` lies beneath, the folders
// between are found from the medium's own folder (which may itself be
// reached through links): a link among them, or a folder or file of another
// mount, gives kAccessDenied, with `subject` naming it.  Which file was made
// is not looked at: identity_of_open tells, when it is asked.  `*way`, when
// asked for, is how bytes are best copied into the file
// (kernel/kernel_copy.h): found once for the folder, as it is walked.
int create(const std::string& path, const FileIdentity* keep, int keep_count,
           int* fd, Failure* why, const std::string& medium = {},
           platform::CopyWay* way = nullptr);

// create holds the folder it made a file in open, with the walk that found
// and checked it, and makes the next file of that folder relative to it.
// This lets it go (and the listing of names that goes with it): where the
// medium may change, and at the end of a run.  delete_file and
// remove_directory let it go themselves.
void release_folders();

// Makes a new file without a name in the folder that holds `path`, for
// reading and writing: it has no name until name_new gives it one, and it is
// gone if it is closed or the process ends before.  Where the folder's file
// system cannot hold a file without a name, a new file of a name no other file
// has (".NAME.join-PID-N", O_EXCL, never through a link, locked while the
// run lives) stands in for it, and `*temporary` holds that name (its last
// component), which the caller removes from the folder unless name_new took
// it; otherwise `*temporary` is empty.  Such names of `path` that killed
// runs left in the folder are taken away first.  The folder is
// found as create finds it, beneath `medium`, and stays open as
// `*folder_fd`, the caller's to close: the file is named in that folder
// wherever it lies by then, never in whatever has taken its name.  `*way`,
// when asked for, is how bytes are best copied into the file, as for create.
int create_new(const std::string& path, int* fd, int* folder_fd,
               FileIdentity* identity, std::string* temporary, Failure* why,
               const std::string& medium = {},
               platform::CopyWay* way = nullptr);

// Gives the file that create_new made (open as `fd`, or named `temporary`
// in `folder_fd`) the last component of `path` in `folder_fd`.  A file of
// that name is never replaced: it gives kAccessDenied, with the reason in
// `why`.
int name_new(int fd, int folder_fd, const std::string& temporary,
             const std::string& path, Failure* why);

// Takes the name `name` in `folder_fd` away again, only while it still
// names the file open as `fd`; a name that another file took is left.
int unname_new(int fd, int folder_fd, const std::string& name, Failure* why);

// Closes the folder that create_new kept open, removing the stand-in name
// `temporary` from it first when one is given.
void let_go_new(int folder_fd, const std::string& temporary);

// Reads up to `count` bytes; `*done` is what was delivered (0 at the end).
int read(int fd, void* buffer, std::uint32_t count, std::uint32_t* done,
         Failure* why);

// Writes `count` bytes.  A full medium gives kOk with a short `*done`.
int write(int fd, const void* buffer, std::uint32_t count, std::uint32_t* done,
          Failure* why);

// Moves up to `count` bytes from the position of `source_fd` to the
// position of `target_fd`, the way `way` (through `buffer` of
// `buffer_size` bytes where it is larger than the platform's own, as
// kernel/kernel_copy.h says).  kNotSupported, with nothing
// moved, when the kernel cannot copy this pair; otherwise kOk, and a failure
// of either side is in `result` (`why` then names the side's step: "read"
// for the source, "write" for the target).
int copy(int source_fd, int target_fd, std::uint32_t count,
         platform::CopyWay way, void* buffer, std::uint32_t buffer_size,
         CopyResult* result, Failure* why);

// Moves the position by `distance` bytes from where it stands.
int seek_relative(int fd, std::int64_t distance, Failure* why);

// Reads up to `count` bytes at `offset`, leaving the position alone.
int read_at(int fd, std::uint64_t offset, void* buffer, std::uint32_t count,
            std::uint32_t* done, Failure* why);

// Moves the position to `offset`.
int seek_to(int fd, std::uint64_t offset, Failure* why);

// Cuts the file back to its first `size` bytes, and moves the position
// there.
int cut_to(int fd, std::uint64_t size, Failure* why);

// True when the open file can be read again from the start: a regular file
// or a block device, not a pipe.
bool can_read_again(int fd);

// True when the open file is a regular file.
bool is_regular(int fd);

// Opens a file that was just written to read it back from its medium: what
// it still has in memory is written out first, and its cached pages are
// dropped, so that the reads come from the medium.
int open_read_back(const std::string& path, int* fd, Failure* why);

// End-of-data size of an open file.
int size(int fd, std::uint64_t* size);

int close(int fd, Failure* why);

// Starts putting what was written to the open file on its medium, without
// waiting for it, so that a later sync has less to wait for.
void start_write_back(int fd);

// Puts what was written to the open file on its medium, and then, when
// `folder` is not empty, the folder that holds the file's name (without it
// a new file may be lost).  A failure of the folder names the folder.
int sync(int fd, const std::string& folder, Failure* why);

// The same for a file that create_new made: the folder synced is the one
// held open as `folder_fd` (named `folder` in a failure).
int sync_in(int fd, int folder_fd, const std::string& folder, Failure* why);

// Which file `path` names, following links.  A loop device is the file
// behind it, as it is for every identity these functions give.
int identity(const std::string& path, FileIdentity* out);

// Which file the open `fd` is.
int identity_of_open(int fd, FileIdentity* out);

// Deletes a file, or the link of that name.  kAccessDenied for a folder and
// for a file nobody may write to (even for root); kKeptFile for one of the
// `keep` files, under any of its names.  With a `medium` folder, the folders
// between are found as create finds them.
int delete_file(const std::string& path, const FileIdentity* keep,
                int keep_count, Failure* why, const std::string& medium = {});

// Removes an empty folder: kPathNotFound when missing, kAccessDenied when
// it is not empty.  With a `medium` folder, as delete_file.
int remove_directory(const std::string& path, Failure* why,
                     const std::string& medium = {});

// Capacity figures of the file system that holds `folder`, in units that
// the 32-bit products of the callers can carry: a medium larger than 4 GiB
// shows as just under 4 GiB.  The free figure stays below the total unless
// the medium is empty.
int allocation(const std::string& folder, FsAllocation* out, Failure* why);

// The bytes an unprivileged writer may still put on the file system that
// holds the open file `fd` (statvfs: available blocks times their size).
int free_bytes(int fd, std::uint64_t* bytes, Failure* why);

// ---- folders ---------------------------------------------------------------

// The folder that holds `path`: "." for a bare name, "/" for one at the root.
std::string folder_of(const std::string& path);

struct Search;  // one folder search

// Searches the folder of `pattern_path` ("/DIR/*.*") for the entries whose
// names match its last component, without regard to case.  Entries as the
// platform's find_first describes them; a symbolic link is a plain file,
// whatever it points to.  With a `medium` folder, a search of a folder in
// another mount than the medium's is refused (kAccessDenied).  A folder that
// cannot be opened gives kPathNotFound.  `*search`, once set, must be given
// to find_close.
int find_first(const std::string& pattern_path, const std::string& medium,
               std::uint16_t attributes, Search** search, FindEntry* entry,
               Failure* why);
int find_next(Search* search, FindEntry* entry);
void find_close(Search* search);

// `root` followed by `parts`, each component spelled as the folder above it
// spells it: an entry of exactly that name, or else one that matches it
// without regard to ASCII case, or else the component as given.
std::string spelled_path(const std::string& root,
                         const std::vector<std::string>& parts);

}  // namespace morvaxel::host
