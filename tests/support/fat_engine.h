// Helpers for the FAT engine tests: scratch folders, test data, and the
// dosfstools / mtools programs that judge what the engine wrote.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fat/fat_volume.h"

namespace fat_test {

namespace fat = morvaxel::fat;
using Bytes = std::vector<std::uint8_t>;

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct CommandResult {
  int status = -1;     // exit status, -1 when the command did not exit normally
  std::string output;  // standard output and standard error together
};

inline CommandResult run(const std::string& command) {
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  CommandResult r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    r.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A folder under /tmp removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/morvaxel-fat-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~ScratchDir() {
    if (!path_.empty()) run("rm -rf " + quote(path_));
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& root() const { return path_; }

 private:
  std::string path_;
};

// Reproducible test data that differs from one offset to the next.
inline Bytes pattern_bytes(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

inline Bytes read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

inline void write_host_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()),
            static_cast<std::streamsize>(data.size()));
}

// Creates an image with mkfs.fat; `options` e.g. "-F 16", `kib` its size.
inline ::testing::AssertionResult make_image(const std::string& path,
                                             const std::string& options,
                                             unsigned kib) {
  const CommandResult r = run("mkfs.fat " + options + " -C " + quote(path) +
                              " " + std::to_string(kib));
  if (r.status != 0) return ::testing::AssertionFailure() << r.output;
  return ::testing::AssertionSuccess();
}

// Runs an mtools command on `image`: `tool` is e.g. "mcopy", `args` follows
// "-i IMAGE".
inline CommandResult mtool(const std::string& tool, const std::string& image,
                           const std::string& args) {
  return run(tool + " -i " + quote(image) + " " + args);
}

// Copies host bytes onto the image as `name` (path below ::/).
inline ::testing::AssertionResult put_file(const ScratchDir& scratch,
                                           const std::string& image,
                                           const std::string& name,
                                           const Bytes& data) {
  const std::string host = scratch.path("put.bin");
  write_host_file(host, data);
  const CommandResult r =
      mtool("mcopy", image, "-o " + quote(host) + " " + quote("::" + name));
  if (r.status != 0) return ::testing::AssertionFailure() << r.output;
  return ::testing::AssertionSuccess();
}

// What mtools reads back for `name`; empty with a failure when it cannot.
inline Bytes tool_read(const ScratchDir& scratch, const std::string& image,
                       const std::string& name) {
  const std::string host = scratch.path("got.bin");
  unlink(host.c_str());
  const CommandResult r =
      mtool("mcopy", image, "-n " + quote("::" + name) + " " + quote(host));
  EXPECT_EQ(r.status, 0) << "mcopy " << name << ": " << r.output;
  return read_host_file(host);
}

// fsck.fat -n finds nothing to repair.
inline ::testing::AssertionResult fsck_clean(const std::string& image) {
  const CommandResult r = run("fsck.fat -n " + quote(image));
  if (r.status != 0 ||
      r.output.find("Leaving filesystem unchanged") != std::string::npos) {
    return ::testing::AssertionFailure() << "fsck.fat: " << r.output;
  }
  return ::testing::AssertionSuccess();
}

// Writes `data` as `path` through the engine in chunks of `chunk` bytes.
inline int engine_write(fat::Volume* v, const char* path, const Bytes& data,
                        std::size_t chunk = 4096) {
  fat::File* f = nullptr;
  int rc = fat::create_file(v, path, &f);
  if (rc != 0) return rc;
  for (std::size_t at = 0; at < data.size() && rc == 0; at += chunk) {
    const auto n =
        static_cast<std::uint32_t>(std::min(chunk, data.size() - at));
    std::uint32_t done = 0;
    rc = fat::write(f, data.data() + at, n, &done);
    if (rc == 0 && done != n) rc = -1;
  }
  const int closed = fat::close(f);
  return rc != 0 ? rc : closed;
}

// Reads the whole of `path` through the engine in chunks of `chunk` bytes.
inline int engine_read(fat::Volume* v, const char* path, Bytes* out,
                       std::size_t chunk = 4096) {
  out->clear();
  fat::File* f = nullptr;
  int rc = fat::open_read(v, path, &f);
  if (rc != 0) return rc;
  Bytes buffer(chunk);
  while (true) {
    std::uint32_t done = 0;
    rc = fat::read(f, buffer.data(), static_cast<std::uint32_t>(chunk), &done);
    if (rc != 0 || done == 0) break;
    out->insert(out->end(), buffer.begin(), buffer.begin() + done);
  }
  const int closed = fat::close(f);
  return rc != 0 ? rc : closed;
}

// A test on a blank 1.44 MB image made by mkfs.fat, which the test mounts
// and unmounts through the engine; a volume still mounted at the end is
// unmounted.
class BlankFloppy : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = scratch_.path("a.img");
    ASSERT_TRUE(make_image(image_, "", 1440));
  }
  void TearDown() override {
    if (v_ != nullptr) fat::unmount(v_);
  }
  void mount() { ASSERT_EQ(fat::mount(image_.c_str(), &v_), 0); }
  void unmount() {
    ASSERT_EQ(fat::unmount(v_), 0);
    v_ = nullptr;
  }

  // Names a search returns, sorted; kNoMoreFiles gives none.
  std::vector<std::string> names(const char* pattern, std::uint16_t attrs,
                                 int* rc = nullptr) {
    std::vector<std::string> out;
    fat::Search* s = nullptr;
    morvaxel::FindEntry e{};
    int code = fat::find_first(v_, pattern, attrs, &s, &e);
    if (rc != nullptr) *rc = code;
    while (code == morvaxel::kOk) {
      out.push_back(e.name);
      code = fat::find_next(s, &e);
    }
    fat::find_close(s);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Long-name entries in the root directory not marked free.
  int live_long_name_entries() {
    const Bytes img = read_host_file(image_);
    int count = 0;
    for (std::size_t i = 0; i < 224; ++i) {
      const std::uint8_t* e = img.data() + 19 * 512 + i * 32;
      if (e[0] != 0 && e[0] != 0xE5 && e[11] == 0x0F) ++count;
    }
    return count;
  }

  ScratchDir scratch_;
  std::string image_;
  fat::Volume* v_ = nullptr;
};

inline std::uint32_t free_units(fat::Volume* v) {
  morvaxel::FsAllocation a{};
  EXPECT_EQ(fat::allocation(v, &a), 0);
  return a.units_available;
}

}  // namespace fat_test
