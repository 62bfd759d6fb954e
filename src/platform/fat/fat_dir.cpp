// Directories: reading them, walking paths, searching, deleting entries.
#include <cstring>
#include <new>
#include <string>

#include "platform/fat/fat_internal.h"

namespace morvaxel::fat {
namespace {

constexpr std::uint16_t kHiddenBits =
    kAttrHidden | kAttrSystem | kAttrDirectory;

bool is_skipped(const std::uint8_t* e) {
  const std::uint8_t attr = e[kDirAttr];
  return e[0] == kEntryFree || (attr & 0x3F) == kAttrLongName ||
         (attr & kAttrVolumeLabel) != 0;
}

bool is_dot_entry(const std::uint8_t* e) {
  return std::memcmp(e, ".          ", 11) == 0 ||
         std::memcmp(e, "..         ", 11) == 0;
}

// Frees the entry at `index` and the long-name entries that belong to it:
// those just before it, numbered 1, 2, ... backwards, carrying its checksum.
// They go in one write where they lie in a row on the medium, so that no
// stop leaves half a long name behind.
int free_entry_and_long_name(Volume* v, Directory& dir, std::size_t index) {
  const std::uint8_t sum = short_name_checksum(entry_at(dir, index));
  std::size_t first = index;
  for (std::size_t seq = 1; first > 0 && seq <= kMaxLongNameEntries; ++seq) {
    const std::uint8_t* e = entry_at(dir, first - 1);
    if (e[kDirAttr] != kAttrLongName || e[0] == kEntryFree || e[13] != sum ||
        (e[0] & 0x1F) != seq) {
      break;
    }
    --first;
    if ((e[0] & 0x40) != 0) break;
  }
  for (std::size_t k = first; k <= index; ++k) entry_at(dir, k)[0] = kEntryFree;
  return write_entries(v, dir, first, index + 1 - first);
}

// The clusters of the chain at `first` (none for 0), checked before an
// entry that points to them is freed, so that a damaged chain changes
// nothing.
int check_chain(const Volume* v, std::uint32_t first) {
  std::vector<std::uint32_t> chain;
  return first == 0 ? kOk : read_chain(v, first, 0, &chain);
}

// Frees a file's or an empty folder's entries and then its clusters: the
// entry goes first, so that a stop between the two leaves clusters no
// entry claims, never an entry over clusters the FAT calls free.
int free_entry_then_chain(Volume* v, Directory& dir, std::size_t index) {
  const std::uint32_t cluster = entry_cluster(entry_at(dir, index));
  int rc = check_chain(v, cluster);
  if (rc == kOk) rc = free_entry_and_long_name(v, dir, index);
  if (rc == kOk) rc = free_chain(v, cluster);
  const int flushed = flush_fat(v);
  return rc != kOk ? rc : flushed;
}

}  // namespace

int load_directory(const Volume* v, std::uint32_t first_cluster,
                   Directory* dir) {
  dir->first_cluster = first_cluster;
  dir->clusters.clear();
  if (first_cluster == 0) {
    dir->bytes.assign(v->geo.root_entries * kEntrySize, 0);
    return read_at(v, v->geo.root_offset, dir->bytes.data(), dir->bytes.size());
  }
  const std::size_t most = static_cast<std::size_t>(
      (kMaxDirectoryBytes + v->geo.cluster_bytes - 1) / v->geo.cluster_bytes);
  int rc = read_chain(v, first_cluster, most + 1, &dir->clusters);
  if (rc != kOk) return rc;
  if (dir->clusters.size() > most) {
    return fail(v, kDamagedMedia,
                "the folder at cluster " + std::to_string(first_cluster) +
                    " is longer than a folder can be");
  }
  const std::size_t cb = static_cast<std::size_t>(v->geo.cluster_bytes);
  dir->bytes.assign(dir->clusters.size() * cb, 0);
  for (std::size_t i = 0; i < dir->clusters.size(); ++i) {
    rc = read_at(v, cluster_offset(v, dir->clusters[i]),
                 dir->bytes.data() + i * cb, cb);
    if (rc != kOk) return rc;
  }
  return kOk;
}

std::uint64_t entry_offset(const Volume* v, const Directory& dir,
                           std::size_t index) {
  const std::uint64_t at = static_cast<std::uint64_t>(index) * kEntrySize;
  if (dir.first_cluster == 0) return v->geo.root_offset + at;
  const std::uint64_t cb = v->geo.cluster_bytes;
  return cluster_offset(v, dir.clusters[at / cb]) + at % cb;
}

int write_entries(Volume* v, const Directory& dir, std::size_t first,
                  std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // As many entries as lie in a row on the medium.
    std::size_t run = 1;
    const std::uint64_t at = entry_offset(v, dir, first + done);
    while (done + run < count &&
           entry_offset(v, dir, first + done + run) == at + run * kEntrySize) {
      ++run;
    }
    const int rc =
        write_at(v, at, dir.bytes.data() + (first + done) * kEntrySize,
                 run * kEntrySize);
    if (rc != kOk) return rc;
    done += run;
  }
  return kOk;
}

