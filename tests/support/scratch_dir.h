// A temporary folder for one test, made empty when the test begins and
// removed with everything in it when the test ends.
//
//   TEST(Split, Something) {
//     ScratchDir scratch;                       //
//     /tmp/morvaxel-Split.Something-XXXXXX write_file(scratch.file("BIG.DAT"),
//     data);
//     ...
//   }
//
// Set MORVAXEL_KEEP_SCRATCH=1 in the test's environment to keep the folders
// for a look after a failure; their paths are then printed.
#pragma once

#include <string>

namespace morvaxel::test_support {

struct ScratchDir {
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // `name` inside the folder ("a/b" for a nested path).
  std::string file(const std::string& name) const;
  // Makes the folder `name` (and its parents) inside the folder; returns its
  // path.
  std::string make_dir(const std::string& name) const;

  // Absolute path without symbolic links; empty when the folder could not
  // be made (the constructor then also reports a test failure).
  std::string path;
};

}  // namespace morvaxel::test_support
