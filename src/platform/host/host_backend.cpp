// The host backend's record of operations: the face (backend/backend.h)
// filled with the host's files and folders (host_files.h).  An open file
// is a host descriptor with what the host knows of it: how bytes go into
// it, the folder that holds its name, and for a new file the folder held
// open for it and the name it stands under.

#include "platform/host/host_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/host/host_files.h"

namespace morvaxel::host {
namespace {

using platform::KernelCopies;
using platform::Place;
using platform::SavedLabel;

struct HostFile {
  int fd = -1;
  platform::CopyWay way = platform::CopyWay::kKernel;  // how bytes go in
  std::string folder;  // the folder of a created file, synced with it
  // A new file (create_new): the folder it was made in, held open so that
  // it is named there and nowhere else, the name of our own it stands under
  // meanwhile where it cannot be without one (removed when it is closed
  // unnamed), whether it has a name yet, and the name it was given.
  int new_folder_fd = -1;
  std::string temporary;
  bool unnamed = false;
  std::string new_name;
};

HostFile& of(void* file) { return *static_cast<HostFile*>(file); }

// The open descriptor `fd` as a file of this backend.
void* held(int fd) {
  auto* h = new HostFile{};
  h->fd = fd;
  return h;
}

int identity_at(const Place& place, FileIdentity* out) {
  return identity(place.path, out);
}

int open_file(const Place& place, bool set_file, void** file,
              FileIdentity* identity, Failure* why) {
  int fd = -1;
  const int code =
      set_file ? open_set_file(place.path, place.medium, &fd, identity, why)
               : open_read(place.path, &fd, identity, why);
  if (code == kOk) *file = held(fd);
  return code;
}

int create_file(const Place& place, const FileIdentity* keep, int keep_count,
                void** file, FileIdentity*, Failure* why) {
  auto* h = new HostFile{};
  const int code =
      create(place.path, keep, keep_count, &h->fd, why, place.medium, &h->way);
  if (code != kOk) {
    delete h;
    return code;
  }
  h->folder = folder_of(place.path);
  *file = h;
  return kOk;
}

int create_new_file(const Place& place, void** file, FileIdentity* identity,
                    Failure* why) {
  auto* h = new HostFile{};
  const int code = create_new(place.path, &h->fd, &h->new_folder_fd, identity,
                              &h->temporary, why, place.medium, &h->way);
  if (code != kOk) {
    delete h;
    return code;
  }
  if (place.never_named && !h->temporary.empty()) {
    // Open, it lives on without a name until it is closed.
    if (unlinkat(h->new_folder_fd, h->temporary.c_str(), 0) == 0) {
      h->temporary.clear();
    }
  }
  h->unnamed = true;
  h->folder = folder_of(place.path);
  *file = h;
  return kOk;
}

int read_back(const Place& place, void** file, Failure* why) {
  int fd = -1;
  const int code = open_read_back(place.path, &fd, why);
  if (code == kOk) *file = held(fd);
  return code;
}

int closed_size(const Place& place, std::uint64_t* size) {
  // Looked at, never opened: a FIFO put in its place must not hold the run.
  struct stat st;
  if (lstat(place.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return kFileNotFound;
  }
  *size = static_cast<std::uint64_t>(st.st_size);
  return kOk;
}

int first_entry(const Place& place, std::uint16_t attributes, void** search,
                FindEntry* entry, Failure* why) {
  Search* s = nullptr;
  const int code =
      find_first(place.path, place.medium, attributes, &s, entry, why);
  *search = s;
  return code;
}

int delete_at(const Place& place, const FileIdentity* keep, int keep_count,
              Failure* why) {
  return delete_file(place.path, keep, keep_count, why, place.medium);
}

int remove_folder(const Place& place, Failure* why) {
  return remove_directory(place.path, why, place.medium);
}

int allocation_of(const Place& place, FsAllocation* out, Failure* why) {
  return allocation(place.path, out, why);
}

int no_label(const Place&, const char*, std::size_t, Failure*) {
  return kNotSupported;  // a folder has no volume label
}

int nothing_to_settle(const Place&, Failure*) {
  return kOk;  // a host file system keeps its own allocation
}

int no_label_to_save(const Place&, SavedLabel*, Failure*) {
  return kOk;  // a folder has no label
}

int no_label_to_put_back(const Place&, const SavedLabel&, Failure*) {
  return kOk;
}

int read_file(void* file, void* buffer, std::uint32_t count,
              std::uint32_t* done, Failure* why) {
  return read(of(file).fd, buffer, count, done, why);
}

int write_file(void* file, const void* buffer, std::uint32_t count,
               std::uint32_t* done, Failure* why) {
  return write(of(file).fd, buffer, count, done, why);
}

int read_file_at(void* file, std::uint64_t offset, void* buffer,
                 std::uint32_t count, std::uint32_t* done, Failure* why) {
  return read_at(of(file).fd, offset, buffer, count, done, why);
}

int seek_by(void* file, std::int64_t distance, Failure* why) {
  return seek_relative(of(file).fd, distance, why);
}

int seek_at(void* file, std::uint64_t offset, Failure* why) {
  return seek_to(of(file).fd, offset, why);
}

int cut_file(void* file, std::uint64_t size, Failure* why) {
  return cut_to(of(file).fd, size, why);
}

int file_size(void* file, std::uint64_t* bytes) {
  return size(of(file).fd, bytes);
}

bool again(void* file) { return can_read_again(of(file).fd); }

bool size_known(void* file) { return is_regular(of(file).fd); }

int open_identity(void* file, FileIdentity* identity) {
  return identity_of_open(of(file).fd, identity);
}

int free_beside(void* file, std::uint64_t* bytes, Failure* why) {
  return free_bytes(of(file).fd, bytes, why);
}

void write_back(void* file) { start_write_back(of(file).fd); }

int sync_file(void* file, Failure* why) {
  const HostFile& h = of(file);
  return h.new_folder_fd >= 0 ? sync_in(h.fd, h.new_folder_fd, h.folder, why)
                              : sync(h.fd, h.folder, why);
}

int descriptor(void* file) { return of(file).fd; }

int copy_into(void* file, int source_fd, KernelCopies* source,
              std::uint32_t count, void* buffer, std::uint32_t buffer_size,
              CopyResult* result, Failure* why) {
  const HostFile& h = of(file);
  const platform::CopyWay way =
      source->through_buffer ? platform::CopyWay::kBuffer : h.way;
  int code =
      copy(source_fd, h.fd, count, way, buffer, buffer_size, result, why);
  if (code == kNotSupported && way == platform::CopyWay::kKernel) {
    // Where the kernel cannot copy this pair, the buffered way can, and
    // takes this source's later copies too.
    source->through_buffer = true;
    code = copy(source_fd, h.fd, count, platform::CopyWay::kBuffer, buffer,
                buffer_size, result, why);
  }
  // A host pair that the kernel cannot copy is not tried again.
  if (code == kNotSupported) source->allowed = false;
  return code;
}

int name_file(void* file, const Place& place, Failure* why) {
  HostFile& h = of(file);
  if (folder_of(place.path) != h.folder) {
    why->operation = "name";
    why->reason = "not in the folder the file was made in";
    return kInvalidParameter;
  }
  const int code =
      name_new(h.fd, h.new_folder_fd, h.temporary, place.path, why);
  if (code != kOk) return code;
  h.unnamed = false;
  h.new_name = place.path.substr(place.path.find_last_of('/') + 1);
  return kOk;
}

int unname_file(void* file, Failure* why) {
  HostFile& h = of(file);
  const int code = unname_new(h.fd, h.new_folder_fd, h.new_name, why);
  if (code != kOk) return code;
  h.unnamed = true;
  h.temporary.clear();
  return kOk;
}

int close_file(void* file, Failure* why) {
  HostFile* h = static_cast<HostFile*>(file);
  const int code = close(h->fd, why);
  if (h->new_folder_fd >= 0) {
    let_go_new(h->new_folder_fd, h->unnamed ? h->temporary : std::string());
  }
  delete h;
  return code;
}

int next_entry(void* search, FindEntry* entry, Failure*) {
  return find_next(static_cast<Search*>(search), entry);
}

void close_search(void* search) { find_close(static_cast<Search*>(search)); }

}  // namespace

const platform::Backend kBackend = {
    .identity = identity_at,
    .open_read = open_file,
    .create = create_file,
    .create_new = create_new_file,
    .open_read_back = read_back,
    .closed_size = closed_size,
    .find_first = first_entry,
    .delete_file = delete_at,
    .remove_directory = remove_folder,
    .allocation = allocation_of,
    .set_label = no_label,
    .settle_allocation = nothing_to_settle,
    .save_label = no_label_to_save,
    .put_back_label = no_label_to_put_back,
    .read = read_file,
    .write = write_file,
    .read_at = read_file_at,
    .seek_relative = seek_by,
    .seek_to = seek_at,
    .cut_to = cut_file,
    .size = file_size,
    .size_on_medium = file_size,
    .can_read_again = again,
    .size_is_known = size_known,
    .identity_of_open = open_identity,
    .free_space = free_beside,
    .start_write_back = write_back,
    .sync = sync_file,
    .descriptor = descriptor,
    .copy_in = copy_into,
    .name_new = name_file,
    .unname_new = unname_file,
    .close = close_file,
    .find_next = next_entry,
    .find_close = close_search,
};

}  // namespace morvaxel::host
