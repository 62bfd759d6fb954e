/*
 * Answers a backend's operations from vectors of files in memory. A drive set by put_drive is
 * found through drive_at; the pointer that diskette_in gives travels as the volume of a Place, and
 * diskette_of turns it back. Operations on a path look the file up with file_named, while
 * open_read and find_first make the state that later calls take as an untyped pointer, until close
 * or find_close deletes it. That state points into the diskette itself, so its list of files must
 * not change or move while a file or search is open. Creating, writing, deleting, cutting and
 * labelling end in write_protected.
 */
#include "platform/memory/memory_disk.h"

#if defined(MORVAXEL_TEST_HOOKS)

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace morvaxel::platform::memory {
namespace {

// The drives put in place, by letter.
MemoryDrive* g_drives[26] = {};

// An empty diskette, in the drive once the row is used up.
MemoryDiskette g_empty;

// The cast undoes the one to void* in diskette_in, so the volume must come from there; the callers
// test it for null first.
MemoryDiskette& diskette_of(const Place& place) {
  return *static_cast<MemoryDiskette*>(place.volume);
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return upper(x) == upper(y); });
}

// A DOS wildcard: '?' matches one character, '*' any run; without regard
// to case.
bool matches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    // '*' takes nothing at first, then one character more each time the rest does not match, up to
    // the end of the name: for "*.001" and "A.001" it takes "" and then "A".
    for (const char* at = name;; ++at) {
      if (matches(pattern + 1, at)) return true;
      if (*at == '\0') return false;
    }
  }
  if (*name == '\0') return false;
  if (*pattern != '?' && upper(*pattern) != upper(*name)) return false;
  return matches(pattern + 1, name + 1);
}

// The name of a place's path: the diskette has no folders.
std::string name_of(const Place& place) {
  const std::size_t cut = place.path.find_last_of("\\/");
  return cut == std::string::npos ? place.path : place.path.substr(cut + 1);
}

// A separator anywhere counts, so "\A.TXT" lies outside the root as much as "SUB\A.TXT" does.
bool in_root(const Place& place) {
  return place.path.find_first_of("\\/") == std::string::npos;
}

MemoryFile* file_named(const Place& place) {
  if (place.volume == nullptr || !in_root(place)) return nullptr;
  for (MemoryFile& f : diskette_of(place)) {
    if (same_name(f.name, name_of(place))) return &f;
  }
  return nullptr;
}

// An FNV-1a hash of the name in capitals stands where an inode would, so "a.txt" and "A.TXT" are
// one file. Without a file the name asked for is hashed, which gives a missing file the identity
// it would have if it were there. The diskette does not enter into it: the same name on the next
// diskette of a drive has the same identity.
FileIdentity identity_at(const Place& place, const MemoryFile* file) {
  FileIdentity id;
  id.exists = true;
  // Beside every host device and every FAT drive (their letters).
  id.device = 0x6d656d00u + static_cast<unsigned char>(place.drive);
  std::uint64_t hash = 1469598103934665603ull;
  for (char c : file != nullptr ? file->name : name_of(place)) {
    hash = (hash ^ static_cast<unsigned char>(upper(c))) * 1099511628211ull;
  }
  id.inode = hash;
  return id;
}

// Each open has a position of its own, so two opens of one file do not disturb each other; the
// file is borrowed from the diskette.
struct OpenMemoryFile {
  const MemoryFile* file;
  std::uint64_t position = 0;
};

OpenMemoryFile& open_of(void* file) {
  return *static_cast<OpenMemoryFile*>(file);
}

struct MemorySearch {
  const MemoryDiskette* diskette;
  std::string pattern;
  std::size_t next = 0;
};

int write_protected(Failure* why, const char* operation) {
  why->operation = operation;
  why->reason = "a memory drive is only read";
  return kWriteProtect;
}

// Gives kOk with `exists` set even when no file has the name, so the result does not tell whether
// it is there.
int identity(const Place& place, FileIdentity* out) {
  *out = identity_at(place, file_named(place));
  return kOk;
}

int open_read(const Place& place, bool, void** file, FileIdentity* id,
              Failure* why) {
  const MemoryFile* f = file_named(place);
  if (f == nullptr) {
    why->operation = "open";
    why->error = ENOENT;
    // ENOENT is noted either way; only the code tells a missing file from a path with a folder in
    // it.
    return in_root(place) ? kFileNotFound : kPathNotFound;
  }
  *id = identity_at(place, f);
  *file = new OpenMemoryFile{f};
  return kOk;
}