namespace {

int folder_without_cluster(const Volume* v, const std::string& name) {
  return fail(v, kDamagedMedia,
              "the entry of folder " + name + " names no cluster");
}

int split_path(const char* path, std::vector<std::string>* parts) {
  if (path == nullptr) return kInvalidParameter;
  std::string part;
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '/' || *p == '\0') {
      if (part == "." || part == "..") return kPathNotFound;
      if (!part.empty()) parts->push_back(part);
      part.clear();
      if (*p == '\0') return kOk;
    } else {
      part += *p;
    }
  }
}

}  // namespace

int open_parent(const Volume* v, const char* path,
                std::vector<std::string>* parts, Directory* dir) {
  int rc = split_path(path, parts);
  if (rc != kOk) return rc;
  rc = load_directory(v, 0, dir);
  for (std::size_t i = 0; rc == kOk && i + 1 < parts->size(); ++i) {
    const long index = find_name(*dir, (*parts)[i]);
    if (index < 0) return kPathNotFound;
    const std::uint8_t* e = entry_at(*dir, static_cast<std::size_t>(index));
    if ((e[kDirAttr] & kAttrDirectory) == 0) return kPathNotFound;
    const std::uint32_t cluster = entry_cluster(e);
    if (cluster == 0) return folder_without_cluster(v, (*parts)[i]);
    rc = load_directory(v, cluster, dir);
  }
  return rc;
}

int free_run(Volume* v, Directory* dir, std::size_t count, std::size_t* index) {
  const std::size_t n = entry_count(*dir);
  std::size_t run = 0;  // free slots in a row up to here
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t first = dir->bytes[i * kEntrySize];
    if (first == kEntryEnd) {
      // Every slot from the end mark on is free, whatever it holds.
      const std::size_t start = i - run;
      run = n - start;
      if (run < count) break;
      *index = start;
      // The end mark moves behind the new entries.
      const std::size_t after = start + count;
      if (after < n && dir->bytes[after * kEntrySize] != kEntryEnd) {
        dir->bytes[after * kEntrySize] = kEntryEnd;
        return write_at(v, entry_offset(v, *dir, after), &kEntryEnd, 1);
      }
      return kOk;
    }
    run = first == kEntryFree ? run + 1 : 0;
    if (run == count) {
      *index = i + 1 - count;
      return kOk;
    }
  }
  // The free slots at the end and as many new clusters as the rest needs.
  if (dir->first_cluster == 0) {
    return fail(v, kDiskFull, "the root folder is full");
  }
  const std::size_t cb = static_cast<std::size_t>(v->geo.cluster_bytes);
  const std::size_t per_cluster = cb / kEntrySize;
  const std::size_t needed = (count - run + per_cluster - 1) / per_cluster;
  if (dir->bytes.size() + needed * cb > kMaxDirectoryBytes) {
    return fail(v, kDiskFull, "the folder is full");
  }
  const std::uint32_t last = dir->clusters.back();
  std::vector<std::uint32_t> added;
  std::vector<std::uint8_t> zeros(cb, 0);
  int rc = kOk;
  while (rc == kOk && added.size() < needed) {
    std::uint32_t c = 0;
    if (!allocate_cluster(v, added.empty() ? last : added.back(), &c)) {
      rc = fail(v, kDiskFull, "the medium is full");
      break;
    }
    added.push_back(c);
    rc = write_at(v, cluster_offset(v, c), zeros.data(), cb);
  }
  if (rc != kOk) {
    // Give back what was taken: the directory ends where it ended.
    fat_set(v, last, v->geo.fat16 ? 0xFFFF : 0xFFF);
    for (std::uint32_t c : added) release_cluster(v, c);
    return rc;
  }
  rc = flush_fat(v);
  if (rc != kOk) return rc;
  *index = entry_count(*dir) - run;
  for (std::uint32_t c : added) {
    dir->clusters.push_back(c);
    dir->bytes.insert(dir->bytes.end(), zeros.begin(), zeros.end());
  }
  return kOk;
}

