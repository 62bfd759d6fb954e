// The tables of open files and searches: the record behind each handle,
// the slots the records are kept in, and what the operations on files,
// searches and copies share (files.cpp, search_delete.cpp, copy.cpp): the
// reads and writes through an open file, which note a failure one way
// whichever backend told it.  Handles for files opened outside the usual
// open are adopted here too.
#pragma once

#include <cstdint>
#include <string>

#include "base/platform_types.h"
#include "platform/backend/backend.h"
#include "platform/drives/drive.h"

namespace morvaxel::platform {

// Room for the parity files of /p:32 (one per recovery piece, 160 for a
// set of 999 pieces) beside the sources, the piece and the list.
constexpr int kMaxOpenFiles = 256;
constexpr int kMaxSearches = 64;

// An open file: its backend's operations, the backend's own handle, and
// what the platform knows of the file.
struct OpenFile {
  bool used = false;
  const Backend* backend = nullptr;
  void* file = nullptr;
  std::string subject;    // how a failure names the file
  FileIdentity identity;  // which file was opened
  std::string piece;      // the name a piece was created by
  // The drive whose volume the file lies on, held in place while it is
  // open; nullptr for a file on no drive's volume.
  Drive* drive = nullptr;
  // A new file (create_new_file), and whether it has no name yet.
  bool made_new = false;
  bool unnamed = false;
  std::string folder;   // the host folder a new file was made in
  KernelCopies copies;  // how the kernel may still copy it, either way
};

struct OpenSearch {
  bool used = false;
  const Backend* backend = nullptr;
  void* search = nullptr;
  Drive* drive = nullptr;  // as for OpenFile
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

// A handle for a file that `backend` opened outside the usual open (a file
// read back from its medium).  With no slot free the file is closed again.
// `subject` is how a failure names the file.
int adopt_file(const Backend* backend, void* file, const std::string& subject,
               FileHandle* handle);

// Closes every open file and search and unmounts every volume (called as the
// process ends, so that what was written reaches the medium).
void close_everything();

}  // namespace morvaxel::platform
