/*
 * Builds seeded test data, moves whole files between disk and strings, and asks the system about
 * sizes, names, times and locks. Strings carry the raw bytes throughout: the writers end in
 * write_file, which reports a failure both to the test and in its result, while the readers start
 * from read_file, which gives nothing on failure and leaves the report to its caller. No state is
 * kept between calls.
 */
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace morvaxel::test_support {

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::string out(size, '\0');
  std::size_t i = 0;
  while (i < size) {
    // Each draw gives eight bytes, lowest first. Shifting them out, instead of copying the word's
    // memory, keeps the result independent of the machine's byte order. A size of 10 takes one
    // whole word and the two low bytes of the next.
    std::uint64_t word = engine();
    for (int b = 0; b < 8 && i < size; ++b, ++i) {
      out[i] = static_cast<char>(word & 0xFF);
      word >>= 8;
    }
  }
  return out;
}

std::string random_text(std::size_t size, std::uint64_t seed,
                        std::size_t mean_line_length) {
  std::mt19937_64 engine(seed);
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    // One draw settles both questions: its remainder decides whether a line end comes here, its
    // higher bits which kind or which character. CR LF has two of the four cases, so it comes
    // twice as often as either lone form.
    std::uint64_t r = engine();
    if (mean_line_length != 0 && r % mean_line_length == 0) {
      switch ((r >> 32) % 4) {
        case 0:
        case 1:
          out += "\r\n";
          break;
        case 2:
          out += '\n';
          break;
        default:
          out += '\r';
          break;
      }
    } else {
      out += static_cast<char>(' ' + (r >> 40) % 95);
    }
  }
  // A CR LF pair can overshoot by one byte: with size 10 and 9 bytes held, it makes 11, and the
  // cut leaves a lone CR at the end.
  out.resize(size);
  return out;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so an error that shows only then, such as a full disk, is still
  // caught by the check below.
  file.close();
  if (!file) {
    ADD_FAILURE() << "cannot write " << path;
    return false;
  }
  return true;
}

std::string write_random_file(const std::string& path, std::size_t size,
                              std::uint64_t seed) {
  std::string bytes = random_bytes(size, seed);
  write_file(path, bytes);
  return bytes;
}

std::string Sources::joined() const {
  std::string all;
  for (const std::string& bytes : data) all += bytes;
  return all;
}

Sources write_sources(const std::string& folder,
                      const std::vector<std::string>& names,
                      const std::vector<std::string>& contents) {
  Sources sources;
  // The loop stops at the shorter list; unequal lengths are reported after it, when the matching
  // pairs are already written.
  for (std::size_t i = 0; i < names.size() && i < contents.size(); ++i) {
    write_file(folder + "/" + names[i], contents[i]);
    sources.args.push_back(names[i]);
    sources.data.push_back(contents[i]);
    sources.total += contents[i].size();
  }
  EXPECT_EQ(names.size(), contents.size()) << "a name for every source";
  return sources;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  // For an empty file this sets the fail state of the string stream, not of the file, so the
  // result is an empty string and not nothing.
  content << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return content.str();
}

bool patch_file(const std::string& path, std::size_t offset,
                const std::string& bytes) {
  std::optional<std::string> content = read_file(path);
  if (!content || content->size() < offset + bytes.size()) return false;
  content->replace(offset, bytes.size(), bytes);
  return write_file(path, *content);
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a dangling link counts as existing here, while
  // file_size gives nothing for it.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> read_lines(const std::string& path) {
  const std::string all = read_file(path).value_or("");
  std::vector<std::string> lines;
  // A line feed ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b". A CR
  // before the line feed stays in the line.
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

bool wait_for_exclusive_lock(const std::string& path, int seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    // Looked up afresh in each round, because the file may appear, or be replaced under another
    // inode, during the wait.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
      // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF": the file is its
      // device, in hexadecimal, and inode.
      char file[64];
      // The spaces at both ends make the match cover the whole field, so that inode 1234 is not
      // found in 12345.
      std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(st.st_dev),
                    minor(st.st_dev),
                    static_cast<unsigned long long>(st.st_ino));
      for (const std::string& line : read_lines("/proc/locks")) {
        if (line.find("FLOCK") != std::string::npos &&
            line.find("WRITE") != std::string::npos &&
            line.find(file) != std::string::npos) {
          return true;
        }
      }
    }
    usleep(10000);
  }
  return false;
}

std::vector<std::string> list_folder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool set_old_mtime(const std::string& path) {
  struct timespec times[2];
  times[0].tv_sec = 981158400;  // 2001-02-03 00:00:00 UTC
  times[0].tv_nsec = 0;
  // utimensat takes both times, so the access time is set to the same old value.
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::optional<std::int64_t> mtime_ns(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  // The cast comes before the multiplication, so that the product is formed in 64 bits.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
         st.st_mtim.tv_nsec;
}

}  // namespace morvaxel::test_support
