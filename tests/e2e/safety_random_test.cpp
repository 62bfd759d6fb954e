// End-to-end, randomized: sources, links, FIFOs and media arranged at
// random, hostile arrangements among them (a source inside the medium, a
// source on a diskette image of its own in B:, a link or FIFO named like a
// piece, a link in a series folder, a dot folder and a link out of a
// folder-backed diskette, a run killed at a random write), and random
// switches; some runs that are not killed start with a standard descriptor
// closed or under a file-size limit (ulimit -f).  After every run the three
// rules must hold:
//
//  * every source is there, byte for byte;
//  * nothing outside the target medium was changed, made or removed (on a
//    hard disk the medium is the pieces the run made; links and FIFOs named
//    like pieces stand as they were);
//  * what the run wrote is what it was asked to write: after a complete run
//    the pieces of each set joined in number order give back its sources,
//    after a stop they give back a beginning of them, and every diskette
//    image passes fsck.fat (after a kill it may hold clusters no file
//    claims, or FAT copies that differ, and nothing else).
//
// The seed of each run is printed with its failures; MORVAXEL_RANDOM_RUNS
// sets how many runs are made (default 60).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/floppy.h"
#include "support/tree_snapshot.h"

namespace morvaxel::test_support {
namespace {

using namespace floppy;

constexpr std::uint64_t kBaseSeed = 0x5AFE0009;

enum class Medium { kHardDisk, kFolder, kImage, kSeries };

struct Arrangement {
  Medium medium = Medium::kHardDisk;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::pair<std::string, std::string>> sources;  // path, bytes
  std::vector<std::string> source_names;  // as named (upper-cased)
  std::vector<std::string> named_bytes;   // the bytes of each named source
  bool new_sets = false;
  std::string target_name;  // /t:, upper-cased
  // Not empty: the run is killed (SIGKILL, by strace) at call `kill_at` of
  // this system call, if it makes that many.
  std::string kill_call;
  int kill_at = 0;
  // How the shell starts the run: "ulimit -f N;" or nothing, and a
  // descriptor closed ("<&-", ">&-", "2>&-") or none.
  std::string limit;
  std::string closed;
};

// One run in three is killed at a random write, drawn from a generator of
// its own so that the other arrangements of a seed stay as they were: a
// write to a diskette image (the calls that change one, up to the most a
// short run makes of each), or one of the writes to pieces in a folder.
void choose_kill(Arrangement& a, std::uint64_t seed) {
  struct Write {
    const char* call;
    int most;
  };
  static const Write kImageWrites[] = {{"pwrite64", 12}, {"copy_file_range", 3},
                                       {"fdatasync", 2}, {"fsync", 2},
                                       {"ftruncate", 2}, {"linkat", 2}};
  static const Write kFolderWrites[] = {
      {"copy_file_range", 6}, {"write", 20}, {"fsync", 4}};
  std::mt19937_64 rng(seed ^ 0x4B111);
  if (rng() % 3 != 0 || !tool_available("strace")) return;
  const bool image = a.medium == Medium::kImage || a.medium == Medium::kSeries;
  const Write& w = image ? kImageWrites[rng() % std::size(kImageWrites)]
                         : kFolderWrites[rng() % std::size(kFolderWrites)];
  a.kill_call = w.call;
  a.kill_at = 1 + static_cast<int>(rng() % static_cast<unsigned>(w.most));
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

std::string strip_extension(const std::string& name) {
  std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string base_name(const std::string& path) {
  return path.substr(path.find_last_of("/\\") + 1);
}

// Arranges one run in `root`.  The arrangements added later (B:, closed
// descriptors, limits) draw from `extra`, so that every seed keeps the
// arrangement it had before them.
Arrangement arrange(const std::string& root, std::mt19937_64& rng,
                    std::mt19937_64& extra) {
  auto chance = [&](int percent) {
    return static_cast<int>(rng() % 100) < percent;
  };
  auto pick = [&](std::size_t n) {
    return static_cast<std::size_t>(rng() % n);
  };
  Arrangement a;
  a.medium = static_cast<Medium>(rng() % 4);
  std::string work = root + "/work";
  mkdir(work.c_str(), 0755);
  mkdir((root + "/outside").c_str(), 0755);
  write_file(root + "/outside/victim.txt", "the only copy");
  std::string pieces_folder = work;
  switch (a.medium) {
    case Medium::kHardDisk:
      a.args.push_back("/d:c:");
      if (chance(60)) {
        a.args.push_back("/s:" + std::to_string(1000 + rng() % 120000));
      }
      a.new_sets = chance(40);
      if (a.new_sets) a.args.push_back("/n");
      break;
    case Medium::kFolder:
      pieces_folder = root + "/stick";
      mkdir(pieces_folder.c_str(), 0755);
      write_file(pieces_folder + "/OLD.TXT", "old");
      if (chance(50)) {
        mkdir((pieces_folder + "/.Trash-1000").c_str(), 0755);
        write_file(pieces_folder + "/.Trash-1000/gone.txt", "kept");
      }
      if (chance(50)) {
        symlink("../outside", (pieces_folder + "/out").c_str());
      }
      a.env.emplace_back("MORVAXEL_DRIVE_A", pieces_folder);
      break;
    case Medium::kImage:
      make_image(root + "/a.img");
      a.env.emplace_back("MORVAXEL_DRIVE_A", root + "/a.img");
      break;
    case Medium::kSeries:
      mkdir((root + "/disks").c_str(), 0755);
      if (chance(30)) {
        make_image(root + "/outside/other.img");
        symlink("../outside/other.img", (root + "/disks/d002.img").c_str());
      } else if (chance(20)) {
        symlink("../outside/new.img", (root + "/disks/d002.img").c_str());
      }
      a.env.emplace_back("MORVAXEL_DRIVE_A", root + "/disks/d###.img");
      break;
  }
  if (a.medium != Medium::kHardDisk && chance(50)) {
    a.args.insert(a.args.end(), {"/c", "/x"});
  }
  if (chance(30)) a.args.push_back("/b");
  if (chance(20)) {
    a.target_name = chance(50) ? "REPORT" : "BIG";
    a.args.push_back("/t:" + a.target_name);
  }

  const char* names[] = {"BIG.DAT", "big.txt", "REPORT.DAT", "Report.txt",
                         "A.B.C"};
  std::size_t count = 1 + pick(3);
  // A single image is one diskette: what does not fit goes onto the same
  // image again, over the piece before, so its runs stay on one diskette.
  std::uint64_t room = a.medium == Medium::kImage ? 450000 : 600000;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = names[pick(5)];
    std::string bytes = chance(30) ? random_text(rng() % room, rng(), 40)
                                   : random_bytes(rng() % room, rng());
    std::string path = work + "/" + name;
    std::string named = name;
    int where = static_cast<int>(rng() % 10);
    if (where == 0) {
      // Outside, named by its host path.
      path = root + "/outside/" + name;
      named = path;
    } else if (where == 1) {
      // Inside the medium, where a run must refuse it.
      if (a.medium == Medium::kFolder) {
        path = pieces_folder + "/" + name;
        named = "A:" + name;
        if (chance(50)) named = path;
      } else if (a.medium == Medium::kImage) {
        path = root + "/a.img";
        named = path;
      } else if (a.medium == Medium::kSeries) {
        path = root + "/disks/d001.img";
        make_image(path);
        named = path;
      }
    } else if (where == 2) {
      // Through a link in the working folder.
      path = root + "/outside/" + name + ".real";
      symlink(path.c_str(), (work + "/LINK" + std::to_string(i)).c_str());
      named = "LINK" + std::to_string(i);
    } else if (extra() % 100 < 15 && name != "A.B.C") {
      // On the diskette image in B:, which the run only reads.
      std::string image = root + "/outside/b.img";
      std::string upper_name = upper(name);
      if (!file_exists(image)) {
        make_image(image);
        a.env.emplace_back("MORVAXEL_DRIVE_B", image);
      }
      std::string copy = root + "/outside/" + upper_name + ".b";
      if (!file_exists(copy)) {
        write_file(copy, bytes);
        shell_ok("mcopy" + mtools_image(image) + shell_quote(copy) +
                 " ::" + upper_name);
      }
      bytes = read_file(copy).value_or("");
      a.source_names.push_back("B:\\" + upper_name);
      a.named_bytes.push_back(bytes);
      continue;
    }
    // A name given twice is one file, read twice.
    bool exists = false;
    for (const auto& [p, b] : a.sources) {
      if (p == path) {
        exists = true;
        bytes = b;
      }
    }
    if (!exists) {
      if (path.ends_with(".img")) {
        bytes = read_file(path).value_or("");
      } else {
        write_file(path, bytes);
      }
      a.sources.emplace_back(path, bytes);
    }
    a.source_names.push_back(upper(named));
    a.named_bytes.push_back(bytes);
  }
  // Links and FIFOs that carry the name of a piece.
  if (chance(40)) {
    std::string base = strip_extension(strip_extension(upper(
        base_name(a.target_name.empty() ? a.source_names[0] : a.target_name))));
    std::string name =
        pieces_folder + "/" + base + ".00" + std::to_string(1 + pick(3));
    if (chance(40)) {
      symlink("../outside/victim.txt", name.c_str());
    } else if (chance(50)) {
      symlink("../outside/made-by-the-run", name.c_str());
    } else {
      mkfifo(name.c_str(), 0644);
    }
  }
  std::vector<std::string> args = a.source_names;
  args.insert(args.end(), a.args.begin(), a.args.end());
  a.args = args;
  // The image of B: is a source as a whole: not a byte of it may change.
  std::string b_image = root + "/outside/b.img";
  if (file_exists(b_image)) {
    a.sources.emplace_back(b_image, read_file(b_image).value_or(""));
  }
  const char* closed[] = {"<&-", ">&-", "2>&-", "<&- >&- 2>&-"};
  if (extra() % 100 < 20) a.closed = closed[extra() % 4];
  // 50 to 1549 blocks of 1024 bytes: pieces, images and series images
  // beyond the limit cannot be written in full.
  if (extra() % 100 < 20) {
    a.limit = "ulimit -f " + std::to_string(50 + extra() % 1500) + ";";
  }
  return a;
}

bool is_piece_name(const std::string& relative) {
  std::size_t n = relative.size();
  return n > 4 && relative[n - 4] == '.' && std::isdigit(relative[n - 3]) &&
         std::isdigit(relative[n - 2]) && std::isdigit(relative[n - 1]);
}

// The relative path belongs to the medium of the run.
bool on_medium(const Arrangement& a, const std::string& relative) {
  switch (a.medium) {
    case Medium::kHardDisk:
      return false;  // pieces are new entries; see below
    case Medium::kFolder:
      return relative.starts_with("stick/");
    case Medium::kImage:
      return relative == "a.img";
    case Medium::kSeries:
      return relative.starts_with("disks/");
  }
  return false;
}

// The pieces of the set `base` in `folder` (work or stick), joined; only
// regular files count (a link or FIFO named like a piece is no piece).
std::string folder_set(const std::string& folder, const std::string& base) {
  std::string all;
  for (int n = 1; n <= 999; ++n) {
    std::string number = std::to_string(n);
    number.insert(0, 3 - number.size(), '0');
    std::string path = folder + "/" + base + "." + number;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
    all += read_file(path).value_or("");
  }
  return all;
}

// The base name of the first set: the /t: name or the first source, less
// two extensions (the reconciliation takes one, the first piece the next).
std::string first_base(const Arrangement& a) {
  std::string name = a.target_name.empty() ? a.source_names[0] : a.target_name;
  return strip_extension(strip_extension(base_name(name)));
}

// What the run wrote is what it was asked to write: all of it after a
// complete run, a beginning of it after a stop.
void check_pieces(const std::string& root, const Arrangement& a, int status,
                  bool killed) {
  auto expect_written = [&](const std::string& written,
                            const std::string& wanted, const std::string& set) {
    if (status == 0) {
      EXPECT_TRUE(written == wanted)
          << "set " << set << " holds " << written.size() << " bytes of "
          << wanted.size();
    } else {
      EXPECT_TRUE(written.size() <= wanted.size() &&
                  wanted.compare(0, written.size(), written) == 0)
          << "set " << set << " is no beginning of its sources";
    }
  };
  std::string all;
  for (const std::string& bytes : a.named_bytes) all += bytes;
  switch (a.medium) {
    case Medium::kHardDisk: {
      if (!a.new_sets) {
        expect_written(folder_set(root + "/work", first_base(a)), all,
                       first_base(a));
        return;
      }
      // One set a source; a set named like an earlier one is never made.
      std::vector<std::string> bases;
      for (std::size_t i = 0; i < a.source_names.size(); ++i) {
        std::string base = i == 0
                               ? first_base(a)
                               : strip_extension(base_name(a.source_names[i]));
        bool again = false;
        for (const std::string& b : bases) again = again || b == base;
        bases.push_back(base);
        if (again) {
          EXPECT_NE(status, 0) << "two sets named " << base;
          continue;
        }
        expect_written(folder_set(root + "/work", base), a.named_bytes[i],
                       base);
      }
      return;
    }
    case Medium::kFolder:
      expect_written(folder_set(root + "/stick", first_base(a)), all,
                     first_base(a));
      return;
    case Medium::kImage:
    case Medium::kSeries: {
      std::vector<std::string> images;
      if (a.medium == Medium::kImage) {
        images.push_back(root + "/a.img");
      } else {
        for (int n = 1; n <= 9; ++n) {
          std::string image = root + "/disks/d00" + std::to_string(n) + ".img";
          struct stat st;
          if (lstat(image.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            images.push_back(image);
          }
        }
      }
      for (const std::string& image : images) {
        EXPECT_TRUE(killed ? fsck_sound_after_kill(image) : fsck_clean(image));
      }
      expect_written(pieces_of(images), all, first_base(a));
      return;
    }
  }
}

// Whether a run under strace ended by a failure of strace itself: neither
// the program's own status (0, 255) nor the kill, and a line of strace on
// standard error.
bool tracer_failed(const RunResult& r) {
  return r.exit_status != 0 && r.exit_status != 255 &&
         r.exit_status != 128 + SIGKILL &&
         (r.err.starts_with("strace: ") ||
          r.err.find("\nstrace: ") != std::string::npos);
}

TEST(SafetyRandom, TheThreeRulesHoldAfterEveryRun) {
  int runs = 60;
  if (const char* n = std::getenv("MORVAXEL_RANDOM_RUNS")) runs = std::atoi(n);
  for (int run = 0, attempt = 0; run < runs; ++run) {
    std::uint64_t seed = kBaseSeed + static_cast<std::uint64_t>(run);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    std::mt19937_64 extra(seed ^ 0x17A);
    ScratchDir scratch;
    Arrangement a = arrange(scratch.path, rng, extra);
    choose_kill(a, seed);
    if (!a.kill_call.empty()) {
      a.limit.clear();
      a.closed.clear();
    }
    Tree before = snapshot(scratch.path);
    SCOPED_TRACE("started as: " + a.limit + " exec morvaxel ... " + a.closed);

    RunRequest request;
    request.program = "/bin/bash";
    request.args = {"-c", a.limit + " exec \"$0\" \"$@\" " + a.closed,
                    MORVAXEL_BINARY};
    request.args.insert(request.args.end(), a.args.begin(), a.args.end());
    request.working_dir = scratch.path + "/work";
    request.env = a.env;
    request.stdin_kind = StdinKind::kBytes;
    request.stdin_bytes = std::string(12, 'x');
    SCOPED_TRACE(a.kill_call.empty() ? std::string("not killed")
                                     : "killed at " + a.kill_call + " " +
                                           std::to_string(a.kill_at));
    RunResult r;
    if (a.kill_call.empty()) {
      r = run_program(request);
    } else {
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
      r = run_program(request);
      // strace itself can fail on a busy machine ("strace: ..." and its own
      // status 1, the program's own being only 0 or 255): the seed is run
      // again from a fresh folder, twice at most, as nothing of the program
      // is judged by a run its tracer broke off.
      if (tracer_failed(r) && ++attempt < 3) {
        --run;
        continue;
      }
    }
    attempt = 0;
    // Never the end by a signal but the kill (not SIGXFSZ under a limit).
    const bool killed = r.exit_status == 128 + SIGKILL;
    ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 255 ||
                (killed && !a.kill_call.empty()))
        << r.exit_status << " " << escaped(r.out) << r.err;

    // Every source, byte for byte.
    for (const auto& [path, bytes] : a.sources) {
      EXPECT_TRUE(read_file(path) == bytes) << "source " << path << " changed";
    }
    // Nothing outside the medium changed, was made or went.
    Tree after = snapshot(scratch.path);
    for (const auto& [relative, entry] : before) {
      if (on_medium(a, relative)) continue;
      auto now = after.find(relative);
      EXPECT_TRUE(now != after.end() && now->second == entry)
          << relative << " changed or went";
    }
    for (const auto& [relative, entry] : after) {
      if (on_medium(a, relative) || before.count(relative) != 0) continue;
      bool piece = a.medium == Medium::kHardDisk &&
                   relative.starts_with("work/") &&
                   relative.find('/', 5) == std::string::npos &&
                   is_piece_name(relative) && entry.type == S_IFREG;
      EXPECT_TRUE(piece) << relative << " was made outside the medium";
    }
    check_pieces(scratch.path, a, r.exit_status, killed);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace morvaxel::test_support
