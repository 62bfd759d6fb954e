/*
 * Finds a diskette format by size or name in one table, kDisketteFormats, and derives the list of
 * names and the sector bounds from that same table, so they follow its rows.
 */
#include "platform/fat/diskette_formats.h"

#include <strings.h>

#include <algorithm>
#include <iterator>

namespace morvaxel::fat {

// Only an exact size matches; nothing is rounded to a near format, so callers must handle nullptr.
const DisketteFormat* format_of_size(unsigned kib) {
  for (const DisketteFormat& f : kDisketteFormats) {
    if (f.kib == kib) return &f;
  }
  return nullptr;
}

const DisketteFormat* format_named(const std::string& name) {
  for (const DisketteFormat& f : kDisketteFormats) {
    if (strcasecmp(name.c_str(), f.name) == 0) return &f;
  }
  return nullptr;
}

std::string format_names() {
  std::string names;
  const auto count = std::size(kDisketteFormats);
  for (std::size_t i = 0; i < count; ++i) {
    // With three names A, B and C, i = 1 adds ", " and i = 2 adds " or ", giving "A, B or C".
    if (i > 0) names += i + 1 == count ? " or " : ", ";
    names += kDisketteFormats[i].name;
  }
  return names;
}

std::uint32_t fewest_format_sectors() {
  // The result is dereferenced at once, so the table must keep at least one row.
  return std::min_element(std::begin(kDisketteFormats),
                          std::end(kDisketteFormats),
                          [](const DisketteFormat& a, const DisketteFormat& b) {
                            return a.total_sectors < b.total_sectors;
                          })
      ->total_sectors;
}

std::uint32_t most_format_sectors() {
  return std::max_element(std::begin(kDisketteFormats),
                          std::end(kDisketteFormats),
                          [](const DisketteFormat& a, const DisketteFormat& b) {
                            return a.total_sectors < b.total_sectors;
                          })
      ->total_sectors;
}

}  // namespace morvaxel::fat
