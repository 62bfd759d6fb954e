// Open files: opening, creating, reading, writing, seeking, closing.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/fat/fat_internal.h"
#include "platform/kernel/kernel_copy.h"

namespace morvaxel::fat {
namespace {

constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;

// Calls `op(image_offset, buffer_offset, length)` for each stretch of
// [pos, pos + n) that lies in consecutive clusters, so that a run of
// contiguous clusters moves in one system call.
template <typename Op>
int for_each_run(const File* f, std::uint64_t pos, std::uint64_t n, Op op) {
  const Volume* v = f->volume;
  const std::uint64_t cb = v->geo.cluster_bytes;
  std::uint64_t done = 0;
  while (done < n) {
    const std::uint64_t at = pos + done;
    const std::size_t first = static_cast<std::size_t>(at / cb);
    if (first >= f->chain.size()) {
      return fail(
          v, kDamagedMedia,
          "the file's cluster chain ends before byte " + std::to_string(at));
    }
    const std::uint64_t skip = at % cb;
    std::size_t last = first;
    std::uint64_t span = cb - skip;
    while (span < n - done && last + 1 < f->chain.size() &&
           f->chain[last + 1] == f->chain[last] + 1) {
      ++last;
      span += cb;
    }
    const std::uint64_t length = std::min(span, n - done);
    const int rc = op(cluster_offset(v, f->chain[first]) + skip, done,
                      static_cast<std::size_t>(length));
    if (rc != kOk) return rc;
    done += length;
  }
  return kOk;
}

File* new_file(Volume* v, std::uint64_t entry_offset, bool writable) {
  auto* f = new (std::nothrow) File;
  if (f == nullptr) return nullptr;
  f->volume = v;
  f->entry_offset = entry_offset;
  f->writable = writable;
  v->files.push_back(f);
  return f;
}

// Gives the file clusters for `n` more bytes from its position, as far as
// the volume has them; returns the position up to which it now has room.
std::uint64_t reserve_clusters(File* f, std::uint64_t n) {
  Volume* v = f->volume;
  const std::uint64_t end = std::min(f->position + n, kMaxFileSize);
  const std::uint64_t cb = v->geo.cluster_bytes;
  const std::uint64_t needed = (end + cb - 1) / cb;
  while (f->chain.size() < needed) {
    std::uint32_t c = 0;
    if (!allocate_cluster(v, f->chain.empty() ? 0 : f->chain.back(), &c)) {
      fail(v, kDiskFull, "the medium is full");
      break;
    }
    f->chain.push_back(c);
  }
  return std::min(end, f->chain.size() * cb);
}

// Writes `n` bytes at the current position, allocating what is missing;
// stops short when the volume is full.
int write_here(File* f, const std::uint8_t* data, std::uint64_t n,
               std::uint64_t* done) {
  *done = 0;
  Volume* v = f->volume;
  if (f->position >= kMaxFileSize) return kOk;
  const std::uint64_t reach = reserve_clusters(f, n);
  if (reach <= f->position) return kOk;
  const std::uint64_t length = reach - f->position;
  const int rc = for_each_run(
      f, f->position, length,
      [&](std::uint64_t offset, std::uint64_t from, std::size_t count) {
        return write_at(v, offset, data + from, count);
      });
  if (rc != kOk) return rc;
  f->position = reach;
  f->size =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(f->size, f->position));
  f->modified = true;
  *done = length;
  return kOk;
}

// Gives back clusters beyond the end of data (left by a failed write).
void trim_chain(File* f) {
  Volume* v = f->volume;
  const std::uint64_t cb = v->geo.cluster_bytes;
  const auto keep = static_cast<std::size_t>((f->size + cb - 1) / cb);
  if (f->chain.size() <= keep) return;
  for (std::size_t i = keep; i < f->chain.size(); ++i) {
    release_cluster(v, f->chain[i]);
  }
  if (keep > 0) fat_set(v, f->chain[keep - 1], v->geo.fat16 ? 0xFFFF : 0xFFF);
  f->chain.resize(keep);
}

int open_file(Volume* v, const char* path, File** out) {
  if (v == nullptr || out == nullptr) return kInvalidParameter;
  *out = nullptr;
  Target t;
  int rc = locate(v, path, &t);
  if (rc != kOk) return rc;
  if (t.root) return kAccessDenied;
  if (t.index < 0) return kFileNotFound;
  const auto index = static_cast<std::size_t>(t.index);
  const std::uint8_t* e = entry_at(t.dir, index);
  if (e[kDirAttr] & kAttrDirectory) return kAccessDenied;

  const std::uint32_t size = get32(e + kDirSize);
  const std::uint64_t cb = v->geo.cluster_bytes;
  const auto needed = static_cast<std::size_t>((size + cb - 1) / cb);
  std::vector<std::uint32_t> chain;
  if (needed > 0) {
    // The data must lie in a sound chain before any is read: walked to its
    // end, so that a loop shows even where it starts within the data.
    rc = read_chain(v, entry_cluster(e), 0, &chain);
    if (rc != kOk) return rc;
    if (chain.size() < needed) {
      return fail(v, kDamagedMedia,
                  "the file's cluster chain is shorter than its size of " +
                      std::to_string(size) + " bytes");
    }
    chain.resize(needed);
  }
  File* f = new_file(v, entry_offset(v, t.dir, index), false);
  if (f == nullptr) return kNotEnoughMemory;
  f->size = size;
  f->chain = std::move(chain);
  *out = f;
  return kOk;
}

int create_entry(Volume* v, const char* path, File** out) {
  if (v == nullptr || out == nullptr) return kInvalidParameter;
  *out = nullptr;
  std::vector<std::string> parts;
  Directory dir;
  int rc = open_parent(v, path, &parts, &dir);
  if (rc != kOk) return rc;
  if (parts.empty()) return kInvalidName;
  // A valid 8.3 name is one short entry, as it always was.  Any other name
  // that a long name can hold gets long-name entries and an alias.
  std::uint8_t name[11];
  std::u16string long_name;
  const bool short_only = make_short_name(parts.back(), name);
  if (!short_only && !make_long_name(parts.back(), &long_name)) {
    return kInvalidName;
  }

  std::uint16_t date = 0;
  std::uint16_t time = 0;
  dos_now(&date, &time);
  const long existing = find_name(dir, parts.back());
  std::uint8_t attr = kAttrArchive;
  std::uint8_t case_flags = 0;
  std::uint32_t old_cluster = 0;
  std::vector<std::size_t> old_entries;  // of the file replaced, to free
  std::size_t index = 0;
  if (existing >= 0) {
    const auto at = static_cast<std::size_t>(existing);
    const std::uint8_t* e = entry_at(dir, at);
    if (e[kDirAttr] & (kAttrDirectory | kAttrReadOnly)) return kAccessDenied;
    if (v->read_only) return kWriteProtect;
    if (entry_in_use(v, entry_offset(v, dir, at))) return kSharingViolation;
    old_cluster = entry_cluster(e);
    attr = static_cast<std::uint8_t>(e[kDirAttr] | kAttrArchive);
    // The replaced file's long name goes with it; a short name keeps its
    // slot, a long one is written afresh.
    for (std::size_t k = at - long_entries_of(dir, at); k < at; ++k) {
      old_entries.push_back(k);
    }
    if (short_only) {
      index = at;
      case_flags = e[kDirCaseFlags];
    } else {
      old_entries.push_back(at);
    }
    // Free in this copy, so that the new entries may take those slots.
    for (std::size_t k : old_entries) entry_at(dir, k)[0] = kEntryFree;
  } else if (v->read_only) {
    return kWriteProtect;
  }
  const std::size_t longs = short_only ? 0 : long_entry_count(long_name);
  if (existing < 0 || !short_only) {
    std::size_t first = 0;
    rc = free_run(v, &dir, longs + 1, &first);
    if (rc != kOk) return rc;
    index = first + longs;
    if (!short_only && !make_alias(dir, long_name, name)) {
      return fail(v, kDiskFull, "every short alias of the name is taken");
    }
  }
  // A damaged chain of the replaced file changes nothing.
  std::vector<std::uint32_t> old_chain;
  if (old_cluster != 0) {
    rc = read_chain(v, old_cluster, 0, &old_chain);
    if (rc != kOk) return rc;
  }

  std::vector<std::uint8_t> entries((longs + 1) * kEntrySize, 0);
  if (!short_only) make_long_entries(long_name, name, entries.data());
  std::uint8_t* e = entries.data() + longs * kEntrySize;
  std::memcpy(e + kDirName, name, sizeof name);
  e[kDirAttr] = attr;
  e[kDirCaseFlags] = case_flags;
  put16(e + kDirCreateTime, time);
  put16(e + kDirCreateDate, date);
  put16(e + kDirAccessDate, date);
  put16(e + kDirWriteTime, time);
  put16(e + kDirWriteDate, date);
  // The replaced file's entries freed and the new ones, which point to no
  // cluster yet, go in one write where they lie in a row on the medium (in
  // the root always), so that no stop leaves half a long name; the old
  // file's clusters are freed in the FAT only after that, so that a stop in
  // between leaves clusters that no entry claims.
  const std::size_t first = index - longs;
  std::memcpy(entry_at(dir, first), entries.data(), entries.size());
  std::size_t low = first;
  std::size_t high = index;
  for (std::size_t k : old_entries) {
    low = std::min(low, k);
    high = std::max(high, k);
  }
  rc = write_entries(v, dir, low, high + 1 - low);
  if (rc == kOk) rc = free_chain(v, old_cluster);
  const int flushed = flush_fat(v);
  if (rc == kOk) rc = flushed;
  if (rc != kOk) return rc;

  File* f = new_file(v, entry_offset(v, dir, index), true);
  if (f == nullptr) return kNotEnoughMemory;
  *out = f;
  return kOk;
}

int read_here(File* f, void* buffer, std::uint32_t count, std::uint32_t* done) {
  if (f == nullptr || done == nullptr || (buffer == nullptr && count != 0)) {
    return kInvalidParameter;
  }
  *done = 0;
  if (f->position >= f->size) return kOk;
  const std::uint64_t n = std::min<std::uint64_t>(count, f->size - f->position);
  auto* out = static_cast<std::uint8_t*>(buffer);
  const Volume* v = f->volume;
  const int rc = for_each_run(
      f, f->position, n,
      [&](std::uint64_t offset, std::uint64_t to, std::size_t length) {
        return read_at(v, offset, out + to, length);
      });
  if (rc != kOk) return rc;
  f->position += n;
  *done = static_cast<std::uint32_t>(n);
  return kOk;
}

int write_file(File* f, const void* buffer, std::uint32_t count,
               std::uint32_t* done) {
  if (f == nullptr || done == nullptr || (buffer == nullptr && count != 0)) {
    return kInvalidParameter;
  }
  *done = 0;
  if (!f->writable) return kAccessDenied;
  if (count == 0) return kOk;
  if (f->position > f->size) {
    // Writing past the end: the gap reads as zeros, not as old clusters.
    const std::uint64_t target = f->position;
    f->position = f->size;
    const std::vector<std::uint8_t> zeros(
        static_cast<std::size_t>(
            std::min<std::uint64_t>(target - f->size, 1u << 16)),
        0);
    while (f->position < target) {
      const std::uint64_t n =
          std::min<std::uint64_t>(target - f->position, zeros.size());
      std::uint64_t wrote = 0;
      const int rc = write_here(f, zeros.data(), n, &wrote);
      if (rc != kOk) return rc;
      if (wrote < n) return kOk;  // full before the gap was closed
    }
  }
  std::uint64_t wrote = 0;
  const int rc =
      write_here(f, static_cast<const std::uint8_t*>(buffer), count, &wrote);
  *done = static_cast<std::uint32_t>(wrote);
  return rc;
}

int copy_here(File* f, int source_fd, std::uint32_t count,
              platform::CopyResult* result) {
  if (f == nullptr || result == nullptr) return kInvalidParameter;
  *result = platform::CopyResult{};
  // Only a file written straight on from its end, as a piece is, takes
  // this road; anything else goes through a buffer.
  if (!f->writable || f->position != f->size) return kNotSupported;
  if (count == 0) return kOk;
  Volume* v = f->volume;
  const std::uint64_t reach = reserve_clusters(f, count);
  const std::uint64_t length = reach > f->position ? reach - f->position : 0;

  std::uint64_t moved = 0;
  bool ended = false;
  bool refused = false;
  int read_error = 0;
  int write_error = 0;
  const int rc = for_each_run(
      f, f->position, length,
      [&](std::uint64_t offset, std::uint64_t, std::size_t n) {
        if (ended || refused || read_error != 0 || write_error != 0) {
          return kOk;
        }
        auto out = static_cast<off_t>(offset);
        // A run of clusters lies inside the volume, which is smaller than
        // 4 GiB.
        platform::CopyResult k;
        int error = 0;
        const bool kernel_refused =
            platform::kernel_copy(source_fd, v->fd, &out,
                                  static_cast<std::uint32_t>(n), v->copy_way,
                                  nullptr, 0, &k, &error) == kNotSupported;
        moved += k.moved;
        if (kernel_refused && moved == 0) {
          refused = true;
        } else if (k.read_code != 0) {
          read_error = fail_system(v, k.read_code, error);
        } else if (k.short_write) {
          // The clusters were there; the host file system under the image
          // could not take them.
          write_error = fail_system(v, kDiskFull, error);
        } else if (kernel_refused || k.write_code != 0) {
          write_error = kernel_refused ? kGeneralFailure : k.write_code;
          fail_system(v, write_error, error);
        } else {
          ended = k.source_ended;
        }
        return kOk;
      });
  f->position += moved;
  f->size =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(f->size, f->position));
  if (moved > 0) f->modified = true;
  trim_chain(f);  // clusters taken for bytes the source did not have
  if (rc != kOk) return rc;
  if (refused) return kNotSupported;
  result->moved = static_cast<std::uint32_t>(moved);
  result->source_ended = ended;
  result->read_code = read_error;
  result->write_code = write_error;
  if (read_error == 0 && write_error == 0 && !ended && moved < count) {
    result->short_write = true;  // the volume is full
  }
  return kOk;
}

}  // namespace

