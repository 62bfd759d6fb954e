#include "media/erase.h"

#include <cstring>
#include <memory>
#include <new>

namespace morvaxel {
namespace {

// Each directory level works in two texts of this width: the search pattern
// and the path of the entry in hand.
constexpr std::size_t kWorkWidth = 160;

std::int16_t search_result(int code) {
  switch (code) {
    case kNoMoreFiles:
      return kEraseDone;
    case kPathNotFound:
      return kErasePathNotFound;
    case kInvalidParameter:
      return kEraseNotFound;
    default:
      return kEraseFailed;
  }
}

// Writes `a` followed by `b` into a working text; false when it would not
// fit, so that a tree too deep for the texts stops the erase instead of
// running past them.
bool join(char* out, std::string_view a, std::string_view b) {
  if (a.size() + b.size() >= kWorkWidth) return false;
  std::memmove(out, a.data(), a.size());
  std::memcpy(out + a.size(), b.data(), b.size());
  out[a.size() + b.size()] = '\0';
  return true;
}

}  // namespace

std::int16_t erase_entry(char* work, std::string_view directory,
                         const FindEntry& entry) {
  // On FAT media by the 8.3 name, which always fits the working texts (a
  // long name of 255 characters would not).
  std::string_view name(entry.alias[0] != '\0' ? entry.alias : entry.name);
  if (!join(work, directory, name)) return kEraseFailed;
  if ((entry.attributes & kAttrDirectory) != 0) {
    // Folders whose names begin with a point are left alone: "." and ".."
    // stand for the folder itself and its parent, and on a mounted medium
    // the others (".Trash-1000") belong to the system that made them.
    if (!name.empty() && name[0] == '.') return kEraseDone;
    std::size_t length = std::strlen(work);
    if (length + 1 >= kWorkWidth) return kEraseFailed;
    work[length] = '\\';
    work[length + 1] = '\0';
    // Whether the subdirectory was emptied shows in its removal below.
    erase_tree(std::string_view(work, length + 1));
    work[length] = '\0';
    int code = platform::remove_directory(work);
    if (code == kOk) return kEraseDone;
    if (code == kPathNotFound || code == kAccessDenied ||
        code == kInvalidParameter) {
      return kEraseNotFound;
    }
    return kEraseFailed;
  }
  int code = platform::delete_file(work);
  if (code == kOk) return kEraseDone;
  switch (code) {
    case kFileNotFound:
    case kPathNotFound:
      return kEraseNotFound;
    case kAccessDenied:
    case kWriteProtect:
    case kNotReady:
    case kSharingViolation:
      return kEraseRefused;
    default:
      return kEraseFailed;
  }
}

std::int16_t erase_tree(std::string_view directory) {
  std::unique_ptr<char[]> pattern(new (std::nothrow) char[kWorkWidth]);
  std::unique_ptr<char[]> work(new (std::nothrow) char[kWorkWidth]);
  if (!pattern || !work) return kEraseNoMemory;
  // The directory may itself be a view of the caller's working text, which
  // `work` does not share; it stays valid for the whole call.
  if (!join(pattern.get(), directory, "*.*")) return kEraseFailed;

  FindEntry entry{};
  SearchHandle search = -1;
  int code = platform::find_first(pattern.get(), 0x37, &search, &entry);
  if (code != kOk) {
    if (search >= 0) platform::find_close(search);
    return search_result(code);
  }
  std::int16_t result = erase_entry(work.get(), directory, entry);
  while (result == kEraseDone) {
    code = platform::find_next(search, &entry);
    if (code != kOk) {
      result = search_result(code);
      break;
    }
    result = erase_entry(work.get(), directory, entry);
    if (result != kEraseDone) break;
    platform::yield();
  }
  platform::find_close(search);
  return result;
}

}  // namespace morvaxel
