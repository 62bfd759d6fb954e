// Long (VFAT) names: a chain of long-name entries in front of the short
// entry, each holding 13 UTF-16 characters, numbered 1, 2, ... from the
// short entry backwards, the last one flagged 0x40, every one carrying the
// checksum of the short name it belongs to.  The short entry holds a unique
// 8.3 alias for readers that know no long names.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>

#include "platform/fat/fat_internal.h"

namespace morvaxel::fat {
namespace {

constexpr std::size_t kCharsPerEntry = 13;
constexpr std::uint8_t kLastLongEntry = 0x40;
// Where the 13 characters of a long-name entry lie.
constexpr std::size_t kCharOffsets[kCharsPerEntry] = {
    1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

char16_t fold(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool is_forbidden(char32_t c) {
  return c < 0x20 || std::strchr("\"*/:<>?\\|", static_cast<int>(c)) != nullptr;
}

// Decodes UTF-8 strictly: no overlong forms, no surrogates, nothing above
// U+10FFFF.  False for anything else.
bool decode_utf8(const std::string& text, std::u32string* out) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t c = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    out->push_back(c);
    i += extra + 1;
  }
  return true;
}

// The characters of the chain that ends just before `index`, when it is
// whole and belongs to the short entry there; false otherwise.
bool chain_before(const Directory& dir, std::size_t index,
                  std::u16string* name) {
  return long_name_at(dir.bytes, index, name);
}

bool same_long_name(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Whether entry `e` is a file, directory or label (a short entry).
bool is_live_short_entry(const std::uint8_t* e) {
  return e[0] != kEntryFree && (e[kDirAttr] & 0x3F) != kAttrLongName;
}

using ShortName = std::array<std::uint8_t, 11>;

ShortName folded(const std::uint8_t* name) {
  ShortName out;
  for (std::size_t i = 0; i < 11; ++i) {
    const std::uint8_t c = name[i];
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 32) : c;
  }
  return out;
}

// The characters of the alias taken from one stretch of the long name:
// blanks and points dropped, what a short name cannot hold made "_".
std::string alias_part(const std::u16string& name, std::size_t from,
                       std::size_t to, std::size_t width) {
  std::string out;
  for (std::size_t i = from; i < to && out.size() < width; ++i) {
    const char16_t c = fold(name[i]);
    if (c == u' ' || c == u'.') continue;
    const bool plain =
        c < 0x80 && is_short_name_char(static_cast<unsigned char>(c));
    out += plain ? static_cast<char>(c) : '_';
  }
  return out;
}

}  // namespace

bool long_name_at(const std::vector<std::uint8_t>& bytes, std::size_t index,
                  std::u16string* name) {
  if (index == 0) return false;
  const std::uint8_t* short_entry = bytes.data() + index * kEntrySize;
  const std::uint8_t sum = short_name_checksum(short_entry);
  std::u16string chars;
  for (std::size_t seq = 1; seq <= kMaxLongNameEntries && seq <= index; ++seq) {
    const std::uint8_t* e = bytes.data() + (index - seq) * kEntrySize;
    if (e[kDirAttr] != kAttrLongName || e[0] == kEntryFree ||
        (e[0] & 0x1F) != seq || e[13] != sum) {
      return false;
    }
    for (std::size_t offset : kCharOffsets) {
      chars.push_back(static_cast<char16_t>(get16(e + offset)));
    }
    if ((e[0] & kLastLongEntry) != 0) {
      const std::size_t end = chars.find(u'\0');
      if (end != std::u16string::npos) chars.resize(end);
      if (chars.empty()) return false;
      *name = std::move(chars);
      return true;
    }
  }
  return false;
}

bool long_name_text(const std::u16string& name, std::string* text) {
  text->clear();
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() &&
        name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;  // half a pair
    }
    if (c < 0x80) {
      text->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      text->push_back(static_cast<char>(0xC0 | (c >> 6)));
      text->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      text->push_back(static_cast<char>(0xE0 | (c >> 12)));
      text->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      text->push_back(static_cast<char>(0xF0 | (c >> 18)));
      text->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      text->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      text->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  // Only a name that a path can give again: what another system wrote
  // (a control character, a trailing point) is named by its alias.
  std::u16string again;
  return make_long_name(*text, &again) && again == name;
}

bool make_long_mask(const std::string& pattern, std::u16string* out) {
  out->clear();
  std::u32string chars;
  if (pattern.empty() || !decode_utf8(pattern, &chars)) return false;
  for (char32_t c : chars) {
    if (c != U'*' && c != U'?' && is_forbidden(c)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(fold(static_cast<char16_t>(c)));
    }
  }
  return true;
}

namespace {

// '*' takes any run of characters, '?' any one; letters match in either
// ASCII case.  `mask` is folded already.
bool glob_matches(std::u16string_view mask, const std::u16string& name) {
  std::size_t m = 0;
  std::size_t n = 0;
  std::size_t star = std::u16string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == u'*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() &&
               (mask[m] == u'?' || mask[m] == fold(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::u16string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}

}  // namespace

bool long_mask_matches(const std::u16string& mask, const std::u16string& name) {
  if (glob_matches(mask, name)) return true;
  // "NAME.*" takes NAME itself too, as the short mask does.
  const std::u16string_view m(mask);
  return m.size() >= 2 && m.substr(m.size() - 2) == u".*" &&
         name.find(u'.') == std::u16string::npos &&
         glob_matches(m.substr(0, m.size() - 2), name);
}

bool make_long_name(const std::string& text, std::u16string* out) {
  out->clear();
  std::u32string chars;
  if (text.empty() || !decode_utf8(text, &chars)) return false;
  // A name that ends in a blank or a point would not read back as written.
  if (chars.back() == U' ' || chars.back() == U'.') return false;
  for (char32_t c : chars) {
    if (is_forbidden(c)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
  return out->size() <= kMaxLongName;
}

namespace {

// Whether `text` is the entry's short name as a search shows it
// (display_name), ASCII letters in either case.  Names that no 8.3 text
// can spell in a path (a first byte 0x05 shown as 0xE5, bytes above 0x7F
// as code pages store them, a blank inside) are found this way, so that
// every entry a search returns can be deleted by the name it gave.
bool shown_as(const std::uint8_t* entry, const std::string& text) {
  const std::string shown = display_name(entry);
  if (shown.size() != text.size()) return false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(shown[i]);
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

long find_name(const Directory& dir, const std::string& text) {
  std::uint8_t short_name[11];
  const bool by_short = make_short_name(text, short_name);
  std::u16string long_name;
  const bool by_long = make_long_name(text, &long_name);
  for (std::size_t i = 0; i < entry_count(dir); ++i) {
    const std::uint8_t* e = dir.bytes.data() + i * kEntrySize;
    if (e[0] == kEntryEnd) break;
    if (!is_live_short_entry(e) || (e[kDirAttr] & kAttrVolumeLabel) != 0) {
      continue;
    }
    if (by_short && same_name(e, short_name)) return static_cast<long>(i);
    if (!by_short && shown_as(e, text)) return static_cast<long>(i);
    std::u16string stored;
    if (by_long && i > 0 && chain_before(dir, i, &stored) &&
        same_long_name(stored, long_name)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

std::size_t long_entries_of(const Directory& dir, std::size_t index) {
  std::u16string name;
  if (!chain_before(dir, index, &name)) return 0;
  return (name.size() + kCharsPerEntry - 1) / kCharsPerEntry;
}

std::size_t long_entry_count(const std::u16string& name) {
  return (name.size() + kCharsPerEntry - 1) / kCharsPerEntry;
}

bool make_alias(const Directory& dir, const std::u16string& name,
                std::uint8_t out[11]) {
  // Leading blanks and points do not count; the extension is what follows
  // the last point after them.
  std::size_t start = 0;
  while (start < name.size() && (name[start] == u' ' || name[start] == u'.')) {
    ++start;
  }
  std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos || dot < start) dot = name.size();
  std::string base = alias_part(name, start, dot, 8);
  const std::string ext = alias_part(name, dot, name.size(), 3);
  // (Appended, not assigned: GCC 12 at -O3 sees a false overlap in the
  // assignment of a literal here, -Wrestrict.)
  if (base.empty()) base.push_back('_');

  // Every name in the directory that an alias must not repeat: the short
  // names, labels included, and long names that are themselves 8.3 names.
  std::set<ShortName> taken;
  for (std::size_t i = 0; i < entry_count(dir); ++i) {
    const std::uint8_t* e = dir.bytes.data() + i * kEntrySize;
    if (e[0] == kEntryEnd) break;
    if (!is_live_short_entry(e)) continue;
    taken.insert(folded(e));
    std::u16string stored;
    if (i > 0 && chain_before(dir, i, &stored)) {
      std::string ascii;
      for (char16_t c : stored) {
        ascii += c < 0x80 ? static_cast<char>(c) : '\x01';
      }
      std::uint8_t as_short[11];
      if (make_short_name(ascii, as_short)) taken.insert(folded(as_short));
    }
  }
  for (unsigned n = 1; n <= 999999; ++n) {
    std::string tail = std::to_string(n);
    tail.insert(tail.begin(), '~');  // not "~" + ...: the same false overlap
    ShortName candidate;
    candidate.fill(' ');
    const std::size_t keep = std::min(base.size(), 8 - tail.size());
    std::memcpy(candidate.data(), base.data(), keep);
    std::memcpy(candidate.data() + keep, tail.data(), tail.size());
    std::memcpy(candidate.data() + 8, ext.data(), ext.size());
    if (taken.count(candidate) == 0) {
      std::memcpy(out, candidate.data(), 11);
      return true;
    }
  }
  return false;
}

void make_long_entries(const std::u16string& name, const std::uint8_t alias[11],
                       std::uint8_t* out) {
  const std::size_t count = long_entry_count(name);
  const std::uint8_t sum = short_name_checksum(alias);
  for (std::size_t seq = 1; seq <= count; ++seq) {
    // On disk the highest number comes first, entry 1 just before the alias.
    std::uint8_t* e = out + (count - seq) * kEntrySize;
    std::memset(e, 0, kEntrySize);
    e[0] = static_cast<std::uint8_t>(seq | (seq == count ? kLastLongEntry : 0));
    e[kDirAttr] = kAttrLongName;
    e[13] = sum;
    for (std::size_t k = 0; k < kCharsPerEntry; ++k) {
      const std::size_t at = (seq - 1) * kCharsPerEntry + k;
      const std::uint32_t c = at < name.size()    ? name[at]
                              : at == name.size() ? 0x0000
                                                  : 0xFFFF;
      put16(e + kCharOffsets[k], c);
    }
  }
}

}  // namespace morvaxel::fat
