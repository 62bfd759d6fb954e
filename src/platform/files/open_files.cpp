// The tables of open files and searches, and what the operations on them
// share: the slots, closing a slot, the reads and writes through an open
// file with the one way a failure is noted, the identity of a path on a
// volume, the handles adopted from elsewhere in the platform, and closing
// everything as the process ends.

#include "platform/files/open_files.h"

#include <string>

#include "platform/drives/drive_table.h"
#include "platform/drives/series.h"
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
  int code = kOk;
  Failure why;
  if (f.file != nullptr) {
    code = fat::close(f.file, &why);
    if (f.drive != nullptr) --f.drive->open_files;
  } else if (f.fd >= 0) {
    code = host::close(f.fd, &why);
  }
  if (code != kOk) note_file_failure(f, why, code);
  if (f.own_volume != nullptr) fat::unmount(f.own_volume);
  if (f.new_folder_fd >= 0) {
    host::let_go_new(f.new_folder_fd, f.unnamed ? f.temporary : std::string());
  }
  f = OpenFile{};
  return code;
}

void close_search_slot(OpenSearch& s) {
  if (s.host != nullptr) host::find_close(s.host);
  if (s.search != nullptr) {
    fat::find_close(s.search);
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
  int code = f.file != nullptr ? fat::read(f.file, buffer, count, done, &why)
                               : host::read(f.fd, buffer, count, done, &why);
  return code == kOk ? code : note_file_failure(f, why, code);
}

int write_open(OpenFile& f, const void* buffer, std::uint32_t count,
               std::uint32_t* done) {
  *done = 0;
  Failure why;
  int code = f.file != nullptr ? fat::write(f.file, buffer, count, done, &why)
                               : host::write(f.fd, buffer, count, done, &why);
  // A full medium is noted too: a short write, which the caller will not
  // accept.
  note_file_failure(f, why, code == kOk ? kDiskFull : code);
  return code;
}

FileIdentity volume_identity(const Location& where, fat::Volume* volume) {
  FileIdentity id;
  FileIdentity holder;
  if (host::identity(medium_of(*where.drive), &holder) == kOk) {
    id.holder_device = holder.device;
    id.holder_inode = holder.inode;
  }
  id.exists = true;
  id.device = static_cast<std::uint64_t>(where.drive->letter);
  std::uint64_t offset = 0;
  if (volume != nullptr &&
      fat::entry_position(volume, where.path.c_str(), &offset) == kOk) {
    id.inode = offset | (1ull << 63);
    return id;
  }
  std::uint64_t hash = 1469598103934665603ull;
  for (char c : where.path) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  id.inode = hash & ~(1ull << 63);
  return id;
}

std::string host_medium(const Location& where) {
  if (where.drive == nullptr || where.drive->kind != DriveKind::kFolder) {
    return {};
  }
  return where.medium;
}

int adopt_host_file(int fd, const std::string& subject, FileHandle* handle) {
  *handle = -1;
  int slot = free_file_slot();
  if (slot < 0) {
    Failure ignored;
    host::close(fd, &ignored);
    return kTooManyOpenFiles;
  }
  g_files[slot] = OpenFile{};
  g_files[slot].used = true;
  g_files[slot].fd = fd;
  g_files[slot].subject = subject;
  *handle = slot;
  return kOk;
}

int adopt_volume_file(fat::Volume* owned, fat::File* file,
                      const std::string& subject, FileHandle* handle) {
  *handle = -1;
  int slot = free_file_slot();
  if (slot < 0) {
    fat::unmount(owned);
    return kTooManyOpenFiles;
  }
  g_files[slot] = OpenFile{};
  g_files[slot].used = true;
  g_files[slot].file = file;
  g_files[slot].own_volume = owned;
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
