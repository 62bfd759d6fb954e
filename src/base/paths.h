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

}  // namespace morvaxel
