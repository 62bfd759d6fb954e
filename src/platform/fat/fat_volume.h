// FAT12 / FAT16 file systems in image files and block devices.
//
// This is the storage engine behind every drive letter that is mapped to a
// diskette image, a series of images or a block device: the peer of the
// host backend (host/host_files.h), with the same face (backend/backend.h).  It
// reads and writes the on-disk structures itself: boot sector (BIOS parameter
// block), the FAT copies, the root directory and subdirectories, data clusters.
//
// Contracts that every operation keeps:
//   * It never reads or writes outside the image, never loops and never
//     crashes, whatever the image holds.  A boot sector or FAT that makes no
//     sense, a cluster chain that loops or leaves the volume, a directory
//     entry that points outside it, a truncated image: each gives an error
//     code (kDamagedMedia unless another code fits better).
//   * Paths are relative to the root of the volume, with "\" or "/" between
//     components; "" is the root.  Names match without regard to ASCII
//     case against the 8.3 short names and the long (VFAT) names, UTF-8 on
//     this side.  "." and ".." components are refused (kPathNotFound) so
//     that no path can climb above the root.
//   * A search returns short names: a file with a long name shows as its
//     alias.  Deleting or replacing a file or removing a directory also
//     frees its long-name entries.
//   * What is written keeps the file system consistent for fsck.fat once the
//     file is closed or the volume is unmounted: no lost or shared cluster,
//     both FAT copies equal.
//   * Every change is written in an order that a stop at any write cannot
//     break: data clusters, then FAT copy 1, then copy 2, then the entry
//     that points to them; an entry is freed before its clusters are.  A
//     run killed on the way leaves at most clusters that no entry claims,
//     or FAT copies that differ, never an entry whose size or chain is
//     wrong.  A long name goes with its entry in one write, and so does a
//     label with its boot-sector copy.
//   * All result codes are the PlatformCode values of base/platform_types.h.
//   * A failure fills `*why` as backend/backend.h says, when `why` is not
//     nullptr: the step, and the errno of a failed system call or else the
//     engine's reason ("no sound FAT12/FAT16 file system: bytes per sector
//     0", "cluster chain loops at cluster 612", "the root folder is full").
//     So does a write that the full medium cuts short.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/platform_types.h"
#include "platform/backend/backend.h"

