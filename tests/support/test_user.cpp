#include "support/test_user.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace morvaxel::test_support {
namespace {

constexpr int kNameInUse = 9;  // useradd's status for a taken name

RunResult run_tool(const std::string& program,
                   const std::vector<std::string>& args) {
  RunRequest request;
  request.program = program;
  request.args = args;
  request.timeout_seconds = 30;
  return run_program(request);
}

// Accounts of `prefix` whose process is gone.
void remove_stale_accounts(const std::string& prefix) {
  std::vector<std::string> stale;
  setpwent();
  while (struct passwd* entry = getpwent()) {
    std::string account = entry->pw_name;
    if (account.rfind(prefix, 0) != 0) continue;
    const std::string digits = account.substr(prefix.size());
    if (digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    pid_t owner = static_cast<pid_t>(std::stol(digits));
    if (owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) {
      stale.push_back(account);
    }
  }
  endpwent();
  for (const std::string& account : stale) run_tool("userdel", {account});
}

}  // namespace

TestUser::TestUser(const std::string& prefix) : prefix_(prefix) {
  remove_stale_accounts(prefix_);
  name = prefix_ + std::to_string(::getpid());
  // useradd waits for no lock: when another tool holds /etc/passwd, try
  // again.  An account of this name is left from a killed run whose process
  // had this number: it goes first.
  for (int attempt = 0; attempt < 50 && !made; ++attempt) {
    RunResult r =
        run_tool("useradd", {"--no-create-home", "--home-dir", "/nonexistent",
                             "--shell", "/bin/sh", "--no-user-group", name});
    made = r.exit_status == 0;
    if (r.exit_status == kNameInUse) run_tool("userdel", {name});
    if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!made) return;
  if (struct passwd* entry = getpwnam(name.c_str())) {
    uid = entry->pw_uid;
    gid = entry->pw_gid;
  }
}

TestUser::~TestUser() {
  if (!made) return;
  bool removed = false;
  for (int attempt = 0; attempt < 50 && !removed; ++attempt) {
    removed = run_tool("userdel", {name}).exit_status == 0;
    if (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(removed) << "account " << name << " is left behind";
}

}  // namespace morvaxel::test_support
