// The tables of open files and searches, and what the operations on them
// share: the slots, closing a slot, the reads and writes through an open
// file with the one way a failure is noted, the handles adopted from
// elsewhere in the platform, and closing everything as the process ends.
// Every call on a file goes through its backend's record of operations.

#include "platform/files/open_files.h"

#include <string>

#include "platform/drives/drive_table.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::platform {
namespace {

OpenFile g_files[kMaxOpenFiles];
OpenSearch g_searches[kMaxSearches];

// The record of `table` that `handle` names, when it is in use.
template <typename Record, int kSize>
Record* record_of(Record (&table)[kSize], int handle) {
  if (handle < 0 || handle >= kSize || !table[handle].used) return nullptr;
  return &table[handle];
}

template <typename Record, int kSize>
int free_slot(const Record (&table)[kSize]) {
  for (int i = 0; i < kSize; ++i) {
    if (!table[i].used) return i;
  }
  return -1;
}

}  // namespace

OpenFile* file_of(FileHandle handle) { return record_of(g_files, handle); }

OpenSearch* search_of(SearchHandle search) {
  return record_of(g_searches, search);
}

int free_file_slot() { return free_slot(g_files); }

int free_search_slot() { return free_slot(g_searches); }

OpenFile& file_in_slot(int slot) { return g_files[slot]; }

OpenSearch& search_in_slot(int slot) { return g_searches[slot]; }

int close_slot(OpenFile& f) {
  Failure why;
  const int code = f.backend->close(f.file, &why);
  if (f.drive != nullptr) --f.drive->open_files;
  if (code != kOk) note_file_failure(f, why, code);
  f = OpenFile{};
  return code;
}

void close_search_slot(OpenSearch& s) {
  if (s.search != nullptr) {
    s.backend->find_close(s.search);
    if (s.drive != nullptr) --s.drive->open_files;
  }
  s = OpenSearch{};
}

int note_file_failure(const OpenFile& f, const Failure& why, int code) {
  if (why.operation != nullptr) note_backend_failure(f.subject, why, code);
  return code;
}

int read_open(OpenFile& f, void* buffer, std::uint32_t count,
              std::uint32_t* done) {
  *done = 0;
  Failure why;
  const int code = f.backend->read(f.file, buffer, count, done, &why);
  return code == kOk ? code : note_file_failure(f, why, code);
}

int write_open(OpenFile& f, const void* buffer, std::uint32_t count,
               std::uint32_t* done) {
  *done = 0;
  Failure why;
  const int code = f.backend->write(f.file, buffer, count, done, &why);
  // A full medium is noted too: a short write, which the caller will not
  // accept.
  note_file_failure(f, why, code == kOk ? kDiskFull : code);
  return code;
}

int adopt_file(const Backend* backend, void* file, const std::string& subject,
               FileHandle* handle) {
  *handle = -1;
  int slot = free_file_slot();
  if (slot < 0) {
    Failure ignored;
    backend->close(file, &ignored);
    return kTooManyOpenFiles;
  }
  g_files[slot] = OpenFile{};
  g_files[slot].used = true;
  g_files[slot].backend = backend;
  g_files[slot].file = file;
  g_files[slot].subject = subject;
  *handle = slot;
  return kOk;
}

void close_everything() {
  keep_files(nullptr, 0);
  for (OpenSearch& s : g_searches) {
    if (s.used) close_search_slot(s);
  }
  for (OpenFile& f : g_files) {
    if (f.used) close_slot(f);
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (Drive* d = drive_for(letter)) unmount(*d);
  }
}

}  // namespace morvaxel::platform