int open_read(Volume* v, const char* path, File** out, Failure* why) {
  return hand_on(v, open_file(v, path, out), "open", why);
}

int create_file(Volume* v, const char* path, File** out, Failure* why) {
  return hand_on(v, create_entry(v, path, out), "create", why);
}

int read(File* f, void* buffer, std::uint32_t count, std::uint32_t* done,
         Failure* why) {
  const int rc = read_here(f, buffer, count, done);
  return hand_on(f == nullptr ? nullptr : f->volume, rc, "read", why);
}

int write(File* f, const void* buffer, std::uint32_t count, std::uint32_t* done,
          Failure* why) {
  const int rc = write_file(f, buffer, count, done);
  const Volume* v = f == nullptr ? nullptr : f->volume;
  if (rc == kOk && *done < count) {
    // A full medium: no failure, but the caller is told why it stopped.
    fail(v, kDiskFull, "the medium is full");
    hand_on(v, kDiskFull, "write", why);
    return kOk;
  }
  return hand_on(v, rc, "write", why);
}

int copy_in(File* f, int source_fd, std::uint32_t count,
            platform::CopyResult* result, Failure* why) {
  const int rc = copy_here(f, source_fd, count, result);
  const Volume* v = f == nullptr ? nullptr : f->volume;
  // A failure of either side, or a full medium, is in `result`, with kOk:
  // `why` names the side's step.
  const bool in_result =
      rc == kOk && (result->read_code != 0 || result->write_code != 0 ||
                    result->short_write);
  if (in_result && result->short_write) {
    fail(v, kDiskFull, "the medium is full");
  }
  const int code = in_result ? kGeneralFailure : rc == kNotSupported ? kOk : rc;
  const bool source_failed = in_result && result->read_code != 0;
  hand_on(v, code, source_failed ? "read" : "write", why);
  return rc;
}

