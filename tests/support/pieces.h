// The pieces a run leaves in a folder: which names are pieces, and their
// bytes joined in order.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/expected_text.h"
#include "support/files.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace morvaxel::test_support {

// A name that looks like a piece: anything ending in a point and three
// digits.
inline bool is_piece_name(const std::string& name) {
  std::size_t n = name.size();
  auto digit = [&](std::size_t at) {
    return std::isdigit(static_cast<unsigned char>(name[at])) != 0;
  };
  return n >= 4 && name[n - 4] == '.' && digit(n - 3) && digit(n - 2) &&
         digit(n - 1);
}

// Names in `folder` that look like pieces, sorted.
inline std::vector<std::string> piece_files(const std::string& folder) {
  std::vector<std::string> pieces;
  for (const std::string& name : list_folder(folder)) {
    if (is_piece_name(name)) pieces.push_back(name);
  }
  return pieces;
}

// The file names of `paths` ("C:\\SUB\\BIG.001" gives "BIG.001").
inline std::vector<std::string> file_names(
    const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const std::string& p : paths) {
    names.push_back(p.substr(p.find_last_of('\\') + 1));
  }
  return names;
}

// The pieces `names` in `folder`, read and joined in order.
inline std::string joined(const std::string& folder,
                          const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names) {
    auto content = read_file(folder + "/" + name);
    EXPECT_TRUE(content.has_value()) << "missing piece " << name;
    if (content) all += *content;
  }
  return all;
}

}  // namespace morvaxel::test_support
