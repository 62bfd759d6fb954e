// Host folders: searching them, and finding an entry by its name whatever
// its case (drive C:, mapped drives, and a mounted medium standing for a
// diskette drive).
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/host/host_files.h"
#include "platform/host/host_internal.h"
#include "platform/kernel/error_codes.h"

namespace morvaxel::host {

struct Search {
  DIR* dir = nullptr;
  std::string folder;
  std::string pattern;
  std::uint16_t attributes = 0;
};

namespace {

bool matches(const std::string& pattern, const char* name) {
  if (pattern == "*.*" || pattern == "*") return true;
  return fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0;
}

// The next entry that the search's attributes admit.  A symbolic link is a
// plain file here, whatever it points to, so that an erase never follows it
// out of the folder.
int next_entry(Search& s, FindEntry* entry) {
  while (struct dirent* e = readdir(s.dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
      continue;
    }
    if (!matches(s.pattern, e->d_name)) continue;
    std::string path = s.folder + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    std::uint16_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      attributes |= kAttrReadOnly;
    }
    if (e->d_name[0] == '.') attributes |= kAttrHidden;
    std::uint16_t special = attributes & (kAttrHidden | kAttrDirectory);
    if ((special & ~s.attributes) != 0) continue;
    std::size_t length = std::strlen(e->d_name);
    if (length >= sizeof entry->name) continue;  // cannot be named back
    entry->attributes = attributes;
    entry->size = S_ISREG(st.st_mode) && st.st_size <= 0xFFFFFFFF
                      ? static_cast<std::uint32_t>(st.st_size)
                      : 0;
    std::memcpy(entry->name, e->d_name, length + 1);
    entry->alias[0] = '\0';
    return kOk;
  }
  return kNoMoreFiles;
}

// Whether two folders lie in one mount (a bind mount of another folder of
// the same file system counts as a mount of its own).  A folder that cannot
// be looked at counts as another mount.
bool in_one_mount(const std::string& a, const std::string& b) {
  MountOf x, y;
  return mount_of(a, &x) && mount_of(b, &y) && same_mount(x, y);
}

// The names of the folder looked up last, by their upper-cased spelling.
// A split makes hundreds of new pieces in one folder, and each must be told
// apart from an existing entry that differs only in case; reading the whole
// folder for every piece would make that quadratic.  The listing is trusted
// while the folder's change time is the one it was read at; once a piece has
// been made in the folder it is trusted without a look until the folder that
// pieces are made in is released (release_folders), as that descriptor is:
// a run of pieces in one folder looks nothing up but the pieces themselves.
// What others add meanwhile in another case is then not seen; a name taken
// meanwhile as it is spelled is still found by the create itself.  Our
// pieces are not added: they are looked up by the very spelling they were
// made with, which a lookup gives back anyway when no other entry matches
// it, and a listing that stays as it was read keeps the memory of a run of
// 999 pieces as small as that of one.
struct FolderListing {
  std::string folder;
  struct timespec changed {};
  // A piece was made in the folder since it was read.
  bool held = false;
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, std::string> by_upper_name;
  // While held: the folders above, as they were spelled ("folder/name" to
  // the spelling found).
  std::unordered_map<std::string, std::string> above;
};

FolderListing& listing() {
  static FolderListing l;
  return l;
}

// The listings read before the last one, of other folders, most recent
// last: a join opens each piece by a path whose every folder is looked up
// in turn, and reading each of them again for every piece costs more than
// reading the piece.  Each is trusted as the last one is, while its folder's
// change time is the one it was read at.
constexpr std::size_t kEarlierListings = 8;

std::vector<FolderListing>& earlier_listings() {
  static std::vector<FolderListing> earlier;
  return earlier;
}

// Makes `fresh` the last listing; the one it replaces becomes an earlier
// one, the oldest going where there are too many.
void make_last(FolderListing&& fresh) {
  FolderListing& l = listing();
  std::vector<FolderListing>& earlier = earlier_listings();
  if (!l.folder.empty()) {
    if (earlier.size() == kEarlierListings) earlier.erase(earlier.begin());
    earlier.push_back(std::move(l));
  }
  l = std::move(fresh);
}

std::string upper(const std::string& name) {
  std::string u = name;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return u;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads the names of `folder` into `*into`; false when it cannot be read.
bool read_listing(const std::string& folder, FolderListing* into) {
  struct stat folder_st;
  if (stat(folder.c_str(), &folder_st) != 0) return false;
  // A folder that holds sources is only read: its access time stays.
  int fd =
      open_keeping_atime(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  into->folder = folder;
  into->changed = folder_st.st_mtim;
  into->held = false;
  into->names.clear();
  into->by_upper_name.clear();
  into->above.clear();
  while (struct dirent* e = readdir(dir)) {
    into->names.emplace(e->d_name);
    into->by_upper_name.emplace(upper(e->d_name), e->d_name);
  }
  closedir(dir);
  return true;
}

// The entry that `l` holds for `name`: that spelling, or else one that
// matches it without regard to ASCII case; `name` itself when there is none.
std::string listed(const FolderListing& l, const std::string& name) {
  if (l.names.count(name) != 0) return name;
  auto found = l.by_upper_name.find(upper(name));
  return found != l.by_upper_name.end() ? found->second : name;
}

// The entry of `folder` spelled `name`, or else one that matches it without
// regard to ASCII case; `name` itself when there is none.
std::string match_entry(const std::string& folder, const std::string& name) {
  if (name == "..") return name;
  FolderListing& l = listing();
  if (l.held && l.folder != folder) {
    // A folder above the one pieces are made in: spelled once while the
    // listing is held, without giving up that listing.
    std::string key = folder + "/" + name;
    auto known = l.above.find(key);
    if (known != l.above.end()) return known->second;
    struct stat st;
    FolderListing other;
    std::string spelled = lstat(key.c_str(), &st) == 0   ? name
                          : read_listing(folder, &other) ? listed(other, name)
                                                         : name;
    l.above.emplace(key, spelled);
    return spelled;
  }
  if (l.folder != folder) {
    // An earlier listing of the folder becomes the last one again.
    std::vector<FolderListing>& earlier = earlier_listings();
    for (std::size_t i = 0; i < earlier.size(); ++i) {
      if (earlier[i].folder != folder) continue;
      FolderListing found = std::move(earlier[i]);
      earlier.erase(earlier.begin() + static_cast<std::ptrdiff_t>(i));
      make_last(std::move(found));
      break;
    }
  }
  struct stat folder_st;
  bool fresh = false;
  if (l.folder == folder) {
    fresh = l.held || (stat(folder.c_str(), &folder_st) == 0 &&
                       same_time(l.changed, folder_st.st_mtim));
  }
  if (!fresh) {
    struct stat st;
    if (lstat((folder + "/" + name).c_str(), &st) == 0) return name;
    if (l.folder == folder || l.folder.empty()) {
      if (!read_listing(folder, &l)) return name;
    } else {
      FolderListing other;
      if (!read_listing(folder, &other)) return name;
      make_last(std::move(other));
    }
  }
  return listed(l, name);
}

}  // namespace

int find_first(const std::string& pattern_path, const std::string& medium,
               std::uint16_t attributes, Search** search, FindEntry* entry,
               Failure* why) {
  *search = nullptr;
  std::size_t cut = pattern_path.find_last_of('/');
  std::string folder = folder_of(pattern_path);
  std::string pattern =
      cut == std::string::npos ? pattern_path : pattern_path.substr(cut + 1);
  // A search never leaves the file system of the medium: a mount point
  // inside it (a bind mount, another disk) is not entered, so an erase
  // cannot delete what another file system holds.
  if (!medium.empty() && !in_one_mount(medium, folder)) {
    why->operation = "search";
    why->reason =
        "another file system mounted inside the medium; it is left alone";
    why->subject = folder;
    return kAccessDenied;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    why->operation = "open folder";
    why->error = errno;
    why->subject = folder;
    return kPathNotFound;
  }
  Search* s = new Search;
  s->dir = dir;
  s->folder = folder;
  s->pattern = pattern;
  s->attributes = attributes;
  *search = s;
  return next_entry(*s, entry);
}

int find_next(Search* search, FindEntry* entry) {
  return next_entry(*search, entry);
}

void find_close(Search* search) {
  if (search->dir != nullptr) closedir(search->dir);
  delete search;
}

std::string folder_of(const std::string& path) {
  std::size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string(".")
         : cut == 0               ? std::string("/")
                                  : path.substr(0, cut);
}

std::string spelled_path(const std::string& root,
                         const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& p : parts) {
    std::string spelled = match_entry(path.empty() ? "/" : path, p);
    if (path.empty() || path.back() != '/') path += '/';
    path += spelled;
  }
  return path;
}

void note_created(const std::string& path) {
  std::size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return;
  std::string folder = cut == 0 ? std::string("/") : path.substr(0, cut);
  FolderListing& l = listing();
  // A piece whose name was found without a listing (it was there already):
  // the folder is read now, once, so that the next pieces need no look-up.
  if (l.folder != folder && !read_listing(folder, &l)) return;
  l.held = true;
}

void forget_listing() {
  listing() = FolderListing{};
  earlier_listings().clear();
}

bool was_listed(const std::string& path) {
  const FolderListing& l = listing();
  std::size_t cut = path.find_last_of('/');
  if (!l.held || cut == std::string::npos) return false;
  return l.folder == (cut == 0 ? std::string("/") : path.substr(0, cut)) &&
         l.names.count(path.substr(cut + 1)) != 0;
}

int free_bytes(int fd, std::uint64_t* bytes, Failure* why) {
  *bytes = 0;
  struct statvfs fs;
  if (fstatvfs(fd, &fs) != 0) {
    why->operation = "statvfs";
    why->error = errno;
    return platform::code_from_errno(errno);
  }
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  *bytes = static_cast<std::uint64_t>(fs.f_bavail) * unit;
  return kOk;
}

}  // namespace morvaxel::host
