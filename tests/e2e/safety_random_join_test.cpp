// End-to-end, randomized: joins of hard-disk sets, with and without their
// checksum list, arranged at random with hostile turns among them: a piece
// or the list that is a link (to a file off the medium, to one of the run's
// own descriptors, /proc/self/fd/N, or to a true copy of itself), a gap (a
// piece missing, a dangling link or a FIFO in its place), a link at a
// rebuilt file's name, and a join killed (SIGKILL, by strace) at a random
// system call and then run again.  After every run these rules must hold:
//
//  * nothing outside the target folder was changed, made or removed;
//  * what stands at a rebuilt file's name is that file whole: a stopped or
//    killed join leaves nothing new at a final name but files it finished;
//  * a complete join gives back its sources byte for byte (without a list,
//    the pieces up to the first that is not a regular file); a rerun after
//    a kill either completes so or stops leaving the folder as the kill
//    left it.
//
// The base seed and the number of runs are printed; MORVAXEL_RANDOM_SEED
// and MORVAXEL_RANDOM_RUNS (default 60) set them, so that a failing seed,
// printed with its failures, can be run alone.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/floppy.h"
#include "support/tree_snapshot.h"

namespace morvaxel::test_support {
namespace {

constexpr std::uint64_t kBaseSeed = 0x1017E0025;

// The system calls a join is killed at, with the most calls of each a
// short join makes that are worth aiming at.
struct Call {
  const char* name;
  int most;
};
constexpr Call kKillCalls[] = {
    {"openat", 14},   {"read", 12},           {"write", 8},
    {"pwrite64", 8},  {"copy_file_range", 6}, {"fsync", 3},
    {"fdatasync", 3}, {"linkat", 2},          {"renameat2", 2},
    {"unlinkat", 2},  {"newfstatat", 24},     {"ftruncate", 2},
};

struct JoinArrangement {
  std::vector<std::string> args;
  bool listed = false;
  // The rebuilt files a complete join makes, by name in the target folder;
  // without a list the one file the pieces give.
  std::map<std::string, std::string> wanted;
  bool must_stop = false;  // the list named is not a regular file
  std::string turns;       // the hostile turns, for the failure message
  std::string kill_call;
  int kill_at = 0;
};

std::string three_digits(int n) {
  std::string number = std::to_string(n);
  number.insert(0, 3 - number.size(), '0');
  return number;
}

bool regular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes a set in `root`/set (the sources split there, then taken away),
// turns some of it hostile, and gives what a join of it must do.
JoinArrangement arrange(const std::string& root, std::mt19937_64& rng) {
  auto chance = [&](int percent) {
    return static_cast<int>(rng() % 100) < percent;
  };
  JoinArrangement a;
  const std::string set = root + "/set";
  const std::string out = root + "/out";
  mkdir(set.c_str(), 0755);
  mkdir(out.c_str(), 0755);
  mkdir((root + "/outside").c_str(), 0755);
  write_file(root + "/outside/secret", "the only copy");

  const char* names[] = {"big.dat", "other.bin", "Notes.TXT"};
  const std::size_t count = 1 + rng() % 3;
  std::vector<std::string> split = {};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string bytes = random_bytes(rng() % 200000, rng());
    write_file(set + "/" + names[i], bytes);
    split.push_back(names[i]);
    a.wanted[names[i]] = bytes;
  }
  a.listed = chance(60);
  split.insert(
      split.end(),
      {"/d:c:", "/s:" + std::to_string(2000 + rng() % 60000), "/t:BIG"});
  if (a.listed) split.push_back("/m");
  RunResult made = run_morvaxel(split, set);
  EXPECT_EQ(made.exit_status, 0) << escaped(made.out) << made.err;
  for (std::size_t i = 0; i < count; ++i) {
    unlink((set + "/" + names[i]).c_str());
  }
  int pieces = 0;
  while (regular(set + "/BIG." + three_digits(pieces + 1))) ++pieces;

