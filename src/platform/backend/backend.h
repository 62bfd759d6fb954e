// The face of a media backend: the one record of operations through which
// the platform's operations reach what stores the files.  Two backends fill
// it: the host backend (host/host_backend.h) for folders and names without
// a drive, and the FAT engine (fat/fat_backend.h) for diskette images,
// image series and devices; test builds have a third, diskettes kept in
// memory (memory/memory_disk.h).  The drive model picks the record for a path
// (drives/backend_place.h) and hands it the place the path stands for; from
// then on the platform calls through the record and never asks which
// backend it holds.  An open file is the record, the backend's own handle
// and what the platform knows of the file (files/open_files.h).
//
// Contracts that every backend keeps:
//   * Result codes are the PlatformCode values of base/platform_types.h.
//   * An operation that fails fills `*why` with one record, the Failure
//     below: the step that failed, the errno of the system call or else
//     the backend's own reason in words ("the root folder is full",
//     "cluster chain loops at cluster 612"), and the host path when it is
//     another than the caller's.  A full medium fills it too, though the
//     write gives kOk with a short count, since the caller will not accept
//     that write.  `why` is left empty when there is nothing to say: a
//     search that finds no more entries.
//   * Whoever calls a backend turns a filled record into the one line a
//     stop writes to standard error (notes/diagnostics.h), naming the file
//     the call was about unless the record names its own path.
//   * A file that is one of the `keep` identities is never emptied or
//     deleted: the result is kKeptFile and the file stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/platform_types.h"

namespace morvaxel::platform {

// Why a backend operation did not do all it was asked.
struct Failure {
  const char* operation = nullptr;  // the step, "open" or "write"; null: none
  int error = 0;                    // its errno, or 0 when `reason` says it
  std::string reason;               // in words, where no errno describes it
  std::string subject;  // the host path concerned, when not the caller's
};

// Where a path lies, as its backend is given it.
struct Place {
  // The mounted volume the path lies in, the backend's own; nullptr for a
  // host path, or for a volume not mounted (only asked who a name is).
  void* volume = nullptr;
  std::string path;  // the host path, or the path inside the volume
  // A host path on a folder-backed drive: the folder it lies beneath and
  // is found from, one component at a time; empty for a path without one.
  std::string medium;
  // A path on a volume: the drive letter, and which host file holds the
  // volume (FileIdentity{} when that cannot be told), so that a file on it
  // is told apart from others and from the image that holds it.
  char drive = 0;
  FileIdentity holder;
  // A new file that is never named (create_new): where the file system
  // makes it with a name of the run's own, the name goes at once, so that
  // nothing of it stays behind even when the run is killed.
  bool never_named = false;
};

// How the kernel may still copy out of an open file, kept with the file:
// a file the kernel will not copy (another file system, a pipe) goes
// through the buffer from then on, or not through the kernel at all.
struct KernelCopies {
  bool allowed = true;
  bool through_buffer = false;
};

// The operations of one backend.  `file` and `search` are the backend's own
// handles, made by the operations that open them and freed by close and
// find_close.  Every member is set.
struct Backend {
  // ---- places ----------------------------------------------------------