int locate(const Volume* v, const char* path, Target* t) {
  std::vector<std::string> parts;
  int rc = open_parent(v, path, &parts, &t->dir);
  if (rc != kOk) return rc;
  if (parts.empty()) {
    t->root = true;
    return kOk;
  }
  t->index = find_name(t->dir, parts.back());
  return kOk;
}

bool entry_in_use(const Volume* v, std::uint64_t offset) {
  for (const File* f : v->files) {
    if (f->entry_offset == offset) return true;
  }
  return false;
}

namespace {

int next_entry(Search* s, FindEntry* entry) {
  if (s->volume == nullptr) return kNoMoreFiles;  // unmounted meanwhile
  const std::size_t count = s->entries.size() / kEntrySize;
  while (s->next < count) {
    const std::size_t i = s->next++;
    const std::uint8_t* e = s->entries.data() + i * kEntrySize;
    if (e[0] == kEntryEnd) {
      s->next = count;
      break;
    }
    if (is_skipped(e)) continue;
    if ((e[kDirAttr] & kHiddenBits & ~s->attributes) != 0) continue;
    // An entry is found by its short name or by its long name, and named
    // by its long name where a path can give that again.
    std::u16string long_name;
    const bool has_long = long_name_at(s->entries, i, &long_name);
    if (!(s->by_mask && mask_matches(s->mask, e)) &&
        !(has_long && !s->long_mask.empty() &&
          long_mask_matches(s->long_mask, long_name))) {
      continue;
    }
    // Skip what was deleted since the search began.
    std::uint8_t now = 0;
    if (read_at(s->volume, s->offsets[i], &now, 1) != kOk ||
        now == kEntryFree) {
      continue;
    }
    entry->attributes = e[kDirAttr];
    entry->size = get32(e + kDirSize);
    const std::string alias = display_name(e);
    std::string name;
    if (!has_long || !long_name_text(long_name, &name) ||
        name.size() >= sizeof entry->name) {
      name = alias;
    }
    std::memcpy(entry->name, name.c_str(), name.size() + 1);
    std::memcpy(entry->alias, alias.c_str(), alias.size() + 1);
    return kOk;
  }
  return kNoMoreFiles;
}

int first_entry(Volume* v, const char* pattern, std::uint16_t attributes,
                Search** search, FindEntry* entry) {
  if (search == nullptr) return kInvalidParameter;
  *search = nullptr;
  if (v == nullptr || pattern == nullptr || entry == nullptr) {
    return kInvalidParameter;
  }
  std::vector<std::string> parts;
  Directory dir;
  int rc = open_parent(v, pattern, &parts, &dir);
  if (rc != kOk) return rc;
  if (parts.empty()) return kNoMoreFiles;
  std::uint8_t mask[11] = {};
  const bool by_mask = make_mask(parts.back(), mask);
  std::u16string long_mask;
  if (!make_long_mask(parts.back(), &long_mask)) long_mask.clear();
  if (!by_mask && long_mask.empty()) return kNoMoreFiles;

  auto* s = new (std::nothrow) Search;
  if (s == nullptr) return kNotEnoughMemory;
  s->volume = v;
  std::memcpy(s->mask, mask, sizeof mask);
  s->by_mask = by_mask;
  s->long_mask = std::move(long_mask);
  s->attributes = attributes;
  s->offsets.reserve(entry_count(dir));
  for (std::size_t i = 0; i < entry_count(dir); ++i) {
    s->offsets.push_back(entry_offset(v, dir, i));
  }
  s->entries = std::move(dir.bytes);
  v->searches.push_back(s);
  rc = next_entry(s, entry);
  if (rc != kOk) {
    find_close(s);
    return rc;
  }
  *search = s;
  return kOk;
}

}  // namespace

int find_first(Volume* v, const char* pattern, std::uint16_t attributes,
               Search** search, FindEntry* entry, Failure* why) {
  const int rc = first_entry(v, pattern, attributes, search, entry);
  // No entry that matches is no failure.
  hand_on(v, rc == kNoMoreFiles ? kOk : rc, "search", why);
  return rc;
}

int find_next(Search* s, FindEntry* entry, Failure* why) {
  if (s == nullptr || entry == nullptr) {
    return hand_on(nullptr, kInvalidParameter, "search", why);
  }
  const int rc = next_entry(s, entry);
  // An entry that cannot be read again is passed over: no failure.
  hand_on(s->volume, kOk, "search", why);
  return rc;
}