int create(const Place&, const FileIdentity*, int, void**, FileIdentity*,
           Failure* why) {
  return write_protected(why, "create");
}

int create_new(const Place&, void**, FileIdentity*, Failure* why) {
  return write_protected(why, "create");
}

int open_read_back(const Place& place, void** file, Failure* why) {
  FileIdentity id;
  return open_read(place, false, file, &id, why);
}

int closed_size(const Place& place, std::uint64_t* size) {
  const MemoryFile* f = file_named(place);
  if (f == nullptr) return kFileNotFound;
  *size = f->bytes.size();
  return kOk;
}

int find_next(void* search, FindEntry* entry, Failure*) {
  MemorySearch& s = *static_cast<MemorySearch*>(search);
  while (s.next < s.diskette->size()) {
    // The index moves on before the test, so the next call resumes after this file whether it
    // matched or not.
    const MemoryFile& f = (*s.diskette)[s.next++];
    if (!matches(s.pattern.c_str(), f.name.c_str())) continue;
    entry->attributes = kAttrArchive;
    entry->size = static_cast<std::uint32_t>(f.bytes.size());
    std::snprintf(entry->name, sizeof entry->name, "%s", f.name.c_str());
    entry->alias[0] = '\0';
    return kOk;
  }
  return kNoMoreFiles;
}

int find_first(const Place& place, std::uint16_t, void** search,
               FindEntry* entry, Failure* why) {
  *search = nullptr;
  if (place.volume == nullptr || !in_root(place)) return kPathNotFound;
  // The search is handed over before the first match is sought: it exists even when the result is
  // kNoMoreFiles, and find_close must then delete it. Only a refused path leaves it null.
  auto* s = new MemorySearch{&diskette_of(place), name_of(place)};
  *search = s;
  return find_next(s, entry, why);
}

int delete_file(const Place&, const FileIdentity*, int, Failure* why) {
  return write_protected(why, "delete");
}

int remove_directory(const Place&, Failure* why) {
  return write_protected(why, "remove");
}

int allocation(const Place& place, FsAllocation* out, Failure*) {
  std::uint64_t used = 0;
  if (place.volume != nullptr) {
    for (const MemoryFile& f : diskette_of(place)) used += f.bytes.size();
  }
  out->file_system_id = 0;
  out->bytes_per_sector = 512;
  out->sectors_per_unit = 1;
  // The sum is rounded up to whole sectors, not each file by itself: files of 100 and 413 bytes
  // make 513, and (513 + 511) / 512 gives 2 units.
  out->units = static_cast<std::uint32_t>((used + 511) / 512);
  out->units_available = 0;
  return kOk;
}

int set_label(const Place&, const char*, std::size_t, Failure* why) {
  return write_protected(why, "label");
}

int settle_allocation(const Place&, Failure*) { return kOk; }

int save_label(const Place&, SavedLabel* out, Failure*) {
  out->saved = false;
  return kOk;
}

// save_label told that it saved nothing, so there is nothing to put back.
int put_back_label(const Place&, const SavedLabel&, Failure*) { return kOk; }

int read_at(void* file, std::uint64_t offset, void* buffer, std::uint32_t count,
            std::uint32_t* done, Failure* why) {
  const MemoryFile& f = *open_of(file).file;
  *done = 0;
  const std::uint64_t size = f.bytes.size();
  // The offset is cut to the size before `count` is added, so the sum cannot wrap, and a read at
  // or past the end gives 0 bytes and kOk. In a file of 1000 bytes, 512 bytes at offset 900 become
  // the 100 bytes from 900 to 1000.
  const std::uint64_t from = std::min<std::uint64_t>(offset, size);
  const std::uint64_t to = std::min<std::uint64_t>(from + count, size);
  // `to` is one past the last byte wanted, so a read that ends just before the fault succeeds.
  // With fails_from 1000 in a longer file, 488 bytes at offset 512 are delivered, but 512 bytes
  // there fail as a whole and leave `*done` at 0.
  if (f.fails_from < to) {
    why->operation = "read";
    why->error = EIO;
    return kGeneralFailure;
  }
  std::memcpy(buffer, f.bytes.data() + from, to - from);
  *done = static_cast<std::uint32_t>(to - from);
  return kOk;
}

int read(void* file, void* buffer, std::uint32_t count, std::uint32_t* done,
         Failure* why) {
  OpenMemoryFile& f = open_of(file);
  const int code = read_at(file, f.position, buffer, count, done, why);
  // A failed read_at leaves `*done` at 0, so the position stays where it was.
  f.position += *done;
  return code;
}

