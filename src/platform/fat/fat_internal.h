// Shared records and helpers of the FAT storage engine.  Nothing outside
// src/platform/fat/ includes this file; the public face is fat_volume.h.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fat/fat_volume.h"
#include "platform/kernel/kernel_copy.h"

namespace morvaxel::fat {

// ---- little-endian fields --------------------------------------------------

inline std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// ---- layout ----------------------------------------------------------------

constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kEntryFree = 0xE5;  // first name byte of a freed entry
constexpr std::uint8_t kEntryEnd = 0x00;   // first name byte past the last one
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::size_t kMaxLongName = 255;        // UTF-16 units
constexpr std::size_t kMaxLongNameEntries = 20;  // 255 characters at 13 each
// A directory never holds more entries than this; a chain that says
// otherwise is damaged.
constexpr std::size_t kMaxDirectoryBytes = 65536 * kEntrySize;

// Offsets inside a 32-byte directory entry.
enum : std::size_t {
  kDirName = 0,
  kDirAttr = 11,
  kDirCaseFlags = 12,
  kDirCreateTenths = 13,
  kDirCreateTime = 14,
  kDirCreateDate = 16,
  kDirAccessDate = 18,
  kDirClusterHigh = 20,
  kDirWriteTime = 22,
  kDirWriteDate = 24,
  kDirCluster = 26,
  kDirSize = 28,
};

// Where everything lies, as the boot sector describes it.
struct Geometry {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t root_entries = 0;
  std::uint32_t total_sectors = 0;
  std::uint32_t sectors_per_fat = 0;
  std::uint8_t media = 0;
  bool fat16 = false;
  bool extended_boot = false;       // 0x29 at 0x26: label field at 0x2B
  std::uint32_t cluster_count = 0;  // data clusters, numbered 2..count+1
  std::uint64_t fat_offset = 0;     // byte offset of FAT copy 1
  std::uint64_t fat_bytes = 0;      // bytes of one FAT copy on disk
  std::uint64_t root_offset = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t cluster_bytes = 0;
  std::uint64_t volume_bytes = 0;
};

struct Volume {
  int fd = -1;
  bool read_only = false;
  // Non-zero: `fd` bypasses the system's cache (O_DIRECT) and is read in
  // whole, aligned blocks of this many bytes.
  std::uint32_t direct_block = 0;
  // How a piece's bytes are copied into the image (kernel/kernel_copy.h).
  platform::CopyWay copy_way = platform::CopyWay::kKernel;
  Geometry geo;
  std::vector<std::uint8_t> fat;  // entries 0..cluster_count+1 of copy 1
  bool fat_dirty = false;
  std::uint32_t free_clusters = 0;
  std::uint32_t bad_clusters = 0;  // marked bad in the FAT: never used
  // Every cluster below this one is in use (a hint: those at and above it
  // may be free or not).
  std::uint32_t lowest_free = 2;
  std::vector<File*> files;       // open files, closed by unmount
  std::vector<Search*> searches;  // open searches, detached by unmount
  // Why the operation under way fails, as the check that found it noted
  // (see fail); handed on and cleared when the operation returns.
  mutable Failure cause;
};

struct File {
  Volume* volume = nullptr;
  std::uint64_t entry_offset = 0;  // image offset of the directory entry
  bool writable = false;
  bool modified = false;
  std::uint32_t size = 0;
  std::uint64_t position = 0;
  std::vector<std::uint32_t> chain;  // clusters holding the data, in order
};

struct Search {
  Volume* volume = nullptr;            // null once the volume is gone
  std::vector<std::uint8_t> entries;   // directory contents at find_first
  std::vector<std::uint64_t> offsets;  // image offset of each entry
  std::size_t next = 0;
  std::uint8_t mask[11] = {};
  bool by_mask = false;      // the pattern can match a short name
  std::u16string long_mask;  // empty when it can match no long name
  std::uint16_t attributes = 0;
};

// ---- why an operation fails (fat_failure.cpp) ------------------------------

// The check that finds what is wrong notes why on the volume, and the
// public operation hands the cause on in its `why` (hand_on).  The first
// cause noted during an operation is the one kept: what fails after it is
// its consequence.

// Notes `reason` as the cause and gives `code` back.
int fail(const Volume* v, int code, std::string reason);

// Notes the errno value `error` of a failed system call as the cause and
// gives `code` back.
int fail_system(const Volume* v, int code, int error);

// For a public operation on `v` (nullptr: none yet) that ends with `code`:
// when it failed, fills `*why` (if given) with the step `step` and the cause
// noted, or only the step when none was.  The cause is cleared in any case.
// Gives `code` back.
int hand_on(const Volume* v, int code, const char* step, Failure* why);

// ---- boot sector (fat_boot.cpp) ---------------------------------------------

// The first part of the reason why a boot sector is refused.
constexpr const char* kNoFileSystem = "no sound FAT12/FAT16 file system: ";

// Checks the boot sector of an image of `image_bytes` bytes and fills
// `geo`.  kDamagedMedia for anything that does not describe a FAT12/FAT16
// volume lying wholly inside the image, with `*reason` saying what.
int parse_boot_sector(const std::uint8_t* sector, std::uint64_t image_bytes,
                      Geometry* geo, std::string* reason);

// ---- FAT table (fat_table.cpp) ----------------------------------------------

inline std::uint32_t max_cluster(const Volume* v) {
  return v->geo.cluster_count + 1;
}
std::uint32_t fat_get(const Volume* v, std::uint32_t cluster);
void fat_set(Volume* v, std::uint32_t cluster, std::uint32_t value);
bool is_end_of_chain(const Volume* v, std::uint32_t value);
// Recounts the free and the bad clusters after the FAT was loaded.
void count_free_clusters(Volume* v);
// Appends the chain starting at `first` to `out`, stopping after `limit`
// clusters (0: the whole chain).  kDamagedMedia when a link leaves the
// volume, hits a free or bad cluster, or the chain loops.
int read_chain(const Volume* v, std::uint32_t first, std::size_t limit,
               std::vector<std::uint32_t>* out);
// Marks every cluster of the chain at `first` free.  The chain is checked
// first, so a damaged chain changes nothing.
int free_chain(Volume* v, std::uint32_t first);
// Marks `cluster` free and counts it so.
void release_cluster(Volume* v, std::uint32_t cluster);
// Takes the first free cluster after `previous` (none above it, or
// `previous` 0 for a new chain: the first free one of the volume), marks it
// end of chain and links it behind `previous`.  False when the volume is
// full.
bool allocate_cluster(Volume* v, std::uint32_t previous, std::uint32_t* out);
// Writes FAT copy 1 to every copy on disk when it changed.
int flush_fat(Volume* v);

inline std::uint64_t cluster_offset(const Volume* v, std::uint32_t cluster) {
  return v->geo.data_offset +
         static_cast<std::uint64_t>(cluster - 2) * v->geo.cluster_bytes;
}

// ---- raw I/O (fat_io.cpp) -----------------------------------------------

// Whole-buffer pread/pwrite inside the volume.  A short read, an I/O error
// or a range outside the volume gives an error code.
int read_at(const Volume* v, std::uint64_t offset, void* buffer,
            std::size_t length);
int write_at(Volume* v, std::uint64_t offset, const void* buffer,
             std::size_t length);

// Makes the system put what was written so far onto the medium itself
// (fdatasync), so that a failure to write it back shows now, before an
// entry that points to it is written.
int sync_medium(Volume* v);

// The code for an errno of a failed read.
int code_for_read_error(int err);

// ---- mounting (fat_mount.cpp) ---------------------------------------------

// Whether the open `fd` is the file or device `looked_at` describes (the
// look that chose how to open it): one put at its name meanwhile is not.  A
// file opened without waiting (O_NONBLOCK, so that a FIFO put there has no
// writer for long) waits as usual again once it passes.
bool is_file_looked_at(int fd, const struct stat& looked_at);

// The end of a mount once the host file or device is open: the boot
// sector is checked and the FAT loaded, through `direct_block` reads when
// that is set.  On failure `fd` is closed and `*cause` says why.
int finish_mount(int fd, bool read_only, std::uint32_t direct_block,
                 std::uint64_t image_bytes, Volume** out, Failure* cause);

// ---- reading back from the medium (fat_read_back.cpp) ----------------------

// read_at for a volume whose `direct_block` is set: whole aligned blocks
// through an aligned buffer.
int read_direct(const Volume* v, std::uint64_t offset, void* buffer,
                std::size_t length);

// ---- names and times (fat_names.cpp) ----------------------------------------

// True for the characters a short name may hold (after upper-casing).
bool is_short_name_char(unsigned char c);
// Turns "name.ext" into the blank-padded 11-byte form, upper-cased.  False
// when it is not a valid short name.
bool make_short_name(const std::string& text, std::uint8_t out[11]);
// Turns a DOS wildcard pattern into an 11-byte mask where '?' matches any
// byte.  False when no short name can match it.
bool make_mask(const std::string& pattern, std::uint8_t out[11]);
bool mask_matches(const std::uint8_t mask[11], const std::uint8_t* name);
// True when two 11-byte names are equal without regard to ASCII case.
bool same_name(const std::uint8_t* a, const std::uint8_t* b);
// "NAME.EXT" from the 11 bytes of an entry.
std::string display_name(const std::uint8_t* name);
// Checksum of an 11-byte short name as long-name entries carry it.
std::uint8_t short_name_checksum(const std::uint8_t* name);
// The current local time in directory-entry form.
void dos_now(std::uint16_t* date, std::uint16_t* time);

// ---- long names (fat_long_names.cpp)
// ------------------------------------------

struct Directory;

// The UTF-16 form that long-name entries hold of a UTF-8 name.  False when
// the name cannot be stored: empty, not UTF-8, longer than 255 units, with
// a control character or one of " * / : < > ? \ |, or ending in a blank or
// a point.
bool make_long_name(const std::string& text, std::u16string* out);
// How many long-name entries hold `name`.
std::size_t long_entry_count(const std::u16string& name);
// A short alias for `name` made the usual way (basis name, "~N" tail) that
// no name in `dir` has yet.  False when every tail is taken.
bool make_alias(const Directory& dir, const std::u16string& name,
                std::uint8_t out[11]);
// The long-name entries for `name` belonging to `alias`, in the order they
// stand on disk before it: long_entry_count(name) entries of 32 bytes.
void make_long_entries(const std::u16string& name, const std::uint8_t alias[11],
                       std::uint8_t* out);
// Index of the live file or directory entry whose short name or long name
// is `text` (without regard to ASCII case), or -1.  Volume labels and
// long-name entries never match.
long find_name(const Directory& dir, const std::string& text);
// How many long-name entries before the short entry at `index` hold its
// long name (0 when it has none that is whole).
std::size_t long_entries_of(const Directory& dir, std::size_t index);
// The long name of the short entry at `index` of a directory's `bytes`:
// false when no whole chain of long-name entries that belongs to it stands
// before it.
bool long_name_at(const std::vector<std::uint8_t>& bytes, std::size_t index,
                  std::u16string* name);
// The UTF-8 text of a long name, false when it is not one a path can name
// again (half a surrogate pair, a character no long name may hold, a
// trailing blank or point, more than 255 units).
bool long_name_text(const std::u16string& name, std::string* text);
// A search pattern for long names: its characters, ASCII letters
// upper-cased, '*' and '?' kept.  False when no long name can match it.
bool make_long_mask(const std::string& pattern, std::u16string* out);
// Whether `name` matches `mask` ('*' any run of characters, '?' any one,
// letters in either ASCII case); a mask that ends in ".*" takes a name
// without a point as "NAME.*" does for short names.
bool long_mask_matches(const std::u16string& mask, const std::u16string& name);

// ---- directories (fat_dir.cpp) ----------------------------------------------

// The entries of one directory, read whole.  `first_cluster` 0 is the root.
struct Directory {
  std::uint32_t first_cluster = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> clusters;  // empty for the root
};

int load_directory(const Volume* v, std::uint32_t first_cluster,
                   Directory* dir);
std::uint64_t entry_offset(const Volume* v, const Directory& dir,
                           std::size_t index);
// Writes the entries [first, first + count) of `dir` from memory onto the
// medium, in one write for each stretch that lies in a row there (the whole
// of it in the root).
int write_entries(Volume* v, const Directory& dir, std::size_t first,
                  std::size_t count);
inline std::size_t entry_count(const Directory& dir) {
  return dir.bytes.size() / kEntrySize;
}
inline std::uint8_t* entry_at(Directory& dir, std::size_t index) {
  return dir.bytes.data() + index * kEntrySize;
}

// Splits `path` into its components ("." and ".." are refused with
// kPathNotFound) and loads the directory that holds the last one: all
// components but the last must be directories, else kPathNotFound.  With no
// component at all, `parts` is empty and `dir` is the root.
int open_parent(const Volume* v, const char* path,
                std::vector<std::string>* parts, Directory* dir);

// Where a path leads: the directory holding its last component and the
// entry there.
struct Target {
  Directory dir;      // directory holding the entry
  long index = -1;    // entry index in `dir`, -1 when missing
  bool root = false;  // the path named the root itself
};

// Resolves `path` to its entry, by short or long names.  kPathNotFound
// when a directory on the way is missing; a missing last component leaves
// index -1.
int locate(const Volume* v, const char* path, Target* t);

// Index of the first of `count` free slots in a row, growing a
// subdirectory by as many clusters as that needs.  kDiskFull when there is
// no room; nothing is changed then.
int free_run(Volume* v, Directory* dir, std::size_t count, std::size_t* index);
inline int free_slot(Volume* v, Directory* dir, std::size_t* index) {
  return free_run(v, dir, 1, index);
}

// Start cluster recorded in an entry.
inline std::uint32_t entry_cluster(const std::uint8_t* e) {
  return get16(e + kDirCluster);
}

// True when an open file uses the entry at `offset`.
bool entry_in_use(const Volume* v, std::uint64_t offset);

// Closes a file without taking it off the volume's list.
int close_detached(File* file);

}  // namespace morvaxel::fat
