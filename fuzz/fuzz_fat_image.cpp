// Fuzz target: a damaged FAT12/FAT16 diskette image in drive A:.
//
// The input is written to a scratch image that MORVAXEL_DRIVE_A names.  An
// input of even length is extended with zeros to the size its boot sector
// claims (at most kMaxImageBytes), so that small inputs can stand for whole
// volumes, FAT16 ones included; an input of odd length is written as it
// stands, so that truncated images are tried too.  Each image then goes
// through what a run does to a diskette, by the platform operations:
// mount and capacity query, a walk that reads every file back, the erase of
// the whole tree, setting and removing the label, pieces created, written,
// closed and read back (written from a buffer, copied from a host file by
// the kernel, and one under a long name), and the unmount.  Damage must give
// error codes; beyond that the target checks what must hold on any image:
//   * a file that opens reads exactly its size;
//   * an erase that reports success leaves nothing in the root but
//     directories whose names begin with a point (which it passes over);
//   * a piece that was written and closed reads back byte for byte.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/erase.h"
#include "platform/platform.h"

namespace {

namespace platform = morvaxel::platform;

constexpr std::uint64_t kMaxImageBytes = 4u << 20;
constexpr std::uint32_t kChunk = 32768;
constexpr int kMaxDepth = 8;
constexpr int kWalkEntries = 4096;
constexpr std::uint16_t kAllEntries = 0x37;

constexpr std::uint32_t kMaxPiece = 70000;

std::string g_folder;  // holds the image and the host file of piece bytes
std::string g_image;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

std::uint64_t claimed_bytes(const std::uint8_t* data, std::size_t size) {
  if (size < 0x24) return 0;
  std::uint32_t bps = data[0x0B] | (data[0x0C] << 8);
  std::uint32_t sectors = data[0x13] | (data[0x14] << 8);
  if (sectors == 0) {
    sectors = static_cast<std::uint32_t>(data[0x20]) | (data[0x21] << 8) |
              (data[0x22] << 16) |
              (static_cast<std::uint32_t>(data[0x23]) << 24);
  }
  return static_cast<std::uint64_t>(bps) * sectors;
}

bool write_image(const std::uint8_t* data, std::size_t size) {
  int fd =
      open(g_image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
  std::uint64_t claimed = claimed_bytes(data, size);
  if (ok && size % 2 == 0 && claimed > size && claimed <= kMaxImageBytes) {
    ok = ftruncate(fd, static_cast<off_t>(claimed)) == 0;
  }
  close(fd);
  return ok;
}

// Reads the whole open file; the count of bytes delivered.
std::uint64_t read_all(morvaxel::FileHandle handle, std::vector<char>& buffer,
                       int* code) {
  std::uint64_t total = 0;
  for (;;) {
    std::uint32_t done = 0;
    *code = platform::read_file(handle, buffer.data(), kChunk, &done);
    if (*code != morvaxel::kOk || done == 0) return total;
    total += done;
  }
}

// Opens `path` and reads it to its end, if it opens.
void read_file_back(const std::string& path, std::vector<char>& buffer) {
  morvaxel::FileHandle handle = -1;
  if (platform::open_read(path.c_str(), &handle) != morvaxel::kOk) return;
  std::uint64_t size = 0;
  check(platform::file_size(handle, &size) == morvaxel::kOk, "file size");
  int read_code = 0;
  std::uint64_t got = read_all(handle, buffer, &read_code);
  check(read_code == morvaxel::kOk && got == size,
        "a file that opens reads exactly its size");
  platform::close_file(handle);
}

// Opens and reads every file below `directory` ("A:\" style).  Folders of
// a damaged image may name each other, so the walk stops after `budget`
// entries in all.
void walk(const std::string& directory, int depth, int& budget,
          std::vector<char>& buffer) {
  morvaxel::SearchHandle search = -1;
  morvaxel::FindEntry entry{};
  int code = platform::find_first((directory + "*.*").c_str(), kAllEntries,
                                  &search, &entry);
  for (; code == morvaxel::kOk && --budget > 0;
       code = platform::find_next(search, &entry)) {
    std::string path = directory + entry.name;
    if ((entry.attributes & morvaxel::kAttrDirectory) != 0) {
      if (entry.name[0] != '.' && depth < kMaxDepth) {
        walk(path + "\\", depth + 1, budget, buffer);
      }
      continue;
    }
    read_file_back(path, buffer);
  }
  if (search >= 0) platform::find_close(search);
}

void check_erased_root() {
  morvaxel::SearchHandle search = -1;
  morvaxel::FindEntry entry{};
  int code = platform::find_first("A:\\*.*", kAllEntries, &search, &entry);
  for (; code == morvaxel::kOk; code = platform::find_next(search, &entry)) {
    check((entry.attributes & morvaxel::kAttrDirectory) != 0 &&
              entry.name[0] == '.',
          "an erase that succeeded leaves the root empty");
  }
  if (search >= 0) platform::find_close(search);
}

// The bytes of every piece: a host file on S: holds them too, for the copy
// that the kernel makes.
char piece_byte(std::uint32_t i) {
  return static_cast<char>((i * 131u + 7u) >> 3);
}

// Writes a piece of `length` bytes, from the buffer or by copying from the
// host file, closes it and reads it back.
void piece_round_trip(const char* path, std::uint32_t length, bool by_copy,
                      std::vector<char>& buffer) {
  std::vector<char> bytes(length);
  for (std::uint32_t i = 0; i < length; ++i) bytes[i] = piece_byte(i);
  morvaxel::FileHandle handle = -1;
  if (platform::create_file(path, &handle) != morvaxel::kOk) return;
  std::uint32_t written = 0;
  int code = morvaxel::kOk;
  morvaxel::FileHandle source = -1;
  if (by_copy && platform::open_read("S:\\SOURCE.BIN", &source) == 0) {
    while (code == morvaxel::kOk && written < length) {
      morvaxel::platform::CopyResult copy;
      code = platform::copy_between(source, handle,
                                    std::min(kChunk, length - written),
                                    buffer.data(), kChunk, &copy);
      if (code == morvaxel::kOk) {
        check(copy.read_code == 0, "the host source reads");
        written += copy.moved;
        if (copy.write_code != 0) code = copy.write_code;
        if (copy.moved == 0 || copy.short_write) break;
      }
    }
    platform::close_file(source);
    if (code == morvaxel::kNotSupported) {
      platform::close_file(handle);
      return;
    }
  } else {
    code = platform::write_file(handle, bytes.data(), length, &written);
  }
  int closed = platform::close_file(handle);
  if (code != morvaxel::kOk || closed != morvaxel::kOk) return;
  check(written <= length, "no more written than asked");

  if (platform::open_read(path, &handle) != morvaxel::kOk) {
    check(false, "a piece just closed opens again");
  }
  int read_code = 0;
  std::uint64_t got = 0;
  std::vector<char> back;
  for (;;) {
    std::uint32_t done = 0;
    read_code = platform::read_file(handle, buffer.data(), kChunk, &done);
    if (read_code != morvaxel::kOk || done == 0) break;
    back.insert(back.end(), buffer.data(), buffer.data() + done);
    got += done;
  }
  check(read_code == morvaxel::kOk && got == written &&
            (written == 0 ||
             std::memcmp(back.data(), bytes.data(), written) == 0),
        "a piece reads back as written");
  // Back by half and read again, as a line-end cut does.
  if (written > 1) {
    std::int64_t half = written / 2;
    check(platform::seek_relative(handle, -half) == morvaxel::kOk, "seek");
    std::uint32_t done = 0;
    check(platform::read_file(handle, buffer.data(), kChunk, &done) ==
                  morvaxel::kOk &&
              done == std::min<std::uint32_t>(static_cast<std::uint32_t>(half),
                                              kChunk) &&
              std::memcmp(buffer.data(), bytes.data() + written - half, done) ==
                  0,
          "the bytes after a seek back read again");
  }
  platform::close_file(handle);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
      "/morvaxel-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 0;
  g_folder = pattern;
  g_image = g_folder + "/a.img";
  std::string source(kMaxPiece, '\0');
  for (std::uint32_t i = 0; i < kMaxPiece; ++i) source[i] = piece_byte(i);
  int fd = open((g_folder + "/source.bin").c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, source.data(), source.size()) < 0) std::abort();
    close(fd);
  }
  // Read by the platform layer at its first call, which comes after this.
  setenv("MORVAXEL_DRIVE_A", g_image.c_str(), 1);
  setenv("MORVAXEL_DRIVE_S", g_folder.c_str(), 1);
  std::atexit([] {
    unlink(g_image.c_str());
    unlink((g_folder + "/source.bin").c_str());
    rmdir(g_folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (!write_image(data, size)) return 0;
  std::vector<char> buffer(kChunk);
  platform::diskette_changed(1);  // a new diskette: mounted afresh

  morvaxel::FsAllocation before{};
  if (platform::query_fs_allocation(1, &before) == morvaxel::kOk) {
    int budget = kWalkEntries;
    walk("A:\\", 0, budget, buffer);
    // Found by long names, as the seed fat12-360k-long-names has them.
    read_file_back("A:\\LONG FOLDER NAME\\ANOTHER LONG FILE.BIN", buffer);
    if (morvaxel::erase_tree("A:\\") == morvaxel::kEraseDone) {
      check_erased_root();
    }
    platform::set_volume_label(1, "PIECE_001", 9);
    std::uint32_t length = static_cast<std::uint32_t>(size % kMaxPiece);
    piece_round_trip("A:\\PIECE.001", length, false, buffer);
    piece_round_trip("A:\\PIECE.002", kMaxPiece - length, true, buffer);
    // A name that is no 8.3 name: long-name entries and an alias, next to
    // whatever long names the image holds.
    piece_round_trip("A:\\A PIECE WITH A LONG NAME.003", length / 2, false,
                     buffer);
    platform::set_volume_label(1, "", 0);
  }
  platform::diskette_changed(1);  // unmounts
  return 0;
}
