// The file allocation table, held in memory from mount to unmount.
#include <algorithm>
#include <string>

#include "platform/fat/fat_internal.h"

namespace morvaxel::fat {

std::uint32_t fat_get(const Volume* v, std::uint32_t cluster) {
  const std::uint8_t* f = v->fat.data();
  if (v->geo.fat16) return get16(f + cluster * 2);
  const std::size_t at = cluster + cluster / 2;
  const std::uint32_t pair = get16(f + at);
  return (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
}

void fat_set(Volume* v, std::uint32_t cluster, std::uint32_t value) {
  std::uint8_t* f = v->fat.data();
  if (v->geo.fat16) {
    put16(f + cluster * 2, value);
  } else {
    const std::size_t at = cluster + cluster / 2;
    std::uint32_t pair = get16(f + at);
    if (cluster & 1) {
      pair = (pair & 0x000F) | ((value & 0x0FFF) << 4);
    } else {
      pair = (pair & 0xF000) | (value & 0x0FFF);
    }
    put16(f + at, pair);
  }
  v->fat_dirty = true;
}

bool is_end_of_chain(const Volume* v, std::uint32_t value) {
  return value >= (v->geo.fat16 ? 0xFFF8u : 0xFF8u);
}

void count_free_clusters(Volume* v) {
  const std::uint32_t bad_mark = v->geo.fat16 ? 0xFFF7 : 0xFF7;
  std::uint32_t free = 0;
  std::uint32_t bad = 0;
  for (std::uint32_t c = 2; c <= max_cluster(v); ++c) {
    const std::uint32_t value = fat_get(v, c);
    if (value == 0) ++free;
    if (value == bad_mark) ++bad;
  }
  v->free_clusters = free;
  v->bad_clusters = bad;
  v->lowest_free = 2;
}

void release_cluster(Volume* v, std::uint32_t cluster) {
  fat_set(v, cluster, 0);
  ++v->free_clusters;
  if (cluster < v->lowest_free) v->lowest_free = cluster;
}

namespace {

// Why the chain at `first` is refused: it `loops` (comes back to a cluster
// it passed), or the link after `from` (0: the chain's start) leads to
// `to`, which is no data cluster.
int chain_damaged(const Volume* v, std::uint32_t first, std::uint32_t from,
                  std::uint32_t to, bool loops) {
  if (loops) {
    // The cluster the chain comes back to, found again with a mark for
    // each cluster: only a damaged chain pays for the marks.
    std::vector<bool> seen(max_cluster(v) + 1, false);
    std::uint32_t c = first;
    while (!seen[c]) {
      seen[c] = true;
      c = fat_get(v, c);
    }
    return fail(v, kDamagedMedia,
                "cluster chain loops at cluster " + std::to_string(c));
  }
  if (from == 0) {
    return fail(v, kDamagedMedia,
                "a file or folder starts at cluster " + std::to_string(to) +
                    ", which is no data cluster");
  }
  const std::uint32_t bad_mark = v->geo.fat16 ? 0xFFF7 : 0xFF7;
  const std::string what = to == 0          ? "a free cluster"
                           : to == bad_mark ? "a bad cluster"
                                            : "cluster " + std::to_string(to) +
                                                  ", which is no data cluster";
  return fail(v, kDamagedMedia,
              "cluster chain leads from cluster " + std::to_string(from) +
                  " to " + what);
}

}  // namespace

int read_chain(const Volume* v, std::uint32_t first, std::size_t limit,
               std::vector<std::uint32_t>* out) {
  // Every step takes a cluster; more steps than clusters means a loop.
  const std::uint32_t last = max_cluster(v);
  std::uint32_t c = first;
  std::uint32_t previous = 0;
  std::size_t steps = 0;
  while (true) {
    if (c < 2 || c > last) return chain_damaged(v, first, previous, c, false);
    if (++steps > v->geo.cluster_count) {
      return chain_damaged(v, first, 0, 0, true);
    }
    out->push_back(c);
    if (limit != 0 && steps == limit) return kOk;
    const std::uint32_t next = fat_get(v, c);
    if (is_end_of_chain(v, next)) return kOk;
    previous = c;
    c = next;
  }
}

int free_chain(Volume* v, std::uint32_t first) {
  if (first == 0) return kOk;
  std::vector<std::uint32_t> chain;
  int rc = read_chain(v, first, 0, &chain);
  if (rc != kOk) return rc;
  for (std::uint32_t c : chain) release_cluster(v, c);
  return kOk;
}

namespace {

// The first free cluster in [from, to], or 0.
std::uint32_t first_free(const Volume* v, std::uint32_t from,
                         std::uint32_t to) {
  for (std::uint32_t c = from; c <= to; ++c) {
    if (fat_get(v, c) == 0) return c;
  }
  return 0;
}

}  // namespace

bool allocate_cluster(Volume* v, std::uint32_t previous, std::uint32_t* out) {
  if (v->free_clusters == 0) return false;
  const std::uint32_t last = max_cluster(v);
  // Upward from the chain's last cluster, so that a file written on an
  // empty medium lies in one run and one written after others goes on
  // where they end; from the start only when nothing is free above it.
  // Clusters a file gives back (a copy that took room for more bytes than
  // its source held) lie right after its new end, so the file takes them
  // again as it goes on: taking room ahead never moves the allocation.
  std::uint32_t c = 0;
  if (previous >= 2 && previous < last) c = first_free(v, previous + 1, last);
  if (c == 0) {
    c = first_free(v, std::max<std::uint32_t>(v->lowest_free, 2), last);
    if (c != 0) v->lowest_free = c + 1;
  }
  if (c == 0) {
    // The count said there was room but the table disagrees: trust the
    // table.
    v->free_clusters = 0;
    return false;
  }
  fat_set(v, c, v->geo.fat16 ? 0xFFFF : 0xFFF);
  if (previous != 0) fat_set(v, previous, c);
  --v->free_clusters;
  if (c == v->lowest_free) v->lowest_free = c + 1;
  *out = c;
  return true;
}

int flush_fat(Volume* v) {
  if (!v->fat_dirty) return kOk;
  for (std::uint32_t copy = 0; copy < v->geo.fat_count; ++copy) {
    int rc = write_at(v, v->geo.fat_offset + copy * v->geo.fat_bytes,
                      v->fat.data(), v->fat.size());
    if (rc != kOk) return rc;
  }
  v->fat_dirty = false;
  return kOk;
}

}  // namespace morvaxel::fat

namespace morvaxel::fat {
namespace {

// Marks the clusters of the chain at `first` in `claimed`.  kDamagedMedia
// for a chain that is damaged or shares a cluster with one marked before.
int claim_chain(const Volume* v, std::uint32_t first,
                std::vector<bool>* claimed) {
  std::vector<std::uint32_t> chain;
  int rc = read_chain(v, first, 0, &chain);
  if (rc != kOk) return rc;
  for (std::uint32_t c : chain) {
    if ((*claimed)[c]) {
      return fail(
          v, kDamagedMedia,
          "cluster " + std::to_string(c) + " belongs to two files or folders");
    }
    (*claimed)[c] = true;
  }
  return kOk;
}

// Marks in `claimed` every cluster that a file or folder of the tree
// claims, walking the folders from the root.
int claim_tree(const Volume* v, std::vector<bool>* claimed) {
  std::vector<std::uint32_t> folders = {0};  // to read; 0 is the root
  while (!folders.empty()) {
    Directory dir;
    int rc = load_directory(v, folders.back(), &dir);
    folders.pop_back();
    if (rc != kOk) return rc;
    for (std::size_t i = 0; i < entry_count(dir); ++i) {
      const std::uint8_t* e = entry_at(dir, i);
      if (e[0] == kEntryEnd) break;
      const std::uint8_t attr = e[kDirAttr];
      // A short name never begins with a point but for "." and "..",
      // which claim their folder and its parent.
      if (e[0] == kEntryFree || e[0] == '.' || (attr & 0x3F) == kAttrLongName ||
          (attr & kAttrVolumeLabel) != 0) {
        continue;
      }
      const std::uint32_t first = entry_cluster(e);
      if (first == 0) continue;
      rc = claim_chain(v, first, claimed);
      if (rc != kOk) return rc;
      if ((attr & kAttrDirectory) != 0) folders.push_back(first);
    }
  }
  return kOk;
}

// Whether a FAT copy on the medium differs from the one in memory.
int copies_differ(const Volume* v, bool* differ) {
  *differ = false;
  std::vector<std::uint8_t> copy(v->fat.size());
  for (std::uint32_t n = 1; n < v->geo.fat_count && !*differ; ++n) {
    int rc = read_at(v, v->geo.fat_offset + n * v->geo.fat_bytes, copy.data(),
                     copy.size());
    if (rc != kOk) return rc;
    *differ = copy != v->fat;
  }
  return kOk;
}

int settle(Volume* v) {
  if (v->read_only) return kWriteProtect;
  std::vector<bool> claimed(max_cluster(v) + 1, false);
  int rc = claim_tree(v, &claimed);
  if (rc != kOk) return rc;
  // A file being written holds clusters its entry does not claim yet.
  for (const File* f : v->files) {
    for (std::uint32_t c : f->chain) claimed[c] = true;
  }
  // Clusters marked bad and the reserved values stay as they are.
  const std::uint32_t reserved = v->geo.fat16 ? 0xFFF0 : 0xFF0;
  const std::uint32_t bad_mark = v->geo.fat16 ? 0xFFF7 : 0xFF7;
  for (std::uint32_t c = 2; c <= max_cluster(v); ++c) {
    const std::uint32_t value = fat_get(v, c);
    if (value == 0 || claimed[c] || (value >= reserved && value <= bad_mark)) {
      continue;
    }
    release_cluster(v, c);
  }
  // A stop between the copies leaves them different: all are written.
  bool differ = false;
  rc = copies_differ(v, &differ);
  if (rc != kOk) return rc;
  if (differ) v->fat_dirty = true;
  return flush_fat(v);
}

}  // namespace

int settle_allocation(Volume* v, Failure* why) {
  if (v == nullptr) {
    return hand_on(nullptr, kInvalidParameter, "free lost clusters", why);
  }
  return hand_on(v, settle(v), "free lost clusters", why);
}

}  // namespace morvaxel::fat