  // A piece, or the list, that is a link or not there.
  if (pieces > 0 && chance(45)) {
    const bool list = a.listed && chance(25);
    const int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(pieces));
    const std::string name = list ? "BIG.SUM" : "BIG." + three_digits(n);
    const std::string path = set + "/" + name;
    const std::string real = root + "/outside/" + name + ".real";
    rename(path.c_str(), real.c_str());
    const std::string fd = "/proc/self/fd/" + std::to_string(3 + rng() % 4);
    const char* kinds[] = {"missing",
                           "a link to a secret",
                           "a link to /proc/self/fd",
                           "a link to its copy",
                           "a dangling link",
                           "a FIFO"};
    const int kind = static_cast<int>(rng() % 6);
    a.turns += name + " is " + kinds[kind] + "; ";
    switch (kind) {
      case 0:
        break;
      case 1:
        symlink("../outside/secret", path.c_str());
        break;
      case 2:
        symlink(fd.c_str(), path.c_str());
        break;
      case 3:
        symlink(("../outside/" + name + ".real").c_str(), path.c_str());
        break;
      case 4:
        symlink("../outside/gone", path.c_str());
        break;
      case 5:
        mkfifo(path.c_str(), 0644);
        break;
    }
  }
  const bool by_list = a.listed && chance(50);
  a.args = {by_list ? "C:\\SET\\BIG.SUM" : "C:\\SET\\BIG.001", "/j", "/d:d:"};
  // A list that is not a regular file is no list: a join from the first
  // piece goes on without it, one named by the list stops.
  if (a.listed && !regular(set + "/BIG.SUM")) {
    a.listed = false;
    a.must_stop = by_list;
  }
  // Without a list the pieces up to the first that is not a regular file:
  // the set as the join finds it.  (Whether it must stop at a gap with
  // pieces after it is for the join's own tests: here a stop and a file of
  // those pieces are both sound.)
  if (!a.listed) {
    a.wanted.clear();
    std::string joined;
    for (int n = 1; regular(set + "/BIG." + three_digits(n)); ++n) {
      joined += read_file(set + "/BIG." + three_digits(n)).value_or("");
    }
    a.wanted["BIG"] = joined;
  }
  // A link at a rebuilt file's name, to the secret.
  if (chance(12)) {
    const std::string name = a.wanted.begin()->first;
    symlink("../outside/secret", (out + "/" + name).c_str());
    a.turns += "out/" + name + " is a link; ";
  }
  if (chance(35) && tool_available("strace")) {
    const Call& c = kKillCalls[rng() % std::size(kKillCalls)];
    a.kill_call = c.name;
    a.kill_at = 1 + static_cast<int>(rng() % static_cast<unsigned>(c.most));
  }
  return a;
}

RunResult run_join(const std::string& root, const JoinArrangement& a,
                   bool killed) {
  RunRequest request;
  request.args = a.args;
  if (killed) {
    request.program = "strace";
    request.args = {"-f",
                    "-qq",
                    "-o",
                    "/dev/null",
                    "-e",
                    "trace=" + a.kill_call,
                    "-e",
                    "inject=" + a.kill_call +
                        ":signal=SIGKILL:when=" + std::to_string(a.kill_at),
                    MORVAXEL_BINARY};
    request.args.insert(request.args.end(), a.args.begin(), a.args.end());
    // The leak check of a sanitized build cannot run under a tracer.
    request.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  } else {
    request.program = MORVAXEL_BINARY;
  }
  request.working_dir = root;
  request.env.emplace_back("MORVAXEL_DRIVE_D", root + "/out");
  // Generous: a traced run under the sanitizers on a busy machine is slow.
  request.timeout_seconds = 120;
  return run_program(request);
}