  // Which file the place names (a volume's file by its entry, or by its
  // name where the volume is not mounted or the file not there).
  int (*identity)(const Place& place, FileIdentity* identity);
  // Opens an existing file for reading and tells which file it is; with
  // `set_file`, only as a regular file of its own folder, never through a
  // link (platform.h, open_read_regular).
  int (*open_read)(const Place& place, bool set_file, void** file,
                   FileIdentity* identity, Failure* why);
  // Creates the file, or empties it; which file it is, where the backend
  // tells it at once (`identity` left alone otherwise).
  int (*create)(const Place& place, const FileIdentity* keep, int keep_count,
                void** file, FileIdentity* identity, Failure* why);
  // A new file without a name (platform.h, create_new_file).
  int (*create_new)(const Place& place, void** file, FileIdentity* identity,
                    Failure* why);
  // Opens the closed file of `place` to read it back from its medium; a
  // place on a volume mounted for it (drives/backend_place.h) gives the
  // volume to the file, which unmounts it when it is closed, or at once
  // when the file cannot be opened.
  int (*open_read_back)(const Place& place, void** file, Failure* why);
  // The size of the closed file of `place` as its medium holds it, looked
  // at without opening it; kNotSupported where it must be opened to tell.
  int (*closed_size)(const Place& place, std::uint64_t* size);
  int (*find_first)(const Place& place, std::uint16_t attributes, void** search,
                    FindEntry* entry, Failure* why);
  int (*delete_file)(const Place& place, const FileIdentity* keep,
                     int keep_count, Failure* why);
  int (*remove_directory)(const Place& place, Failure* why);
  // Capacity figures of the file system of `place` (a drive's folder or
  // volume).
  int (*allocation)(const Place& place, FsAllocation* out, Failure* why);
  int (*set_label)(const Place& place, const char* label, std::size_t length,
                   Failure* why);
  // Frees what no file claims and makes the allocation's copies the same
  // (platform.h, settle_allocation); kOk where there is nothing to settle.
  int (*settle_allocation)(const Place& place, Failure* why);
  // Takes the volume label as it stands, and puts one so taken back as it
  // was (platform.h, save_volume_label); a medium without a label saves
  // none (`saved` stays false).
  int (*save_label)(const Place& place, SavedLabel* out, Failure* why);
  int (*put_back_label)(const Place& place, const SavedLabel& saved,
                        Failure* why);

  // ---- open files ------------------------------------------------------

  int (*read)(void* file, void* buffer, std::uint32_t count,
              std::uint32_t* done, Failure* why);
  // A full medium gives kOk with a short `*done`, and fills `why`.
  int (*write)(void* file, const void* buffer, std::uint32_t count,
               std::uint32_t* done, Failure* why);
  int (*read_at)(void* file, std::uint64_t offset, void* buffer,
                 std::uint32_t count, std::uint32_t* done, Failure* why);
  int (*seek_relative)(void* file, std::int64_t distance, Failure* why);
  int (*seek_to)(void* file, std::uint64_t offset, Failure* why);
  // Cuts the file back to its first `size` bytes and moves the position
  // there; kNotSupported where the backend does not.
  int (*cut_to)(void* file, std::uint64_t size, Failure* why);
  int (*size)(void* file, std::uint64_t* size);
  // The size the medium holds for the file while it is open; kNotSupported
  // where the file takes its size on the medium only once it is closed.
  int (*size_on_medium)(void* file, std::uint64_t* size);
  bool (*can_read_again)(void* file);
  bool (*size_is_known)(void* file);
  // Which file an open file is, for one whose identity was not told when
  // it was opened (kOk, `identity` left alone, where there is nothing to
  // look at).
  int (*identity_of_open)(void* file, FileIdentity* identity);
  // The bytes that may still be written beside the file; kNotSupported
  // where the backend cannot tell.
  int (*free_space)(void* file, std::uint64_t* bytes, Failure* why);
  void (*start_write_back)(void* file);
  // Puts what was written on the medium (kOk where that waits for the
  // drive's flush).
  int (*sync)(void* file, Failure* why);
  // The host descriptor that the kernel can copy out of; -1 for none.
  int (*descriptor)(void* file);
  // Moves up to `count` bytes from the position of the host descriptor
  // `source_fd` (an open file whose kernel copies are `source`) into the
  // file, the way its medium takes them best.  kNotSupported, with nothing
  // moved, when the kernel cannot copy into the file; `source` is then
  // changed where it is the source the kernel will not copy.  Otherwise a
  // failure of either side is in `result`, with kOk ("read" or "write" the
  // step in `why`).
  int (*copy_in)(void* file, int source_fd, KernelCopies* source,
                 std::uint32_t count, void* buffer, std::uint32_t buffer_size,
                 CopyResult* result, Failure* why);
  // Names the file that create_new made (platform.h, name_new_file), and
  // takes that name back.
  int (*name_new)(void* file, const Place& place, Failure* why);
  int (*unname_new)(void* file, Failure* why);
  // Closes the file and frees its handle, whatever happens.
  int (*close)(void* file, Failure* why);

  // ---- searches --------------------------------------------------------

  int (*find_next)(void* search, FindEntry* entry, Failure* why);
  void (*find_close)(void* search);
};

}  // namespace morvaxel::platform