int write(void*, const void*, std::uint32_t, std::uint32_t* done,
          Failure* why) {
  *done = 0;
  return write_protected(why, "write");
}

int seek_relative(void* file, std::int64_t distance, Failure* why) {
  OpenMemoryFile& f = open_of(file);
  if (distance < 0 && static_cast<std::uint64_t>(-distance) > f.position) {
    why->operation = "seek";
    why->error = EINVAL;
    return kInvalidParameter;
  }
  // Unsigned wraparound makes the step back: from 100, a distance of -30 is added as 2^64 - 30 and
  // gives 70. The end of the file is no limit; a read from beyond it gives 0 bytes.
  f.position += static_cast<std::uint64_t>(distance);
  return kOk;
}

int seek_to(void* file, std::uint64_t offset, Failure*) {
  open_of(file).position = offset;
  return kOk;
}

int cut_to(void*, std::uint64_t, Failure* why) {
  return write_protected(why, "cut");
}

int size(void* file, std::uint64_t* bytes) {
  *bytes = open_of(file).file->bytes.size();
  return kOk;
}

bool always(void*) { return true; }
// Leaves the identity untouched, since open_read has already given it.
int told_at_open(void*, FileIdentity*) { return kOk; }
int no_free_space(void*, std::uint64_t*, Failure*) { return kNotSupported; }
void no_write_back(void*) {}
int nothing_to_sync(void*, Failure*) { return kOk; }
int no_descriptor(void*) { return -1; }

int copy_in(void*, int, KernelCopies*, std::uint32_t, void*, std::uint32_t,
            CopyResult*, Failure* why) {
  return write_protected(why, "write");
}

int no_name(void*, const Place&, Failure*) { return kInvalidHandle; }
int no_unname(void*, Failure*) { return kInvalidHandle; }

int close(void* file, Failure*) {
  delete static_cast<OpenMemoryFile*>(file);
  return kOk;
}

void find_close(void* search) { delete static_cast<MemorySearch*>(search); }

}  // namespace

// C++ requires the designators to keep the order in which Backend declares its fields. `size`
// serves twice, because the bytes held are also the bytes on the medium.
const Backend kBackend = {
    .identity = identity,
    .open_read = open_read,
    .create = create,
    .create_new = create_new,
    .open_read_back = open_read_back,
    .closed_size = closed_size,
    .find_first = find_first,
    .delete_file = delete_file,
    .remove_directory = remove_directory,
    .allocation = allocation,
    .set_label = set_label,
    .settle_allocation = settle_allocation,
    .save_label = save_label,
    .put_back_label = put_back_label,
    .read = read,
    .write = write,
    .read_at = read_at,
    .seek_relative = seek_relative,
    .seek_to = seek_to,
    .cut_to = cut_to,
    .size = size,
    .size_on_medium = size,
    .can_read_again = always,
    .size_is_known = always,
    .identity_of_open = told_at_open,
    .free_space = no_free_space,
    .start_write_back = no_write_back,
    .sync = nothing_to_sync,
    .descriptor = no_descriptor,
    .copy_in = copy_in,
    .name_new = no_name,
    .unname_new = no_unname,
    .close = close,
    .find_next = find_next,
    .find_close = find_close,
};

void put_drive(char letter, MemoryDrive* drive) {
  const char l = upper(letter);
  // Other characters are passed over without a word; a null drive empties the letter.
  if (l >= 'A' && l <= 'Z') g_drives[l - 'A'] = drive;
}

void remove_drives() {
  // Only the table's pointers are cleared, through the reference; the drives stay the caller's and
  // keep their in_drive.
  for (MemoryDrive*& d : g_drives) d = nullptr;
}

MemoryDrive* drive_at(char letter) {
  const char l = upper(letter);
  return l >= 'A' && l <= 'Z' ? g_drives[l - 'A'] : nullptr;
}

void* diskette_in(MemoryDrive* drive) {
  // next_diskette sets no limit, so in_drive may run past the row. The empty diskette, shared by
  // all drives, is not null, so a search on it ends with kNoMoreFiles and not with kPathNotFound.
  if (drive->in_drive >= drive->diskettes.size()) return &g_empty;
  return &drive->diskettes[drive->in_drive];
}

void next_diskette(MemoryDrive* drive) { ++drive->in_drive; }

}  // namespace morvaxel::platform::memory

#endif
