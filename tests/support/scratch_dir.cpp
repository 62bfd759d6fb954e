/*
 * Gives a test a uniquely named folder for the lifetime of a ScratchDir object. The constructor
 * builds the name from the running test and stores the resolved location in path, from which the
 * other methods derive theirs. An empty path marks a failed creation, and the destructor then
 * removes nothing.
 */
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace morvaxel::test_support {
namespace {

// The current test's name, reduced to characters safe in a file name.
std::string test_label() {
  const ::testing::TestInfo* info =
      ::testing::UnitTest::GetInstance()->current_test_info();
  std::string label = info != nullptr ? std::string(info->test_suite_name()) +
                                            "." + info->name()
                                      : "outside-test";
  for (char& c : label) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    // A slash, as in parameterized tests, would split the folder name: "Sizes/Split.Works/0"
    // becomes "Sizes_Split.Works_0".
    if (!safe) c = '_';
  }
  if (label.size() > 80) label.resize(80);
  return label;
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  std::string pattern = base + "/morvaxel-" + test_label() + "-XXXXXX";
  // mkdtemp overwrites the X characters in place, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a scratch folder from " << pattern;
    return;
  }
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(pattern, error);
  path = error ? pattern : real.string();
}

ScratchDir::~ScratchDir() {
  if (path.empty()) return;
  const char* keep = std::getenv("MORVAXEL_KEEP_SCRATCH");
  if (keep != nullptr && keep[0] != '\0' && keep[0] != '0') {
    std::cerr << "scratch folder kept: " << path << "\n";
    return;
  }
  // The error_code overloads are used because an exception leaving a destructor would end the
  // program.
  std::error_code error;
  // Folders made read-only by a test would stop the removal; open them
  // up first.
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator();
       it.increment(error)) {
    // is_directory follows links, so links are excluded to avoid changing a folder outside. Access
    // is added before increment descends into the folder.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      std::filesystem::permissions(it->path(),
                                   std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, error);
    }
  }
  std::filesystem::remove_all(path, error);
}

std::string ScratchDir::file(const std::string& name) const {
  return path + "/" + name;
}

std::string ScratchDir::make_dir(const std::string& name) const {
  std::string dir = file(name);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  // An existing folder is no error.
  if (error) ADD_FAILURE() << "cannot make " << dir << ": " << error.message();
  return dir;
}

}  // namespace morvaxel::test_support
