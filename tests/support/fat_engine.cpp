/*
 * Moves test bytes into and out of FAT images by two routes, the mtools commands and the engine's
 * own calls, so that data written by one can be checked through the other. The mtools route passes
 * through a host file in the scratch folder, the engine route through an open fat::File in chunks.
 */
#include "support/fat_engine.h"

#include <unistd.h>

#include <algorithm>

namespace fat_test {

Bytes pattern_bytes(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < n; ++i) {
    // The unsigned arithmetic wraps by definition, so a seed gives the same bytes everywhere. The
    // byte comes from bits 16 to 23 because the low bits of such a generator repeat after short
    // cycles.
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

Bytes read_host_file(const std::string& path) {
  const std::string bytes = read_file(path).value_or("");
  return Bytes(bytes.begin(), bytes.end());
}

void write_host_file(const std::string& path, const Bytes& data) {
  write_file(path, std::string(data.begin(), data.end()));
}

ShellResult mtool(const std::string& tool, const std::string& image,
                  const std::string& args) {
  return run_shell(tool + mtools_image(image) + args + " 2>&1", "",
                   {{"LC_ALL", "C.UTF-8"}});
}

::testing::AssertionResult put_file(const ScratchDir& scratch,
                                    const std::string& image,
                                    const std::string& name,
                                    const Bytes& data) {
  const std::string host = scratch.file("put.bin");
  write_host_file(host, data);
  const ShellResult r =
      mtool("mcopy", image,
            "-o " + shell_quote(host) + " " + shell_quote("::" + name));
  if (r.status != 0) return ::testing::AssertionFailure() << r.out;
  return ::testing::AssertionSuccess();
}

Bytes tool_read(const ScratchDir& scratch, const std::string& image,
                const std::string& name) {
  const std::string host = scratch.file("got.bin");
  // Without this, a failed mcopy could leave the bytes of an earlier call to be returned as this
  // one's result.
  unlink(host.c_str());
  const ShellResult r =
      mtool("mcopy", image,
            "-n " + shell_quote("::" + name) + " " + shell_quote(host));
  EXPECT_EQ(r.status, 0) << "mcopy " << name << ": " << r.out;
  return read_host_file(host);
}

int engine_write(fat::Volume* v, const char* path, const Bytes& data,
                 std::size_t chunk) {
  fat::File* f = nullptr;
  int rc = fat::create_file(v, path, &f);
  if (rc != 0) return rc;
  // The chunk must not be 0, or the loop would never advance. With 4096, 10000 bytes go out as
  // 4096, 4096 and 1808; empty data just creates the file.
  for (std::size_t at = 0; at < data.size() && rc == 0; at += chunk) {
    const auto n =
        static_cast<std::uint32_t>(std::min(chunk, data.size() - at));
    std::uint32_t done = 0;
    rc = fat::write(f, data.data() + at, n, &done);
    // A short write reported as success becomes -1.
    if (rc == 0 && done != n) rc = -1;
  }
  // Closing happens after a failed write too, and the earlier error wins over the result of the
  // close.
  const int closed = fat::close(f);
  return rc != 0 ? rc : closed;
}

int engine_read(fat::Volume* v, const char* path, Bytes* out,
                std::size_t chunk) {
  out->clear();
  fat::File* f = nullptr;
  int rc = fat::open_read(v, path, &f);
  if (rc != 0) return rc;
  Bytes buffer(chunk);
  while (true) {
    std::uint32_t done = 0;
    rc = fat::read(f, buffer.data(), static_cast<std::uint32_t>(chunk), &done);
    // A read of 0 bytes marks the end; after an error, out keeps the chunks read so far.
    if (rc != 0 || done == 0) break;
    out->insert(out->end(), buffer.begin(), buffer.begin() + done);
  }
  const int closed = fat::close(f);
  return rc != 0 ? rc : closed;
}

std::uint32_t free_units(fat::Volume* v) {
  morvaxel::FsAllocation a{};
  EXPECT_EQ(fat::allocation(v, &a), 0);
  return a.units_available;
}

}  // namespace fat_test