void find_close(Search* s) {
  if (s == nullptr) return;
  if (s->volume != nullptr) {
    auto& list = s->volume->searches;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] == s) {
        list.erase(list.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  delete s;
}

int entry_position(Volume* v, const char* path, std::uint64_t* offset) {
  if (v == nullptr || offset == nullptr) return kInvalidParameter;
  Target t;
  int rc = locate(v, path, &t);
  if (rc == kOk && (t.root || t.index < 0)) rc = kFileNotFound;
  if (rc == kOk) {
    *offset = entry_offset(v, t.dir, static_cast<std::size_t>(t.index));
  }
  return hand_on(v, rc, "find", nullptr);
}

int file_mark(Volume* v, const char* path, std::uint64_t* offset,
              std::uint64_t* digest, std::uint32_t* serial) {
  if (v == nullptr || path == nullptr || offset == nullptr ||
      digest == nullptr || serial == nullptr) {
    return kInvalidParameter;
  }
  *offset = 0;
  *digest = 0;
  *serial = 0;
  int rc = kOk;
  if (v->geo.extended_boot) {
    std::uint8_t bytes[4] = {};
    rc = read_at(v, 0x27, bytes, sizeof bytes);
    if (rc != kOk) return hand_on(v, rc, "read", nullptr);
    *serial = static_cast<std::uint32_t>(bytes[0]) |
              static_cast<std::uint32_t>(bytes[1]) << 8 |
              static_cast<std::uint32_t>(bytes[2]) << 16 |
              static_cast<std::uint32_t>(bytes[3]) << 24;
  }
  if (path[0] == '\0') return kOk;
  Target t;
  rc = locate(v, path, &t);
  if (rc == kOk && (t.root || t.index < 0)) rc = kFileNotFound;
  if (rc != kOk) return hand_on(v, rc, "find", nullptr);
  const auto index = static_cast<std::size_t>(t.index);
  *offset = entry_offset(v, t.dir, index);
  // The name, the times of creation and last write, the first cluster and
  // the size: what a read of the file leaves as it is (its access date is
  // left out, and so are its attributes, which a backup may change).
  const std::uint8_t* e = entry_at(t.dir, index);
  std::uint64_t hash = 1469598103934665603ull;
  auto add = [&hash, e](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      hash = (hash ^ e[i]) * 1099511628211ull;
    }
  };
  add(0, 11);
  add(13, 18);
  add(20, 32);
  *digest = hash;
  return kOk;
}

namespace {

int delete_entry(Volume* v, const char* path) {
  if (v == nullptr) return kInvalidParameter;
  Target t;
  int rc = locate(v, path, &t);
  if (rc != kOk) return rc;
  if (t.root) return kAccessDenied;
  if (t.index < 0) return kFileNotFound;
  const auto index = static_cast<std::size_t>(t.index);
  const std::uint8_t* e = entry_at(t.dir, index);
  if (e[kDirAttr] & (kAttrDirectory | kAttrReadOnly)) return kAccessDenied;
  if (v->read_only) return kWriteProtect;
  if (entry_in_use(v, entry_offset(v, t.dir, index))) return kSharingViolation;
  return free_entry_then_chain(v, t.dir, index);
}

int remove_folder(Volume* v, const char* path) {
  if (v == nullptr) return kInvalidParameter;
  Target t;
  int rc = locate(v, path, &t);
  if (rc != kOk) return rc;
  if (t.root) return kAccessDenied;
  if (t.index < 0) return kPathNotFound;
  const auto index = static_cast<std::size_t>(t.index);
  const std::uint8_t* e = entry_at(t.dir, index);
  if ((e[kDirAttr] & kAttrDirectory) == 0) return kAccessDenied;
  if (e[kDirAttr] & kAttrReadOnly) return kAccessDenied;
  const std::uint32_t cluster = entry_cluster(e);
  if (cluster == 0) return folder_without_cluster(v, path);
  Directory inner;
  rc = load_directory(v, cluster, &inner);
  if (rc != kOk) return rc;
  for (std::size_t i = 0; i < entry_count(inner); ++i) {
    const std::uint8_t* x = entry_at(inner, i);
    if (x[0] == kEntryEnd) break;
    if (x[0] == kEntryFree || x[kDirAttr] == kAttrLongName) continue;
    // A volume-label entry inside a folder names no file (a search does not
    // return it); it goes with the folder.
    if ((x[kDirAttr] & kAttrVolumeLabel) != 0) continue;
    if (!is_dot_entry(x)) return kAccessDenied;
  }
  if (v->read_only) return kWriteProtect;
  return free_entry_then_chain(v, t.dir, index);
}

}  // namespace

int delete_file(Volume* v, const char* path, Failure* why) {
  return hand_on(v, delete_entry(v, path), "delete", why);
}

int remove_directory(Volume* v, const char* path, Failure* why) {
  return hand_on(v, remove_folder(v, path), "remove folder", why);
}

}  // namespace morvaxel::fat
