// The face of a media backend.  Two backends store what the platform's
// operations write: the host backend (host/host_files.h) for folders and
// names without a drive, and the FAT engine (fat/fat_volume.h) for diskette
// images, image series and devices.  Each offers the same operations as
// plain functions in its own header, and the dispatch of the platform's
// operations (files/ and drives/drive_operations.cpp)
// picks one by where a path lies:
//
//   operation     host backend            FAT engine
//   open          open_read               open_read
//   create        create                  create_file
//   read          read, read_at           read, read_from
//   write         write                   write
//   copy          copy                    copy_in
//   seek          seek_relative, seek_to  seek_relative, seek_to
//   find          find_first, find_next   find_first, find_next
//   delete        delete_file,            delete_file,
//                 remove_directory        remove_directory
//   allocation    allocation              allocation
//   flush         sync                    flush_to_medium, unmount
//   read-back     open_read_back          mount_from_medium
//
// Contracts that both keep:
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
//     stop writes to standard error (notes/diagnostics.h), naming the file the
//     call was about unless the record names its own path.
//   * A `why` of nullptr is allowed where the header says so; the failure
//     is then not told.
#pragma once

#include <string>

namespace morvaxel::platform {

// Why a backend operation did not do all it was asked.
struct Failure {
  const char* operation = nullptr;  // the step, "open" or "write"; null: none
  int error = 0;                    // its errno, or 0 when `reason` says it
  std::string reason;               // in words, where no errno describes it
  std::string subject;  // the host path concerned, when not the caller's
};

}  // namespace morvaxel::platform