int seek_relative(File* f, std::int64_t distance, Failure* why) {
  if (f == nullptr) return hand_on(nullptr, kInvalidParameter, "seek", why);
  const auto from = static_cast<std::int64_t>(f->position);
  std::int64_t to = 0;
  if (__builtin_add_overflow(from, distance, &to) || to < 0) {
    return hand_on(nullptr, kInvalidParameter, "seek", why);
  }
  f->position = static_cast<std::uint64_t>(to);
  return kOk;
}

std::uint32_t size(const File* f) { return f == nullptr ? 0 : f->size; }

int close_detached(File* f) {
  Volume* v = f->volume;
  int rc = kOk;
  if (f->writable && f->modified) {
    // The entry claims the clusters and the size last: the data and the
    // chain that holds it are on the medium first, both FAT copies written
    // and synced, so that a run killed or a medium failing on the way
    // leaves at most clusters that no entry claims, never an entry that
    // claims what is not there.
    trim_chain(f);
    rc = flush_fat(v);
    if (rc == kOk) rc = sync_medium(v);
    std::uint8_t e[kEntrySize];
    if (rc == kOk) rc = read_at(v, f->entry_offset, e, sizeof e);
    if (rc == kOk) {
      std::uint16_t date = 0;
      std::uint16_t time = 0;
      dos_now(&date, &time);
      e[kDirAttr] |= kAttrArchive;
      put16(e + kDirCluster, f->chain.empty() ? 0 : f->chain.front());
      put16(e + kDirClusterHigh, 0);
      put32(e + kDirSize, f->size);
      put16(e + kDirAccessDate, date);
      put16(e + kDirWriteTime, time);
      put16(e + kDirWriteDate, date);
      rc = write_at(v, f->entry_offset, e, sizeof e);
    }
  }
  if (f->writable) {
    const int flushed = flush_fat(v);
    if (rc == kOk) rc = flushed;
  }
  delete f;
  return rc;
}

int close(File* f, Failure* why) {
  if (f == nullptr) return hand_on(nullptr, kInvalidHandle, "close", why);
  Volume* v = f->volume;
  auto& list = v->files;
  list.erase(std::remove(list.begin(), list.end(), f), list.end());
  return hand_on(v, close_detached(f), "close", why);
}

}  // namespace morvaxel::fat
