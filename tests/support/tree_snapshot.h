// What stands in a folder tree, entry by entry, so that a test can tell
// whether a run changed, made or removed anything in it: each entry's type,
// permissions and contents (a file's bytes, a link's target), as lstat
// shows it.  FIFOs and devices are recorded by type and never opened.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "support/files.h"

namespace morvaxel::test_support {

// One entry as lstat and its contents show it.
struct Entry {
  mode_t type = 0;
  mode_t permissions = 0;
  std::string bytes;  // a file's contents, a link's target
  bool operator==(const Entry&) const = default;
};

using Tree = std::map<std::string, Entry>;  // by path relative to the root

inline void record(const std::string& root, const std::string& relative,
                   Tree* tree) {
  std::string path = relative.empty() ? root : root + "/" + relative;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  Entry e;
  e.type = st.st_mode & S_IFMT;
  e.permissions = st.st_mode & 07777;
  if (S_ISREG(st.st_mode)) {
    e.bytes = read_file(path).value_or("<unreadable>");
  } else if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n > 0) e.bytes.assign(target, static_cast<std::size_t>(n));
  }
  if (!relative.empty()) (*tree)[relative] = e;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : list_folder(path)) {
      record(root, relative.empty() ? name : relative + "/" + name, tree);
    }
  }
}

inline Tree snapshot(const std::string& root) {
  Tree tree;
  record(root, "", &tree);
  return tree;
}

}  // namespace morvaxel::test_support