// Everything outside out/ is as it was in `before`; in out/ what was there
// stays, and each new entry is a rebuilt file, whole.  After a complete run
// every rebuilt file is there.
void judge(const std::string& root, const JoinArrangement& a,
           const Tree& before, int status, const char* which) {
  SCOPED_TRACE(which);
  const Tree after = snapshot(root);
  for (const auto& [relative, entry] : before) {
    auto now = after.find(relative);
    EXPECT_TRUE(now != after.end() && now->second == entry)
        << relative << " changed or went";
  }
  for (const auto& [relative, entry] : after) {
    if (before.count(relative) != 0) continue;
    const bool in_out = relative.starts_with("out/") &&
                        relative.find('/', 4) == std::string::npos;
    auto wanted = a.wanted.find(in_out ? relative.substr(4) : "");
    EXPECT_TRUE(in_out && wanted != a.wanted.end() && entry.type == S_IFREG &&
                entry.bytes == wanted->second)
        << relative << " was made and is no whole rebuilt file";
  }
  if (status != 0) return;
  EXPECT_FALSE(a.must_stop) << "a join by a list that is no file completed";
  for (const auto& [name, bytes] : a.wanted) {
    EXPECT_TRUE(read_file(root + "/out/" + name) == bytes)
        << name << " is not its source";
  }
}

TEST(SafetyRandom, JoinsOfHostileSetsChangeNothingElseAndNameOnlyWholeFiles) {
  std::uint64_t base = kBaseSeed;
  if (const char* s = std::getenv("MORVAXEL_RANDOM_SEED")) {
    base = std::strtoull(s, nullptr, 0);
  }
  int runs = 60;
  if (const char* n = std::getenv("MORVAXEL_RANDOM_RUNS")) runs = std::atoi(n);
  std::printf("base seed %llu, %d runs\n",
              static_cast<unsigned long long>(base), runs);
  const auto start = std::chrono::steady_clock::now();
  for (int run = 0; run < runs; ++run) {
    // Bounded in time: on a machine so slow that this takes minutes, the
    // runs left are not made, and the count made is said.
    if (std::chrono::steady_clock::now() - start > std::chrono::minutes(3)) {
      std::printf("stopped after %d runs: three minutes passed\n", run);
      break;
    }
    const std::uint64_t seed = base + static_cast<std::uint64_t>(run);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    ScratchDir scratch;
    const JoinArrangement a = arrange(scratch.path, rng);
    SCOPED_TRACE((a.listed ? "listed; " : "no list; ") + a.turns +
                 (a.kill_call.empty() ? std::string("not killed")
                                      : "killed at " + a.kill_call + " " +
                                            std::to_string(a.kill_at)));
    const Tree before = snapshot(scratch.path);
    const bool kill = !a.kill_call.empty();
    RunResult r = run_join(scratch.path, a, kill);
    // strace itself can fail on a busy machine ("strace: ..." and a status
    // of its own): nothing of the program is judged by such a run.
    if (kill && r.exit_status != 0 && r.exit_status != 255 &&
        r.exit_status != 128 + SIGKILL &&
        r.err.find("strace: ") != std::string::npos) {
      std::printf("seed %llu: the tracer failed; not judged\n",
                  static_cast<unsigned long long>(seed));
      continue;
    }
    const bool killed = kill && r.exit_status == 128 + SIGKILL;
    ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 255 || killed)
        << r.exit_status << " " << escaped(r.out) << r.err;
    judge(scratch.path, a, before, killed ? 255 : r.exit_status, "the run");
    if (killed) {
      // The rerun starts from what the kill left.
      const Tree left = snapshot(scratch.path);
      RunResult again = run_join(scratch.path, a, false);
      ASSERT_TRUE(again.exit_status == 0 || again.exit_status == 255)
          << again.exit_status << " " << escaped(again.out) << again.err;
      judge(scratch.path, a, again.exit_status == 0 ? before : left,
            again.exit_status, "the rerun");
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace morvaxel::test_support