namespace morvaxel::fat {

using platform::Failure;

struct Volume;  // one mounted file system
struct File;    // one open file on a mounted volume
struct Search;  // one directory search

// Opens the image or device at `host_path` for reading and writing and checks
// its boot sector and FAT.  A block device is opened exclusively (O_EXCL), so
// that a medium the kernel has mounted is refused (kSharingViolation).  A
// missing path gives kNotReady; an unreadable or damaged one kNotReady or
// kDamagedMedia.  When the image cannot be opened for writing it is mounted
// read-only and every change fails with kWriteProtect.  `why` says which
// step failed: "open" (with the errno of the host path, or none for a path
// that is no image or device), "lock", or "mount" (with the engine's
// reason).  An image file is locked (flock) while it is mounted, so that two
// runs never write one medium at once: an image that another process holds
// gives kSharingViolation.  Without `follow_link` a host path that is a
// symbolic link is refused (kAccessDenied).  With `only_read` the medium is
// opened only for reading, whatever it allows, without changing its access
// time where the system lets us, and its lock is shared with other readers.
// Only the file or device that was looked at is opened: one put at its name
// meanwhile (a FIFO, a device, another name of another file) is closed
// again unread (kNotReady, "replaced while it was opened").
int mount(const char* host_path, Volume** out, Failure* why = nullptr,
          bool follow_link = true, bool only_read = false);

// mount for the image file `name` of the open folder `folder`: only a
// regular file of that name is mounted, never one reached through a link
// (kAccessDenied), whatever its folder's path names meanwhile.
int mount_in(int folder, const char* name, Volume** out, Failure* why,
             bool only_read);

// Mounts the image or device at `host_path` read-only, as it stands on the
// medium: what the system holds in memory for an image file is dropped
// first, and a block device is read past the system's cache (O_DIRECT).
// Used to read back what was written through another mount of the same
// medium, which must have been flushed (flush_to_medium) before.
int mount_from_medium(const char* host_path, Volume** out,
                      Failure* why = nullptr);

// mount_from_medium for the image file `name` of the open folder `folder`,
// never through a link.
int mount_from_medium_in(int folder, const char* name, Volume** out,
                         Failure* why);

// Writes back what is held in memory and makes the system put it onto the
// medium itself (fsync); for an image file the cached pages are then
// dropped, so that the next read comes from the medium.
int flush_to_medium(Volume* volume, Failure* why = nullptr);

// Writes back what is held in memory and closes.  Files still open on the
// volume are closed first.  Returns the first error met while writing back.
int unmount(Volume* volume, Failure* why = nullptr);

// Cluster geometry: sectors per cluster, number of data clusters, free
// clusters, bytes per sector.  file_system_id is 0.  Clusters the FAT marks
// bad count neither among the data clusters nor among the free ones, and
// nothing is ever written into them.
int allocation(Volume* volume, FsAllocation* out, Failure* why = nullptr);

// Sets the volume label in the root directory entry and in the boot sector's
// extended parameter block (where the boot sector has one).  `length` 0
// removes the label: the root entry is freed and the boot sector field reads
// "NO NAME    ".  Labels are upper-cased and padded with blanks to 11; they
// may hold blanks anywhere, "[", "]", "\" and what a short name may hold;
// others give kInvalidName.
int set_label(Volume* volume, const char* label, std::size_t length,
              Failure* why = nullptr);

// Frees every cluster that no file or folder claims (a run killed while it
// wrote leaves such clusters behind) and makes every FAT copy on the medium
// the same as the first, so that the free room is what the files leave.
// Clusters marked bad stay so.  A tree that is damaged, or whose files
// share a cluster, changes nothing (kDamagedMedia).
int settle_allocation(Volume* volume, Failure* why = nullptr);

// Takes the label as it stands (the root's label entry, byte for byte, and
// the boot sector's field) into `*out`.
int save_label(Volume* volume, platform::SavedLabel* out,
               Failure* why = nullptr);

// Puts a label taken by save_label back as it was: its entry where the
// label entry stands now (or into a free root slot; none when it had none)
// and its boot sector field.
int put_back_label(Volume* volume, const platform::SavedLabel& saved,
                   Failure* why = nullptr);

// Directory search.  `pattern` is "DIR\SUB\*.*" style: the last component is
// a DOS wildcard pattern ("*.*" and "*" match every name).  Returns kOk with
// the first entry, kNoMoreFiles when nothing matches, kPathNotFound when the
// directory does not exist.  Plain files (with or without the read-only and
// archive bits) are always returned; hidden, system and directory entries
// only when their bits are in `attributes`; the volume label and long-name
// entries never; "." and ".." of a subdirectory are returned when
// kAttrDirectory is asked for.  Entries may be deleted while the search is
// open; the search goes on with the entries after them.
int find_first(Volume* volume, const char* pattern, std::uint16_t attributes,
               Search** search, FindEntry* entry, Failure* why = nullptr);
int find_next(Search* search, FindEntry* entry, Failure* why = nullptr);
void find_close(Search* search);

// Where the directory entry of the file or directory `path` lies in the
// image, which is the same under its long name and under its alias.
// kFileNotFound / kPathNotFound when it is missing.
int entry_position(Volume* volume, const char* path, std::uint64_t* offset);

// What knows the file `path` again: where its directory entry lies, a
// digest of what the entry tells of the file (its name, the times of its
// creation and last write, its first cluster and size, but not its access
// date or attributes, which a read or a backup may change), and the
// volume's serial number (0 where the boot sector has none).  An empty
// `path` gives the serial alone.
int file_mark(Volume* volume, const char* path, std::uint64_t* entry_offset,
              std::uint64_t* entry_digest, std::uint32_t* serial);

// Deletes a file: kFileNotFound (or kPathNotFound for a missing directory),
// kAccessDenied for a read-only file or a directory.
int delete_file(Volume* volume, const char* path, Failure* why = nullptr);

// Removes an empty directory: kPathNotFound when missing, kAccessDenied when
// it is not empty, is not a directory, or is read-only.
int remove_directory(Volume* volume, const char* path, Failure* why = nullptr);

// Opens an existing file for reading.  kFileNotFound / kPathNotFound when
// missing, kAccessDenied for a directory.
int open_read(Volume* volume, const char* path, File** out,
              Failure* why = nullptr);

// Creates a file, or empties an existing one (freeing its clusters).  A
// valid 8.3 name is written as one short entry.  Any other name is written
// as a long name in UTF-16 with a unique alias ("BACKUP-2024.001" gets
// BACKUP~1.001); one that no long name can hold (not UTF-8, over 255
// characters, a control character or one of " * / : < > ? \ |, a blank or
// point at the end) gives kInvalidName.  An existing file is found under
// either name and loses its old long name; a replaced short name keeps its
// slot.  An existing read-only file or a directory gives kAccessDenied; a
// directory without room for the entries in a row kDiskFull.
int create_file(Volume* volume, const char* path, File** out,
                Failure* why = nullptr);

// Reads up to `count` bytes from the current position.
int read(File* file, void* buffer, std::uint32_t count, std::uint32_t* done,
         Failure* why = nullptr);

// Writes `count` bytes at the current position, allocating clusters as
// needed.  When the volume fills up, writes what fits and returns kOk with a
// short `*done`.
int write(File* file, const void* buffer, std::uint32_t count,
          std::uint32_t* done, Failure* why = nullptr);

// Moves up to `count` bytes from the current position of the host file
// `source_fd` to the end of `file` inside the kernel, as a read of `count`
// bytes followed by a write would: `moved`, and whether the source ended or
// the volume filled up.  kNotSupported, with nothing moved, when the file is
// not being written at its end or the kernel cannot copy between the two.
// Otherwise a failure of either side is in `result`, with kOk, and `why`
// names the side's step: "read" for the source, "write" for the file.
int copy_in(File* file, int source_fd, std::uint32_t count,
            platform::CopyResult* result, Failure* why = nullptr);

// Moves the position by `distance` from where it stands.  A position below 0
// gives kInvalidParameter and leaves the position unchanged; beyond the end
// of data is allowed for reading (reads then give 0 bytes).
int seek_relative(File* file, std::int64_t distance, Failure* why = nullptr);

std::uint32_t size(const File* file);

// Reads up to `count` bytes from `offset` on; the position stays.
int read_from(File* file, std::uint64_t offset, void* buffer,
              std::uint32_t count, std::uint32_t* done, Failure* why = nullptr);

// Moves the position to `offset`.
int seek_to(File* file, std::uint64_t offset, Failure* why = nullptr);

#if defined(MORVAXEL_FAULT_INJECTION)
// Test hook: the offset on the medium of byte `position` of the file at
// `path`, or with `entry` of the first byte of its directory entry.
int medium_offset(Volume* volume, const char* path, std::uint32_t position,
                  bool entry, std::uint64_t* offset);
#endif

// Frees the file.  A file written to has its FAT written first and synced
// with its data to the medium (fdatasync), and only then does its entry
// take the first cluster and the size; when the sync fails the entry keeps
// what it had (size 0 for a new file) and the failure is returned.
int close(File* file, Failure* why = nullptr);

// Creates `host_path` as a new, blank, freshly formatted diskette image of
// `kib` KiB, laid out as the row of that size in diskette_formats.h says
// (as mkfs.fat lays out that size), without a label.
//
// Any other size gives kInvalidParameter.  `why` holds the errno of a failed
// system call (0 when none failed).
//
// The image is whole or not there: it is formatted and synced before it
// takes its name, and a file of that name (or a link) that is there, or
// comes meanwhile, is left as it is (kAccessDenied, EEXIST).  Where the
// file system cannot make a file without a name, the image is made the same
// way under a name of its own beside it (".NAME.format-PID-N", never through
// a link, locked while the run lives), which a run killed on the way leaves
// behind instead of a half-made image, and which the next run that makes
// the image takes away.  Only the boot sector, the FATs and the root
// folder are written; the rest of the image is a hole.  A block device
// (opened exclusively) gets the same system area.
int format_floppy(const char* host_path, unsigned kib, Failure* why = nullptr);

// format_floppy for a new image file `name` (no folders in it) of the open
// folder `folder`, made relative to that descriptor: whatever the folder's
// path names meanwhile, the image lands in this folder or nowhere.
int format_floppy_in(int folder, const char* name, unsigned kib,
                     Failure* why = nullptr);

}  // namespace morvaxel::fat
