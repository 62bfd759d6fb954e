// The tables of open files and searches: the record behind each handle,
// the slots the records are kept in, and what the operations on files,
// searches and copies share (files.cpp, search_delete.cpp, copy.cpp): the
// reads and writes through an open file, which note a failure one way
// whichever backend told it, and where a path on a drive stands.  Handles
// for files opened outside the usual open are adopted here too.
#pragma once

#include <cstdint>
#include <string>

#include "base/platform_types.h"
#include "platform/backend/backend.h"
#include "platform/drives/drive.h"
#include "platform/fat/fat_volume.h"
#include "platform/host/host_files.h"

namespace morvaxel::platform {

constexpr int kMaxOpenFiles = 32;
constexpr int kMaxSearches = 64;

struct OpenFile {
  bool used = false;
  int fd = -1;                // host file
  fat::File* file = nullptr;  // or file on a volume
  Drive* drive = nullptr;
  bool kernel_copies = true;       // the kernel may still copy this file
  CopyWay way = CopyWay::kKernel;  // how bytes go into a host file
  // A source the kernel would not copy into a host file (one on another
  // file system, a pipe): its bytes go through the buffer from then on.
  bool buffer_only = false;
  std::string subject;                // how a failure names the file
  std::string host_folder;            // the folder of a created host file
  FileIdentity identity;              // which file was opened
  fat::Volume* own_volume = nullptr;  // a read-back mount, unmounted at close
  std::string piece;                  // the name a piece was created by
  // A new file (create_new_file): the folder it was made in, held open so
  // that it is named there and nowhere else, the name of our own it stands
  // under meanwhile where it cannot be without one (removed when it is
  // closed unnamed), and the name it was given.
  bool unnamed = false;
  int new_folder_fd = -1;
  std::string temporary;
  std::string new_name;
};

struct OpenSearch {
  bool used = false;
  host::Search* host = nullptr;
  fat::Search* search = nullptr;
  Drive* drive = nullptr;
};

// The open file or search behind a handle; nullptr when the handle is not
// one that is open.
OpenFile* file_of(FileHandle handle);
OpenSearch* search_of(SearchHandle search);

// The first free slot of a table, whose record the caller fills (and marks
// used once the file or search is open); -1 when every slot is taken.
int free_file_slot();
int free_search_slot();
OpenFile& file_in_slot(int slot);
OpenSearch& search_in_slot(int slot);

// Closes the file or search of a slot, whatever happens, and frees the
// slot; a file that fails to close is noted and its code given back.
int close_slot(OpenFile& f);
void close_search_slot(OpenSearch& s);

// Notes what the backend told of a failure with the open file `f`, when it
// told one, and gives `code` back.
int note_file_failure(const OpenFile& f, const Failure& why, int code);

// Reads up to `count` bytes of an open file; `*done` is what was delivered.
int read_open(OpenFile& f, void* buffer, std::uint32_t count,
              std::uint32_t* done);

// Writes `count` bytes to an open file; a full medium gives a short `*done`.
int write_open(OpenFile& f, const void* buffer, std::uint32_t count,
               std::uint32_t* done);

// The identity of a path on a FAT volume.  A file that exists is its
// directory entry, so that its long name and its alias are the same file;
// a name not there yet stands for itself, without regard to case.  The
// image or device that holds the volume is named with it, so that a host
// file that is that image counts as the file too.
FileIdentity volume_identity(const Location& where, fat::Volume* volume);

// The folder of the folder-backed drive that `where` lies on, from which
// a file is made, deleted or searched for; empty for a path without a drive.
std::string host_medium(const Location& where);

// Handles for files opened outside the usual open: a host file descriptor,
// or a file on a volume that the handle owns and unmounts when it is
// closed.  On failure the descriptor is closed or the volume unmounted.
// `subject` is how a failure names the file.
int adopt_host_file(int fd, const std::string& subject, FileHandle* handle);
int adopt_volume_file(fat::Volume* owned, fat::File* file,
                      const std::string& subject, FileHandle* handle);

// Closes every open file and search and unmounts every volume (called as the
// process ends, so that what was written reaches the medium).
void close_everything();

}  // namespace morvaxel::platform
