// Taking paths apart: the separators and the file-name part.
#pragma once

#include <string_view>

namespace morvaxel {

// Both separators count when the file-name part of a path is taken: a name
// typed on Linux ("data/big.dat") is cut after its last "/", and no part of
// a source's folder can reach into the piece path.
constexpr std::string_view kPathSeparators = "\\/";

// The part of `path` after its last separator; the whole path without one.
// A drive prefix without a separator ("B:REPORT.TXT") stays in it.
inline std::string_view base_name(std::string_view path) {
  std::size_t cut = path.find_last_of(kPathSeparators);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// True when the two names are the same but for the case of ASCII letters,
// as names on a diskette are compared.
inline bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace morvaxel
