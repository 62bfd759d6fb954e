// The FAT engine's record of operations: the face (backend/backend.h)
// filled with the files of a mounted volume (fat_volume.h).  An open file
// is a file of the volume, and for a file read back from its medium the
// volume mounted for it, which goes with it.

#include "platform/fat/fat_backend.h"

#include <cstdint>

#include "platform/fat/fat_volume.h"

namespace morvaxel::fat {
namespace {

using platform::CopyResult;
using platform::FileIdentity;
using platform::KernelCopies;
using platform::Place;
using platform::SavedLabel;

struct VolumeFile {
  File* file = nullptr;
  Volume* own = nullptr;  // a volume mounted for this file alone
};

VolumeFile& of(void* file) { return *static_cast<VolumeFile*>(file); }

Volume* volume_of(const Place& place) {
  return static_cast<Volume*>(place.volume);
}

void* held(File* file, Volume* own = nullptr) {
  return new VolumeFile{file, own};
}

// A file that exists is its directory entry, so that its long name and its
// alias are the same file; a name not there yet (or on a volume not
// mounted) stands for itself, without regard to case.  The image or device
// that holds the volume is named with it, so that a host file that is that
// image counts as the file too.
int identity_at(const Place& place, FileIdentity* out) {
  FileIdentity id;
  id.holder_device = place.holder.device;
  id.holder_inode = place.holder.inode;
  id.exists = true;
  id.device = static_cast<std::uint64_t>(place.drive);
  std::uint64_t offset = 0;
  if (place.volume != nullptr &&
      entry_position(volume_of(place), place.path.c_str(), &offset) == kOk) {
    id.inode = offset | (1ull << 63);
    *out = id;
    return kOk;
  }
  std::uint64_t hash = 1469598103934665603ull;
  for (char c : place.path) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  id.inode = hash & ~(1ull << 63);
  *out = id;
  return kOk;
}

bool is_kept_here(const Place& place, const FileIdentity* keep,
                  int keep_count) {
  FileIdentity id;
  identity_at(place, &id);
  return platform::is_kept(id, keep, keep_count);
}

int open_file(const Place& place, bool, void** file, FileIdentity* identity,
              Failure* why) {
  File* f = nullptr;
  const int code = open_read(volume_of(place), place.path.c_str(), &f, why);
  if (code != kOk) return code;
  identity_at(place, identity);
  *file = held(f);
  return kOk;
}

int create_at(const Place& place, const FileIdentity* keep, int keep_count,
              void** file, FileIdentity* identity, Failure* why) {
  // A host file is told apart from the kept ones by the host backend; a
  // file on a volume here, by the identity of its entry.
  if (is_kept_here(place, keep, keep_count)) return kKeptFile;
  File* f = nullptr;
  const int code = create_file(volume_of(place), place.path.c_str(), &f, why);
  if (code != kOk) return code;
  identity_at(place, identity);
  *file = held(f);
  return kOk;
}

int no_new_file(const Place&, void**, FileIdentity*, Failure* why) {
  why->operation = "create";
  why->reason =
      "a joined file is made only in a folder, not on a diskette image or "
      "device";
  return kNotSupported;
}

int read_back(const Place& place, void** file, Failure* why) {
  Volume* reader = volume_of(place);
  File* f = nullptr;
  const int code = open_read(reader, place.path.c_str(), &f, why);
  if (code != kOk) {
    unmount(reader);
    why->operation = "find again on the medium";
    return code;
  }
  *file = held(f, reader);
  return kOk;
}

int closed_size(const Place&, std::uint64_t*) {
  return kNotSupported;  // found again through the directory: opened
}

int first_entry(const Place& place, std::uint16_t attributes, void** search,
                FindEntry* entry, Failure* why) {
  Search* s = nullptr;
  const int code = find_first(volume_of(place), place.path.c_str(), attributes,
                              &s, entry, why);
  *search = s;
  return code;
}

int delete_at(const Place& place, const FileIdentity* keep, int keep_count,
              Failure* why) {
  // As the host backend tells a kept host file.
  if (is_kept_here(place, keep, keep_count)) return kKeptFile;
  return delete_file(volume_of(place), place.path.c_str(), why);
}

int remove_folder(const Place& place, Failure* why) {
  return remove_directory(volume_of(place), place.path.c_str(), why);
}

int allocation_of(const Place& place, FsAllocation* out, Failure* why) {
  return allocation(volume_of(place), out, why);
}

int label(const Place& place, const char* text, std::size_t length,
          Failure* why) {
  return set_label(volume_of(place), text, length, why);
}

int settle(const Place& place, Failure* why) {
  return settle_allocation(volume_of(place), why);
}

int take_label(const Place& place, SavedLabel* out, Failure* why) {
  return save_label(volume_of(place), out, why);
}

int give_label_back(const Place& place, const SavedLabel& saved, Failure* why) {
  return put_back_label(volume_of(place), saved, why);
}

int read_file(void* file, void* buffer, std::uint32_t count,
              std::uint32_t* done, Failure* why) {
  return read(of(file).file, buffer, count, done, why);
}

int write_file(void* file, const void* buffer, std::uint32_t count,
               std::uint32_t* done, Failure* why) {
  return write(of(file).file, buffer, count, done, why);
}

int read_file_at(void* file, std::uint64_t offset, void* buffer,
                 std::uint32_t count, std::uint32_t* done, Failure* why) {
  return read_from(of(file).file, offset, buffer, count, done, why);
}

int seek_by(void* file, std::int64_t distance, Failure* why) {
  return seek_relative(of(file).file, distance, why);
}

int seek_at(void* file, std::uint64_t offset, Failure* why) {
  return seek_to(of(file).file, offset, why);
}

int no_cut(void*, std::uint64_t, Failure*) { return kNotSupported; }

int file_size(void* file, std::uint64_t* bytes) {
  *bytes = size(of(file).file);
  return kOk;
}

int size_once_closed(void*, std::uint64_t*) {
  return kNotSupported;  // the entry takes the size when the file is closed
}

bool always(void*) { return true; }

int told_at_open(void*, FileIdentity*) { return kOk; }

int no_free_space(void*, std::uint64_t*, Failure*) { return kNotSupported; }

void no_write_back(void*) {}

int synced_with_drive(void*, Failure*) {
  return kOk;  // a file on a volume gets to the medium with its drive
}

int no_descriptor(void*) { return -1; }

int copy_into(void* file, int source_fd, KernelCopies*, std::uint32_t count,
              void*, std::uint32_t, CopyResult* result, Failure* why) {
  // Straight into the volume's clusters; a refusal is for this file only.
  return copy_in(of(file).file, source_fd, count, result, why);
}

int no_name(void*, const Place&, Failure*) { return kInvalidHandle; }

int no_unname(void*, Failure*) { return kInvalidHandle; }

int close_file(void* file, Failure* why) {
  VolumeFile* v = static_cast<VolumeFile*>(file);
  const int code = close(v->file, why);
  if (v->own != nullptr) unmount(v->own);
  delete v;
  return code;
}

int next_entry(void* search, FindEntry* entry, Failure* why) {
  return find_next(static_cast<Search*>(search), entry, why);
}

void close_search(void* search) { find_close(static_cast<Search*>(search)); }

}  // namespace

const platform::Backend kBackend = {
    .identity = identity_at,
    .open_read = open_file,
    .create = create_at,
    .create_new = no_new_file,
    .open_read_back = read_back,
    .closed_size = closed_size,
    .find_first = first_entry,
    .delete_file = delete_at,
    .remove_directory = remove_folder,
    .allocation = allocation_of,
    .set_label = label,
    .settle_allocation = settle,
    .save_label = take_label,
    .put_back_label = give_label_back,
    .read = read_file,
    .write = write_file,
    .read_at = read_file_at,
    .seek_relative = seek_by,
    .seek_to = seek_at,
    .cut_to = no_cut,
    .size = file_size,
    .size_on_medium = size_once_closed,
    .can_read_again = always,
    .size_is_known = always,
    .identity_of_open = told_at_open,
    .free_space = no_free_space,
    .start_write_back = no_write_back,
    .sync = synced_with_drive,
    .descriptor = no_descriptor,
    .copy_in = copy_into,
    .name_new = no_name,
    .unname_new = no_unname,
    .close = close_file,
    .find_next = next_entry,
    .find_close = close_search,
};

}  // namespace morvaxel::fat
