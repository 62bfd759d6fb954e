// An ordinary user account made for one test process and removed after it,
// for tests that check what a user without root sees.  Making it needs
// root; `made` says whether it was made.
#pragma once

#include <sys/types.h>

#include <string>

namespace morvaxel::test_support {

struct TestUser {
  // The account is named `prefix` and the test process's number, so that
  // runs side by side never meet; accounts of the prefix whose process is
  // gone (a killed run) are removed first.
  explicit TestUser(const std::string& prefix);
  ~TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  bool made = false;

 private:
  std::string prefix_;
};

}  // namespace morvaxel::test_support
