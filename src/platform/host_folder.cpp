// Directory search in host folders (drive C:, mapped drives, and a mounted
// medium standing for a diskette drive).

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/diagnostics.h"
#include "platform/platform_internal.h"

namespace morvaxel::platform {
namespace {

struct HostSearch {
  DIR* dir = nullptr;
  std::string folder;
  std::string pattern;
  std::uint16_t attributes = 0;
};

bool matches(const std::string& pattern, const char* name) {
  if (pattern == "*.*" || pattern == "*") return true;
  return fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0;
}

// The next entry that the search's attributes admit.  A symbolic link is a
// plain file here, whatever it points to, so that an erase never follows it
// out of the folder.
int next_entry(HostSearch& s, FindEntry* entry) {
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
    return kOk;
  }
  return kNoMoreFiles;
}

}  // namespace

int host_find_first(const std::string& pattern_path, std::uint16_t attributes,
                    void** state, FindEntry* entry) {
  std::size_t cut = pattern_path.find_last_of('/');
  std::string folder = cut == std::string::npos ? std::string(".")
                       : cut == 0               ? std::string("/")
                                                : pattern_path.substr(0, cut);
  std::string pattern =
      cut == std::string::npos ? pattern_path : pattern_path.substr(cut + 1);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    note_failure(folder, "open folder", errno);
    return kPathNotFound;
  }
  HostSearch* s = new HostSearch;
  s->dir = dir;
  s->folder = folder;
  s->pattern = pattern;
  s->attributes = attributes;
  *state = s;
  return next_entry(*s, entry);
}

int host_find_next(void* state, FindEntry* entry) {
  return next_entry(*static_cast<HostSearch*>(state), entry);
}

void host_find_close(void* state) {
  HostSearch* s = static_cast<HostSearch*>(state);
  if (s->dir != nullptr) closedir(s->dir);
  delete s;
}

}  // namespace morvaxel::platform
