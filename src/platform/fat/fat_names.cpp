// Short (8.3) names, wildcard masks and directory-entry time stamps.
#include <cstring>
#include <ctime>

#include "platform/fat/fat_internal.h"

namespace morvaxel::fat {
namespace {

// Only ASCII letters change, whatever the locale; bytes above 0x7F come back as they are.
unsigned char upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Fills `out` (blank-padded) from one part of a name; false when too long or
// holding a character a short name cannot hold.
bool fill_part(const std::string& part, std::size_t width, std::uint8_t* out) {
  if (part.size() > width) return false;
  std::memset(out, ' ', width);
  for (std::size_t i = 0; i < part.size(); ++i) {
    const unsigned char c = upper(static_cast<unsigned char>(part[i]));
    // The test needs the upper-cased byte, since is_short_name_char refuses lower-case letters.
    if (!is_short_name_char(c)) return false;
    out[i] = c;
  }
  return true;
}

// Mask for one part: '*' turns the rest of the part into '?'.
bool fill_mask_part(const std::string& part, std::size_t width,
                    std::uint8_t* out) {
  std::memset(out, ' ', width);
  for (std::size_t i = 0; i < part.size(); ++i) {
    const unsigned char c = upper(static_cast<unsigned char>(part[i]));
    if (c == '*') {
      // `i` is at most `width` here, because any other character at `width` has already returned
      // false below. In "ABCDEFGH*" the '*' stands at 8 and the fill length is 0, so a full part
      // followed by '*' is still accepted.
      std::memset(out + i, '?', width - i);
      return true;
    }
    if (i >= width) return false;
    if (c != '?' && !is_short_name_char(c)) return false;
    out[i] = c;
  }
  return true;
}

}  // namespace

bool is_short_name_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's closing zero byte, so 0 has to be ruled out separately.
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

bool make_short_name(const std::string& text, std::uint8_t out[11]) {
  const std::size_t dot = text.find('.');
  const std::string base = text.substr(0, dot);
  // A name that starts with a point, such as ".TXT", has an empty base and is refused. When false
  // is returned, `out` may already be partly filled.
  if (base.empty() || !fill_part(base, 8, out)) return false;
  if (dot == std::string::npos) {
    std::memset(out + 8, ' ', 3);
    return true;
  }
  const std::string ext = text.substr(dot + 1);
  // Refuses "NAME." and "A.B.C": a point must be followed by one extension without a further
  // point.
  if (ext.empty() || ext.find('.') != std::string::npos) return false;
  return fill_part(ext, 3, out + 8);
}

bool make_mask(const std::string& pattern, std::uint8_t out[11]) {
  if (pattern.empty()) return false;
  const std::size_t dot = pattern.find('.');
  const std::string base = pattern.substr(0, dot);
  if (!fill_mask_part(base, 8, out)) return false;
  if (dot == std::string::npos) {
    // "*" and "NAME*" cover every extension; "NAME" only the bare name.
    const bool open_end = base.find('*') != std::string::npos;
    std::memset(out + 8, open_end ? '?' : ' ', 3);
    return true;
  }
  // Unlike make_short_name, a pattern may end in its point: "NAME." leaves `ext` empty, which
  // gives three blanks and so matches only names without an extension.
  const std::string ext = pattern.substr(dot + 1);
  if (ext.find('.') != std::string::npos) return false;
  return fill_mask_part(ext, 3, out + 8);
}

// Only the entry's bytes are upper-cased here; the mask must already be in upper case, as
// make_mask leaves it.
bool mask_matches(const std::uint8_t mask[11], const std::uint8_t* name) {
  for (std::size_t i = 0; i < 11; ++i) {
    if (mask[i] == '?') continue;
    unsigned char c = name[i];
    if (i == 0 && c == 0x05) c = 0xE5;
    if (upper(c) != mask[i]) return false;
  }
  return true;
}

bool same_name(const std::uint8_t* a, const std::uint8_t* b) {
  for (std::size_t i = 0; i < 11; ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

std::string display_name(const std::uint8_t* name) {
  // Only the padding at the end of each part is cut. Blanks inside a part stay, and a part of
  // nothing but blanks shrinks to length 0.
  std::size_t base_len = 8;
  while (base_len > 0 && name[base_len - 1] == ' ') --base_len;
  std::size_t ext_len = 3;
  while (ext_len > 0 && name[8 + ext_len - 1] == ' ') --ext_len;
  std::string out(reinterpret_cast<const char*>(name), base_len);
  // A first byte of 0xE5 is stored as 0x05, since 0xE5 itself would mark the entry as free.
  if (!out.empty() && static_cast<unsigned char>(out[0]) == 0x05) {
    out[0] = static_cast<char>(0xE5);
  }
  if (ext_len > 0) {
    out += '.';
    out.append(reinterpret_cast<const char*>(name + 8), ext_len);
  }
  return out;
}

std::uint8_t short_name_checksum(const std::uint8_t* name) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    // Rotates the sum right by one bit, then adds the next byte modulo 256. For a name starting
    // "AB", the sum is 0x41 after 'A'; rotated it is 0xA0, and adding 0x42 gives 0xE2.
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  }
  return sum;
}

void dos_now(std::uint16_t* date, std::uint16_t* time) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  if (localtime_r(&now, &t) == nullptr || t.tm_year < 80) {
    *date = (1 << 5) | 1;  // 1980-01-01, the earliest a FAT date can say
    *time = 0;
    return;
  }
  // The year field has 7 bits counted from 1980, so years after 2107 are held at 127. 2024-03-15
  // has tm_year 124, hence year 44, and packs to 0x586F; 13:45:31 packs to 0x6DAF, with the
  // seconds halved to 15.
  const int year = t.tm_year > 207 ? 127 : t.tm_year - 80;
  *date = static_cast<std::uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) |
                                     t.tm_mday);
  *time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) |
                                     (t.tm_sec / 2));
}

}  // namespace morvaxel::fat
