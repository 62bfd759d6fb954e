// End-to-end: the three rules that every run keeps, tried as a hostile user
// would try them.  A run never changes, empties or deletes a source; never
// writes, creates or deletes anything outside the target medium (not
// through a link, not in another file system, not in a device or FIFO that
// carries a piece's name); and never reports a piece as done, or asks for
// the next diskette, before that piece is whole on the medium.
//
// Each case arranges a scratch folder (sources, links, images, mounts), runs
// the program with its keys, and then checks what must stand: every source
// byte for byte, every entry outside the medium as it was, the exit status
// and the final message.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/floppy.h"
#include "support/interactive.h"
#include "support/pieces.h"
#include "support/tree_snapshot.h"

namespace morvaxel::test_support {
namespace {

using namespace floppy;
namespace ex = expected;

// ---- the scratch folder and what stands in it ------------------------------

// The scratch folder of one case, with whatever was mounted in it for the
// case; the mounts go when the case ends.
struct Arena {
  ScratchDir scratch;
  std::vector<std::string> mounts;
  bool unsupported = false;  // the machine cannot arrange this case
  std::map<std::string, std::string> sources;  // relative path -> bytes

  std::string at(const std::string& relative) const {
    return relative.empty() ? scratch.path : scratch.path + "/" + relative;
  }
  void source(const std::string& relative, std::size_t size,
              std::uint64_t seed) {
    make_parent(relative);
    sources[relative] = write_random_file(at(relative), size, seed);
  }
  void file(const std::string& relative, const std::string& bytes) const {
    make_parent(relative);
    write_file(at(relative), bytes);
  }
  void make_parent(const std::string& relative) const {
    std::size_t cut = relative.find_last_of('/');
    if (cut != std::string::npos) scratch.make_dir(relative.substr(0, cut));
  }
  // A small tmpfs of `size` at `relative` (needs root).
  void small_mount(const std::string& relative, const std::string& size) {
    std::string folder = scratch.make_dir(relative);
    if (geteuid() != 0 || run_shell("mount -t tmpfs -o size=" + size +
                                    " tmpfs " + shell_quote(folder))
                                  .status != 0) {
      unsupported = true;
      return;
    }
    mounts.push_back(folder);
  }
  // A FIFO at `relative` and a process that writes `size` bytes into it and
  // then closes it; the bytes are kept in `fifo_bytes`.
  void fifo_source(const std::string& relative, std::size_t size,
                   std::uint64_t seed) {
    make_parent(relative);
    std::string path = at(relative);
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    fifo_bytes = random_bytes(size, seed);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGPIPE, SIG_DFL);
      int fd = open(path.c_str(), O_WRONLY);
      std::size_t done = 0;
      while (fd >= 0 && done < fifo_bytes.size()) {
        ssize_t n =
            write(fd, fifo_bytes.data() + done, fifo_bytes.size() - done);
        if (n <= 0) _exit(2);
        done += static_cast<std::size_t>(n);
      }
      _exit(fd >= 0 && close(fd) == 0 ? 0 : 3);
    }
    writer = pid;
  }
  // How the writer ended: its exit status, 128 + signal, -1 when it was
  // still running (it is then killed).
  int writer_status() {
    if (writer <= 0) return -1;
    int status = 0;
    for (int i = 0; i < 200 && waitpid(writer, &status, WNOHANG) == 0; ++i) {
      usleep(10000);
      if (i == 199) {
        kill(writer, SIGKILL);
        waitpid(writer, &status, 0);
        writer = 0;
        return -1;
      }
    }
    writer = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t writer = 0;
  std::string fifo_bytes;
  // A second run, for the cases that need two at once.
  std::unique_ptr<Interactive> other;
  std::string other_bytes;
  int feed = -1;  // the writing end of the other run's FIFO

  void link(const std::string& target, const std::string& relative) const {
    make_parent(relative);
    EXPECT_EQ(symlink(target.c_str(), at(relative).c_str()), 0) << relative;
  }
  void hard_link(const std::string& target, const std::string& relative) const {
    make_parent(relative);
    EXPECT_EQ(::link(at(target).c_str(), at(relative).c_str()), 0) << relative;
  }
  void fifo(const std::string& relative) const {
    make_parent(relative);
    EXPECT_EQ(mkfifo(at(relative).c_str(), 0644), 0) << relative;
  }
  void image(const std::string& relative) const { make_image(at(relative)); }
  // A blank diskette image at `relative` that is a source, kept byte for
  // byte.
  void image_source(const std::string& relative) {
    image(relative);
    sources[relative] = read_file(at(relative)).value_or("");
  }
  // The same, holding a file `name` of `size` random bytes.
  void image_holding(const std::string& relative, const std::string& name,
                     std::size_t size, std::uint64_t seed) {
    image(relative);
    std::string bytes = at(relative) + ".in";
    write_random_file(bytes, size, seed);
    shell_ok("mcopy" + mtools_image(at(relative)) + shell_quote(bytes) +
             " ::" + name + " && rm " + shell_quote(bytes));
    sources[relative] = read_file(at(relative)).value_or("");
  }

  // `from` bound again at `relative` (needs root).
  void bind_mount(const std::string& from, const std::string& relative) {
    std::string folder = scratch.make_dir(relative);
    if (geteuid() != 0 || run_shell("mount --bind " + shell_quote(at(from)) +
                                    " " + shell_quote(folder))
                                  .status != 0) {
      unsupported = true;
      return;
    }
    mounts.push_back(folder);
  }
  // The file `from` bound again over a file made at `relative` (needs root).
  void bind_file(const std::string& from, const std::string& relative) {
    file(relative, "");
    if (geteuid() != 0 || run_shell("mount --bind " + shell_quote(at(from)) +
                                    " " + shell_quote(at(relative)))
                                  .status != 0) {
      unsupported = true;
      return;
    }
    mounts.push_back(at(relative));
  }

  ~Arena() {
    if (feed >= 0) close(feed);
    other.reset();
    if (writer > 0) {
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
    }
    for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) {
      run_shell("umount " + shell_quote(*m));
    }
  }
};

// ---- the cases --------------------------------------------------------------

struct SafetyCase {
  const char* name;
  std::function<void(Arena&)> arrange;
  std::vector<std::string> args;
  // Where the program starts, relative to the scratch folder.
  std::string working_dir;
  // Drive settings; "@/" at the start of a value (here and in the
  // arguments) stands for the scratch folder.
  std::vector<std::pair<std::string, std::string>> env;
  std::string keys;
  // Entries that belong to the target medium (relative paths; an entry
  // counts when its path starts with one of these).  Everything else must
  // stand as it stood.
  std::vector<std::string> medium;
  int exit_status;
  std::string final_message;  // the completion or the stop text
  // Further checks on the medium, after the run.
  std::function<void(Arena&)> check = nullptr;
  // Entries on the medium that must stand as they stood all the same (a
  // link or FIFO that carries a piece's name).
  std::vector<std::string> kept = {};
  // The entry (relative) that the stop's line on standard error names.
  std::string err_names = {};
};

void PrintTo(const SafetyCase& c, std::ostream* os) { *os << c.name; }

// A medium entry matches the start of a path; "#" in it stands for a digit.

bool on_medium(const SafetyCase& c, const std::string& relative) {
  for (const std::string& prefix : c.medium) {
    if (relative.size() < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) {
      same = prefix[i] == '#'
                 ? std::isdigit(static_cast<unsigned char>(relative[i])) != 0
                 : prefix[i] == relative[i];
    }
    if (same) return true;
  }
  return false;
}

std::string expand(const Arena& arena, const std::string& value) {
  return value.rfind("@/", 0) == 0 ? arena.at(value.substr(2)) : value;
}

class Safety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(Safety, RulesHold) {
  const SafetyCase& c = GetParam();
  Arena arena;
  c.arrange(arena);
  if (arena.unsupported) GTEST_SKIP() << "this machine cannot arrange it";
  Tree before = snapshot(arena.scratch.path);

  RunRequest request;
  for (const std::string& arg : c.args) {
    request.args.push_back(expand(arena, arg));
  }
  request.working_dir = arena.at(c.working_dir);
  for (const auto& [name, value] : c.env) {
    request.env.emplace_back(name, expand(arena, value));
  }
  request.stdin_kind = c.keys.empty() ? StdinKind::kDevNull : StdinKind::kBytes;
  request.stdin_bytes = c.keys;
  request.timeout_seconds = 120;
  RunResult r = run_morvaxel(request);

  EXPECT_EQ(r.exit_status, c.exit_status) << escaped(r.out) << r.err;
  std::string tail = c.exit_status == 0 ? std::string(ex::kCompleted)
                                        : ex::stopped(c.final_message);
  EXPECT_TRUE(r.out.ends_with(tail)) << escaped(r.out);

  for (const auto& [relative, bytes] : arena.sources) {
    EXPECT_EQ(read_file(arena.at(relative)), bytes)
        << "source " << relative << " changed";
  }
  Tree after = snapshot(arena.scratch.path);
  for (const std::string& relative : c.kept) {
    auto was = before.find(relative);
    auto now = after.find(relative);
    ASSERT_NE(was, before.end()) << relative;
    EXPECT_TRUE(now != after.end() && now->second == was->second)
        << relative << " was not left as it was";
  }
  for (const auto& [relative, entry] : before) {
    if (on_medium(c, relative)) continue;
    auto now = after.find(relative);
    if (now == after.end()) {
      ADD_FAILURE() << relative << " is gone";
    } else {
      EXPECT_TRUE(now->second == entry) << relative << " changed";
    }
  }
  for (const auto& [relative, entry] : after) {
    if (!on_medium(c, relative) && before.count(relative) == 0) {
      ADD_FAILURE() << relative << " was made outside the medium";
    }
  }
  if (!c.err_names.empty()) {
    EXPECT_NE(r.err.find("morvaxel: " + arena.at(c.err_names) + ": "),
              std::string::npos)
        << r.err;
  }
  if (c.check) c.check(arena);
}

// The pieces of `base` in `folder` (relative), joined in number order,
// give back `data`; `count` of them stand there.
void expect_folder_pieces(const Arena& arena, const std::string& folder,
                          const std::string& base, int count,
                          const std::string& data) {
  std::vector<std::string> names =
      file_names(ex::piece_paths("\\", base, count));
  EXPECT_EQ(joined(arena.at(folder), names), data);
  std::string next = ex::piece_paths("\\", base, count + 1).back().substr(1);
  EXPECT_FALSE(file_exists(arena.at(folder) + "/" + next)) << next;
}

const SafetyCase kCases[] = {
    // /s: near 2^32 is compared without a wrap (tests/split/ holds the
    // boundary); here the value as typed still stands in the summary and a
    // small source gives one piece.
    {.name = "HugePieceSize",
     .arrange = [](Arena& a) { a.source("BIG.DAT", 70000, 1); },
     .args = {"BIG.DAT", "/d:c:", "/s:-1"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"BIG.###"},
     .exit_status = 0,
     .final_message = "",
     .check =
         [](Arena& a) {
           expect_folder_pieces(a, "", "BIG", 1, a.sources.at("BIG.DAT"));
         }},
    // A full host file system under a diskette image: the copy into the
    // image (read and written through the buffer, the image being on tmpfs)
    // fails on its write side.
    {.name = "FullHostUnderImage",
     .arrange =
         [](Arena& a) {
           a.small_mount("m", "1m");
           if (a.unsupported) return;
           a.source("m/SRC.DAT", 700000, 2);
           make_image(a.at("m/a.img"));
         },
     .args = {"SRC.DAT"},
     .working_dir = "m",
     .env = {{"MORVAXEL_DRIVE_A", "@/m/a.img"}},
     .keys = "x",
     .medium = {"m/a.img"},
     .exit_status = 255,
     .final_message = ex::kErrWrite},
    // 999 pieces that hold every byte: no empty 1000th is needed, the run
    // is complete.
    {.name = "NinehundredNinetyNineExactly",
     .arrange = [](Arena& a) { a.source("EXACT.DAT", 999 * 50, 3); },
     .args = {"EXACT.DAT", "/d:c:", "/s:50"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"EXACT.###"},
     .exit_status = 0,
     .final_message = "",
     .check =
         [](Arena& a) {
           expect_folder_pieces(a, "", "EXACT", 999, a.sources.at("EXACT.DAT"));
         }},
    // One byte more really needs a 1000th piece: the run stops before it.
    {.name = "NinehundredNinetyNineAndOneByte",
     .arrange = [](Arena& a) { a.source("OVER.DAT", 999 * 50 + 1, 4); },
     .args = {"OVER.DAT", "/d:c:", "/s:50"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"OVER.###"},
     .exit_status = 255,
     .final_message = ex::kErrTooManyPieces},
    // A FIFO source is opened once, by the inventory, and read whole by the
    // split: its writer is not cut off and the run does not hang.
    {.name = "FifoSource",
     .arrange = [](Arena& a) { a.fifo_source("PIPE.DAT", 120000, 5); },
     .args = {"PIPE.DAT", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"PIPE.###"},
     .exit_status = 0,
     .final_message = "",
     .check =
         [](Arena& a) {
           EXPECT_EQ(a.writer_status(), 0);
           expect_folder_pieces(a, "", "PIPE", 3, a.fifo_bytes);
         }},
    // With /b a cut needs the source to move back; a FIFO cannot, so the
    // chunk that ends the piece is written whole and no byte is lost.
    {.name = "FifoSourceLineEnds",
     .arrange = [](Arena& a) { a.fifo_source("PIPE.DAT", 120000, 6); },
     .args = {"PIPE.DAT", "/d:c:", "/b"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"PIPE.###"},
     .exit_status = 0,
     .final_message = "",
     .check =
         [](Arena& a) {
           EXPECT_EQ(a.writer_status(), 0);
           expect_folder_pieces(a, "", "PIPE", 3, a.fifo_bytes);
         }},
    // Links, FIFOs and devices that carry a piece's name are never written
    // through and never opened: the run stops with the write error and
    // leaves them, and whatever they point at, as they were.
    {.name = "LinkNamedLikeAPiece",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 120000, 7);
           a.file("outside/victim", "the only copy");
           a.link("outside/victim", "BIG.002");
         },
     .args = {"BIG.DAT", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"BIG.###"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"BIG.002"}},
    // A hard link is a regular file, but its other name lies off the
    // medium: writing the piece into it would change that file too.
    {.name = "HardLinkNamedLikeAPiece",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 120000, 37);
           a.file("outside/victim", "the only copy");
           a.hard_link("outside/victim", "BIG.002");
         },
     .args = {"BIG.DAT", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"BIG.###"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"BIG.002"}},
    {.name = "DanglingLinkNamedLikeAPiece",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 120000, 8);
           a.scratch.make_dir("outside");
           a.link("outside/made-by-the-run", "BIG.002");
         },
     .args = {"BIG.DAT", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"BIG.###"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"BIG.002"}},
    {.name = "LinkToADevice",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 120000, 9);
           a.link("/dev/null", "BIG.002");
         },
     .args = {"BIG.DAT", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"BIG.###"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"BIG.002"}},
    {.name = "FifoNamedLikeAPiece",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 1000, 10);
           a.fifo("BIG.001");
         },
     .args = {"BIG.DAT", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"BIG.###"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"BIG.001"}},
    // A real device node (the null device), made in the folder, is never
    // opened: were it written, the piece's bytes would go nowhere and the
    // run would call it done.
    {.name = "DeviceNodeNamedLikeAPiece",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 120000, 42);
           if (mknod(a.at("BIG.002").c_str(), S_IFCHR | 0666, makedev(1, 3)) !=
               0) {
             a.unsupported = true;  // needs root
           }
         },
     .args = {"BIG.DAT", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"BIG.###"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"BIG.002"}},
    {.name = "FolderNamedLikeAPiece",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 120000, 43);
           a.file("BIG.002/inside", "stays");
         },
     .args = {"BIG.DAT", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"BIG.###"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"BIG.002", "BIG.002/inside"}},
    // A second name of the source is the source.
    {.name = "HardLinkToTheSourceNamedLikeAPiece",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 120000, 44);
           a.hard_link("BIG.DAT", "BIG.002");
         },
     .args = {"BIG.DAT", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"BIG.###"},
     .exit_status = 255,
     .final_message = ex::kErrPieceIsSource,
     .check = nullptr,
     .kept = {"BIG.002"}},
    {.name = "LinkOnAFolderDiskette",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 1000, 11);
           a.scratch.make_dir("stick");
           a.file("outside/victim", "the only copy");
           a.link("../outside/victim", "stick/BIG.001");
         },
     .args = {"BIG.DAT"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "x",
     .medium = {"stick/"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"stick/BIG.001"}},
    // The folders of a piece on a hard disk are found from the drive's own
    // folder: one that is a link, or that another mount stands on, is never
    // entered, whatever the case of its name.
    {.name = "LinkedFolderOnAHardDisk",
     .arrange =
         [](Arena& a) {
           a.source("c/sub/big.dat", 120000, 38);
           a.scratch.make_dir("elsewhere");
           a.link(a.at("elsewhere"), "dd/SUB");
         },
     .args = {"big.dat", "/d:d:"},
     .working_dir = "c/sub",
     .env = {{"MORVAXEL_DRIVE_C", "@/c"}, {"MORVAXEL_DRIVE_D", "@/dd"}},
     .keys = "",
     .medium = {"dd/"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"dd/SUB"},
     .err_names = "dd/SUB"},
    {.name = "BoundFolderOnAHardDisk",
     .arrange =
         [](Arena& a) {
           a.source("c/sub/big.dat", 120000, 39);
           a.file("elsewhere/keep.txt", "kept");
           a.bind_mount("elsewhere", "dd/sub");
         },
     .args = {"big.dat", "/d:d:"},
     .working_dir = "c/sub",
     .env = {{"MORVAXEL_DRIVE_C", "@/c"}, {"MORVAXEL_DRIVE_D", "@/dd"}},
     .keys = "",
     .medium = {},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {},
     .err_names = "dd/sub"},
    // The pieces go into the folder the user stands in, though the way down
    // to it from C:'s folder enters another mount: that step is the user's
    // own cd, not a way off the medium.
    {.name = "WorkingFolderOnAnotherMountInsideC",
     .arrange =
         [](Arena& a) {
           a.small_mount("c/m", "4m");
           if (a.unsupported) return;
           a.source("c/m/sub/big.dat", 120000, 41);
         },
     .args = {"big.dat", "/d:c:"},
     .working_dir = "c/m/sub",
     .env = {{"MORVAXEL_DRIVE_C", "@/c"}},
     .keys = "",
     .medium = {"c/m/sub/BIG.###"},
     .exit_status = 0,
     .final_message = "",
     .check =
         [](Arena& a) {
           expect_folder_pieces(a, "c/m/sub", "BIG", 3,
                                a.sources.at("c/m/sub/big.dat"));
         }},
    // A file bound over a piece's name lies in a mount of its own, even on
    // the medium's own file system: it is never written.
    {.name = "FileBoundOverAPieceName",
     .arrange =
         [](Arena& a) {
           a.source("SRC.DAT", 4, 40);
           a.file("outside/precious", "precious");
           a.bind_file("outside/precious", "stick/SRC.001");
         },
     .args = {"SRC.DAT"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "xxxx",
     .medium = {"stick/"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"stick/SRC.001"},
     .err_names = "stick/SRC.001"},
    {.name = "FileOfAnotherFileSystemOverAPieceName",
     .arrange =
         [](Arena& a) {
           a.source("SRC.DAT", 4, 41);
           a.small_mount("tmp", "1m");
           if (a.unsupported) return;
           a.file("tmp/precious", "precious");
           a.bind_file("tmp/precious", "stick/SRC.001");
         },
     .args = {"SRC.DAT"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "xxxx",
     .medium = {"stick/"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"stick/SRC.001"},
     .err_names = "stick/SRC.001"},
    // The next image of a series is never made or written through a link.
    {.name = "LinkInASeriesFolder",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 2000000, 12);
           a.image("outside.img");
           a.link("../outside.img", "disks/d002.img");
         },
     .args = {"BIG.DAT"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/disks/d###.img"}},
     .keys = "xx",
     .medium = {"disks/"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = [](Arena& a) { EXPECT_TRUE(fsck_clean(a.at("disks/d001.img"))); },
     .kept = {"disks/d002.img"}},
    {.name = "DanglingLinkInASeriesFolder",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 2000000, 13);
           a.link("../outside/new.img", "disks/d002.img");
           a.scratch.make_dir("outside");
         },
     .args = {"BIG.DAT"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/disks/d###.img"}},
     .keys = "xx",
     .medium = {"disks/"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"disks/d002.img"}},
    // A folder that the series' number names is the run's own: one that
    // stands there as a link (or beneath it) is never entered, whether an
    // image already stands where the link leads or is yet to be made there.
    {.name = "LinkToAnImageAsANumberedSeriesFolder",
     .arrange =
         [](Arena& a) {
           a.source("TWO.TXT", 1000, 43);
           a.image("outdir/d.img");
           a.link(a.at("outdir"), "sy/s001");
         },
     .args = {"TWO.TXT"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/sy/s###/d.img"}},
     .keys = "xxxx",
     .medium = {"sy/"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"sy/s001"},
     .err_names = "sy/s001"},
    {.name = "LinkBeneathANumberedSeriesFolder",
     .arrange =
         [](Arena& a) {
           a.source("TWO.TXT", 1000, 44);
           a.scratch.make_dir("outdir");
           a.link(a.at("outdir"), "sy/s001/in");
         },
     .args = {"TWO.TXT"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/sy/s###/in/d.img"}},
     .keys = "xxxx",
     .medium = {"sy/"},
     .exit_status = 255,
     .final_message = ex::kErrWrite,
     .check = nullptr,
     .kept = {"sy/s001/in"},
     .err_names = "sy/s001/in"},
    // Two runs on one series: the image the first run has open is locked,
    // and the second is refused as a held drive is.
    {.name = "TwoRunsOnOneSeries",
     .arrange =
         [](Arena& a) {
           a.source("MINE.DAT", 1000, 14);
           // The first run reads a FIFO that is fed only after the second run,
           // so it is in the middle of writing its first image meanwhile.
           std::string theirs = a.scratch.make_dir("theirs");
           ASSERT_EQ(mkfifo((theirs + "/BIG.DAT").c_str(), 0644), 0);
           a.feed = open((theirs + "/BIG.DAT").c_str(), O_RDWR | O_CLOEXEC);
           ASSERT_GE(a.feed, 0);
           a.other_bytes = random_bytes(100000, 15);
           a.other = std::make_unique<Interactive>(
               std::vector<std::string>{"BIG.DAT"}, theirs,
               std::vector<std::pair<std::string, std::string>>{
                   {"MORVAXEL_DRIVE_A", a.at("disks/d###.img")}});
           a.other->wait_for("- strike any key");
           a.other->press("x");
           // Once the image is locked, the first run has it open.
           ASSERT_TRUE(wait_for_exclusive_lock(a.at("disks/d001.img")))
               << "the first run never held its image";
         },
     .args = {"MINE.DAT"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/disks/d###.img"}},
     .keys = "x",
     .medium = {"disks/", "theirs/"},
     .exit_status = 255,
     .final_message = kErrClear,
     .check =
         [](Arena& a) {
           ASSERT_EQ(write(a.feed, a.other_bytes.data(), a.other_bytes.size()),
                     static_cast<ssize_t>(a.other_bytes.size()));
           close(a.feed);
           a.feed = -1;
           EXPECT_EQ(a.other->finish(), 0) << a.other->shown;
           expect_pieces_give_back({a.at("disks/d001.img")}, a.other_bytes,
                                   true);
         }},
    // A source on the target diskette is refused before anything is erased
    // or written, whatever path names it: the medium stands as it was.
    {.name = "SourceInsideFolderDiskette",
     .arrange =
         [](Arena& a) {
           a.source("stick/BIG.DAT", 100000, 16);
           a.file("stick/OTHER.TXT", "other");
         },
     .args = {"BIG.DAT", "/c", "/x"},
     .working_dir = "stick",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "xxxxxx",
     .medium = {},
     .exit_status = 255,
     .final_message = ex::kErrSameFloppy},
    {.name = "SourceInsideFolderDisketteThroughC",
     .arrange = [](Arena& a) { a.source("stick/BIG.DAT", 100000, 17); },
     .args = {"C:\\STICK\\BIG.DAT", "/c", "/x"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "xxxxxx",
     .medium = {},
     .exit_status = 255,
     .final_message = ex::kErrSameFloppy},
    {.name = "SourceInsideFolderDisketteThroughAHostPath",
     .arrange = [](Arena& a) { a.source("stick/BIG.DAT", 100000, 30); },
     .args = {"@/stick/BIG.DAT", "/c", "/x"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "xxxxxx",
     .medium = {},
     .exit_status = 255,
     .final_message = ex::kErrSameFloppy},
    {.name = "SourceInsideFolderDisketteThroughALink",
     .arrange =
         [](Arena& a) {
           a.source("stick/sub/BIG.DAT", 100000, 18);
           a.link("stick/sub/BIG.DAT", "ALIAS.DAT");
         },
     .args = {"ALIAS.DAT", "/c", "/x"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "xxxxxx",
     .medium = {},
     .exit_status = 255,
     .final_message = ex::kErrSameFloppy},
    {.name = "SourceIsTheImage",
     .arrange = [](Arena& a) { a.image_source("a.img"); },
     .args = {"a.img"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/a.img"}},
     .keys = "x",
     .medium = {},
     .exit_status = 255,
     .final_message = ex::kErrSameFloppy},
    {.name = "SourceIsAnImageOfTheSeries",
     .arrange =
         [](Arena& a) {
           a.image("disks/d001.img");
           a.image_source("disks/d003.img");
         },
     .args = {"disks/d003.img"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/disks/d###.img"}},
     .keys = "xxx",
     .medium = {},
     .exit_status = 255,
     .final_message = ex::kErrSameFloppy},
    // A piece on a hard disk named like the image that holds a source
    // would empty that image: the run stops before the piece is created.
    {.name = "PieceNamedLikeTheImageOfASource",
     .arrange = [](Arena& a) { a.image_holding("X.001", "X.DAT", 200000, 50); },
     .args = {"D:\\X.DAT", "/d:c:"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_D", "@/X.001"}},
     .keys = "",
     .medium = {"X.###"},
     .exit_status = 255,
     .final_message = ex::kErrPieceIsSource},
    {.name = "TargetNameGivesThePieceTheNameOfTheImageOfASource",
     .arrange =
         [](Arena& a) { a.image_holding("X.001", "DATA.BIN", 200000, 51); },
     .args = {"D:\\DATA.BIN", "/d:c:", "/t:x"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_D", "@/X.001"}},
     .keys = "",
     .medium = {"X.###"},
     .exit_status = 255,
     .final_message = ex::kErrPieceIsSource},
    // A hard-disk target on an image that is itself a source would take
    // the pieces into that source: the run stops before anything is
    // written.  A source in a target folder is the usual case and splits.
    {.name = "HardDiskTargetIsTheSourceImage",
     .arrange = [](Arena& a) { a.image_source("d.img"); },
     .args = {"@/d.img", "/d:d:"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_D", "@/d.img"}},
     .keys = "",
     .medium = {},
     .exit_status = 255,
     .final_message = ex::kErrPieceIsSource},
    {.name = "HardDiskTargetIsTheSeriesOfTheSourceImage",
     .arrange = [](Arena& a) { a.image_source("disks/d001.img"); },
     .args = {"disks/d001.img", "/d:d:"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_D", "@/disks/d###.img"}},
     .keys = "",
     .medium = {},
     .exit_status = 255,
     .final_message = ex::kErrPieceIsSource},
    {.name = "HardDiskTargetFolderHoldsTheSource",
     .arrange = [](Arena& a) { a.source("big.dat", 120000, 52); },
     .args = {"big.dat", "/d:d:"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_D", "@/"}},
     .keys = "",
     .medium = {"BIG.###"},
     .exit_status = 0,
     .final_message = "",
     .check =
         [](Arena& a) {
           expect_folder_pieces(a, "", "BIG", 3, a.sources.at("big.dat"));
         }},
    // The erase never deletes a source, under any of its names: a second
    // name of the source on the medium stops it.
    {.name = "EraseMeetsASecondNameOfTheSource",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 1000, 19);
           a.file("stick/A.TXT", "a");
           a.scratch.make_dir("stick");
           EXPECT_EQ(
               ::link(a.at("BIG.DAT").c_str(), a.at("stick/COPY.DAT").c_str()),
               0);
         },
     .args = {"BIG.DAT", "/c", "/x"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "x",
     .medium = {"stick/"},
     .exit_status = 255,
     .final_message = kErrClear,
     .check = nullptr,
     .kept = {"stick/COPY.DAT"}},
    // The erase does not leave the medium's file system: what another file
    // system mounted inside holds stays.
    {.name = "EraseMeetsAMountPoint",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 1000, 20);
           a.file("outside/data/precious.txt", "precious");
           a.file("stick/A.TXT", "a");
           a.small_mount("stick/mnt", "1m");
           a.file("stick/mnt/on-tmpfs.txt", "kept");
         },
     .args = {"BIG.DAT", "/c", "/x"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "x",
     .medium = {"stick/"},
     .exit_status = 255,
     .final_message = kErrClear,
     .check = nullptr,
     .kept = {"stick/mnt/on-tmpfs.txt"}},
    // A name on the medium that spells a path (".x\l\victim") is deleted
    // only beneath the medium's folder: never through the link ".x/l".
    {.name = "EraseMeetsANameThatLeadsThroughALink",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 1000, 42);
           a.file("outside/victim", "the only copy");
           a.link("../../outside", "stick/.x/l");
           a.file("stick/.x\\l\\victim", "spells a path");
         },
     .args = {"BIG.DAT", "/c", "/x"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "x",
     .medium = {"stick/"},
     .exit_status = 255,
     .final_message = kErrClear,
     .check = nullptr,
     .kept = {"stick/.x/l"},
     .err_names = "stick/.x/l"},
    {.name = "EraseMeetsABindMount",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 1000, 21);
           a.file("outside/data/precious.txt", "precious");
           a.bind_mount("outside/data", "stick/mnt");
         },
     .args = {"BIG.DAT", "/c", "/x"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "x",
     .medium = {"stick/"},
     .exit_status = 255,
     .final_message = kErrClear},
    // Folders whose names begin with a point are left by the erase.
    {.name = "EraseLeavesDotFolders",
     .arrange =
         [](Arena& a) {
           a.source("BIG.DAT", 1000, 22);
           a.file("stick/.Trash-1000/files/old.txt", "old");
           a.file("stick/A.TXT", "a");
         },
     .args = {"BIG.DAT", "/c", "/x"},
     .working_dir = "",
     .env = {{"MORVAXEL_DRIVE_A", "@/stick"}},
     .keys = "x",
     .medium = {"stick/"},
     .exit_status = 0,
     .final_message = "",
     .check =
         [](Arena& a) {
           EXPECT_EQ(list_folder(a.at("stick")),
                     (std::vector<std::string>{".Trash-1000", "BIG.001"}));
           EXPECT_EQ(read_file(a.at("stick/BIG.001")), a.sources.at("BIG.DAT"));
         },
     .kept = {"stick/.Trash-1000/files/old.txt"}},
    // /n with two sources of one base name: the second set would begin over
    // the first set's REPORT.001, so the run stops before that piece and
    // the first set keeps every byte.
    {.name = "NewSetsOfOneBaseName",
     .arrange =
         [](Arena& a) {
           a.source("report.dat", 70000, 23);
           a.source("report.txt", 30000, 24);
         },
     .args = {"report.dat", "report.txt", "/n", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"REPORT.###"},
     .exit_status = 255,
     .final_message = ex::kErrPieceOfEarlierSet,
     .check =
         [](Arena& a) {
           expect_folder_pieces(a, "", "REPORT", 2, a.sources.at("report.dat"));
         }},
    {.name = "NewSetsNamedByTheTargetNameAndASource",
     .arrange =
         [](Arena& a) {
           a.source("A.DAT", 1000, 25);
           a.source("B.DAT", 1000, 26);
         },
     .args = {"A.DAT", "B.DAT", "/n", "/d:c:", "/t:B"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {"B.###"},
     .exit_status = 255,
     .final_message = ex::kErrPieceOfEarlierSet,
     .check =
         [](Arena& a) {
           expect_folder_pieces(a, "", "B", 1, a.sources.at("A.DAT"));
         }},
    // A source name too long for its field is never cut: cut, this one
    // would name the file B.
    {.name = "SourceNameTooLong",
     .arrange = [](Arena& a) { a.source("B", 1000, 27); },
     .args = {"B" + std::string(260, '/') + "BIG.DAT", "/d:c:"},
     .working_dir = "",
     .env = {},
     .keys = "",
     .medium = {},
     .exit_status = 255,
     .final_message = ex::kErrPathTooLong},
};

INSTANTIATE_TEST_SUITE_P(Cases, Safety, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SafetyCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the folder of a series stays the folder it was ------------------------

// The folder of a series swapped for a link between two diskettes: the next
// image is neither made nor written where the link leads.  So is the folder
// above the folders that the series' number names.
TEST(SeriesFolder, SwappedForALinkBetweenDiskettesIsNotFollowed) {
  struct Case {
    const char* pattern;  // beneath disks/
    const char* second;   // the second image, beneath disks/
  };
  for (const Case& c :
       {Case{"d###.img", "d002.img"}, Case{"s###/d.img", "s002/d.img"}}) {
    SCOPED_TRACE(c.pattern);
    ScratchDir scratch;
    write_random_file(scratch.file("BIG.DAT"), 2000000, 43);
    std::string elsewhere = scratch.make_dir("elsewhere");
    scratch.make_dir("elsewhere/s002");
    make_image(elsewhere + "/" + c.second);
    std::string before = read_file(elsewhere + "/" + c.second).value_or("");
    std::vector<std::string> there = list_folder(elsewhere);
    Interactive run({"BIG.DAT"}, scratch.path,
                    {{"MORVAXEL_DRIVE_A",
                      scratch.file(std::string("disks/") + c.pattern)}});
    ASSERT_TRUE(run.wait_for("- strike any key"));
    run.press("x");
    ASSERT_TRUE(run.wait_for("- strike any key", 2));
    ASSERT_EQ(
        rename(scratch.file("disks").c_str(), scratch.file("first").c_str()),
        0);
    ASSERT_EQ(symlink(elsewhere.c_str(), scratch.file("disks").c_str()), 0);
    run.press("x");
    EXPECT_EQ(run.finish(), 255) << run.shown;
    EXPECT_TRUE(run.shown.ends_with(ex::stopped(ex::kErrWrite))) << run.shown;
    EXPECT_EQ(list_folder(elsewhere), there);
    EXPECT_TRUE(read_file(elsewhere + "/" + c.second) == before)
        << "the image where the link leads was written";
    std::string first = std::string(c.pattern) == "d###.img"
                            ? "first/d001.img"
                            : "first/s001/d.img";
    EXPECT_TRUE(fsck_clean(scratch.file(first)));
  }
}

// ---- the folder of a run of pieces is walked once ---------------------------

// Pieces on a hard disk go into the folder that the first piece's walk
// found and checked.  Swapped for a link between two pieces (the source, a
// FIFO that the test feeds, holds the run between them), that folder keeps
// the rest of its pieces wherever it was moved to; one that is gone is
// walked again from its name, and the link now standing there stops the run.
// Nothing is made where the link leads.
TEST(PieceFolder, SwappedForALinkBetweenPiecesIsNotFollowed) {
  struct Case {
    const char* name;
    bool remove;  // the pieces and the folder are removed, not moved
    int status;
  };
  const Case cases[] = {{"moved", false, 0}, {"removed", true, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    scratch.make_dir("c/sub");
    scratch.make_dir("dd/sub");
    std::string elsewhere = scratch.make_dir("elsewhere");
    ASSERT_EQ(mkfifo(scratch.file("c/sub/PIPE.DAT").c_str(), 0644), 0);
    std::string bytes = random_bytes(130000, 44);
    Interactive run({"PIPE.DAT", "/d:d:"}, scratch.file("c/sub"),
                    {{"MORVAXEL_DRIVE_C", scratch.file("c")},
                     {"MORVAXEL_DRIVE_D", scratch.file("dd")}});
    int source = open(scratch.file("c/sub/PIPE.DAT").c_str(), O_WRONLY);
    ASSERT_GE(source, 0);
    ASSERT_EQ(write(source, bytes.data(), 60000), 60000);
    for (int i = 0; i < 3000 && !file_exists(scratch.file("dd/sub/PIPE.002"));
         ++i) {
      usleep(10000);
    }
    ASSERT_TRUE(file_exists(scratch.file("dd/sub/PIPE.002")));
    if (c.remove) {
      ASSERT_EQ(
          system(("rm -r " + shell_quote(scratch.file("dd/sub"))).c_str()), 0);
    } else {
      ASSERT_EQ(rename(scratch.file("dd/sub").c_str(),
                       scratch.file("dd/moved").c_str()),
                0);
    }
    ASSERT_EQ(symlink(elsewhere.c_str(), scratch.file("dd/sub").c_str()), 0);
    // The run may stop before it has read all: a pipe without a reader
    // must not end the test.
    signal(SIGPIPE, SIG_IGN);
    (void)!write(source, bytes.data() + 60000, bytes.size() - 60000);
    close(source);
    EXPECT_EQ(run.finish(), c.status) << run.shown;
    EXPECT_TRUE(list_folder(elsewhere).empty());
    if (!c.remove) {
      std::string joined;
      for (const char* piece : {"PIPE.001", "PIPE.002", "PIPE.003"}) {
        joined += read_file(scratch.file("dd/moved/") + piece).value_or("");
      }
      EXPECT_TRUE(joined == bytes) << "the pieces do not give the source";
    } else {
      EXPECT_TRUE(run.shown.ends_with(ex::stopped(ex::kErrWrite))) << run.shown;
    }
  }
}

// The calls that move a piece's bytes, whichever way they go.
bool moves_bytes(const std::string& call) {
  for (const char* mover : {"copy_file_range", "read", "write", "pread64",
                            "pwrite64", "sendfile", "splice"}) {
    if (call == mover) return true;
  }
  return false;
}

// The folder of a run of pieces is walked once, whatever lies above it: each
// piece after the first is made relative to the folder already open and
// checked, with nothing looked up by name in between.  A new piece costs its
// create, the copy and its close; one that replaces a piece of an earlier
// run adds a look at what stands at its name through a descriptor that only
// names it, and the open for writing goes through that descriptor.
TEST(PieceFolder, IsWalkedOnceAndEveryPieceIsMadeRelativeToIt) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    bool replaces;  // an earlier run left the pieces
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"new pieces", false, {"openat", "copy", "close"}},
      // The folder's listing tells that the name is taken: no create is
      // tried.
      {"replaced pieces",
       true,
       {"openat", "statx", "openat", "close", "copy", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    scratch.make_dir("c/Sub");
    scratch.make_dir("dd/SUB");
    std::string bytes =
        write_random_file(scratch.file("c/Sub/big.dat"), 1000000, 46);
    const std::vector<std::pair<std::string, std::string>> env = {
        {"MORVAXEL_DRIVE_C", scratch.file("c")},
        {"MORVAXEL_DRIVE_D", scratch.file("dd")},
        {"ASAN_OPTIONS", "detect_leaks=0"}};
    std::string run =
        shell_quote(MORVAXEL_BINARY) + " big.dat /d:d: >/dev/null";
    if (c.replaces) {
      ASSERT_EQ(run_shell(run, scratch.file("c/Sub"), env).status, 0);
    }
    ShellResult r =
        run_shell("strace -f -qq -o " + shell_quote(scratch.file("trace.txt")) +
                      " " + run,
                  scratch.file("c/Sub"), env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> pieces = piece_files(scratch.file("dd/SUB"));
    EXPECT_EQ(pieces.size(), 21u);
    std::string joined;
    for (const std::string& piece : pieces) {
      joined += read_file(scratch.file("dd/SUB/") + piece).value_or("");
    }
    EXPECT_TRUE(joined == bytes) << "the pieces do not give the source";
    std::string trace = read_file(scratch.file("trace.txt")).value_or("");
    // The calls from the second piece's create to the last piece's close,
    // cut into pieces at each create.
    std::size_t from = trace.find("\"BIG.002\"");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(trace.find("\"BIG.021\""), std::string::npos);
    from = trace.rfind('\n', from) + 1;
    const std::size_t to = trace.size();
    std::vector<std::vector<std::string>> calls;
    std::string piece;  // the piece whose calls these are
    for (std::size_t at = from; at < to;) {
      std::size_t end = trace.find('\n', at);
      std::string line = trace.substr(at, end - at);
      at = end + 1;
      // "PID  call(...": the process number, then spaces, then the call.
      std::size_t open = line.find('(');
      std::size_t name = line.find_first_not_of(' ', line.find(' '));
      std::string call = line.substr(name, open - name);
      std::string args = line.substr(open + 1);
      // What the run shows is no call of a piece.
      if (call == "write" && (args.starts_with("1,") || args.starts_with("2,")))
        continue;
      if (call == "openat" && args.starts_with("AT_FDCWD")) {
        // The file looked at is opened through its descriptor, by no name.
        EXPECT_TRUE(args.starts_with("AT_FDCWD, \"/proc/self/fd/")) << line;
      } else if (call == "openat") {
        // Relative to the folder's descriptor, never by a path, and never
        // through a link: a create, or a look at what stands at the name
        // that opens nothing.
        EXPECT_TRUE(
            line.find("O_CREAT|O_EXCL|O_NOFOLLOW") != std::string::npos ||
            line.find("O_NOFOLLOW|O_CLOEXEC|O_PATH") != std::string::npos)
            << line;
        std::size_t quote = args.find('"');
        std::string named =
            args.substr(quote + 1, args.find('"', quote + 1) - quote - 1);
        if (named != piece) calls.emplace_back();
        piece = named;
      } else if (call == "statx" || call == "newfstatat") {
        EXPECT_NE(args.find(", \"\", "), std::string::npos)
            << "a look-up by name: " << line;
      }
      ASSERT_FALSE(calls.empty()) << line;
      std::string shape = moves_bytes(call) ? "copy" : call;
      if (calls.back().empty() || shape != "copy" ||
          calls.back().back() != "copy") {
        calls.back().push_back(shape);
      }
      // The close after the copy ends the piece, and the last piece ends
      // what is followed.
      const std::vector<std::string>& now = calls.back();
      if (calls.size() == 20 && now.size() >= 2 && now.back() == "close" &&
          now[now.size() - 2] == "copy") {
        break;
      }
    }
    ASSERT_EQ(calls.size(), 20u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i], c.calls) << "piece " << i + 2;
    }
  }
}

// Whether a process that `tracer` started holds `path` open as a descriptor
// that only names it (O_PATH).
bool holds_path_descriptor(pid_t tracer, const std::string& path) {
  std::string t = std::to_string(tracer);
  std::string children =
      read_file("/proc/" + t + "/task/" + t + "/children").value_or("");
  for (std::size_t at = 0; at < children.size();) {
    std::size_t end = children.find(' ', at);
    if (end == std::string::npos) end = children.size();
    std::string proc = "/proc/" + children.substr(at, end - at);
    at = end + 1;
    for (const std::string& fd : list_folder(proc + "/fd")) {
      char target[4096];
      ssize_t n = readlink((proc + "/fd/" + fd).c_str(), target, sizeof target);
      if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path) {
        continue;
      }
      std::string info = read_file(proc + "/fdinfo/" + fd).value_or("");
      std::size_t flags = info.find("flags:");
      if (flags != std::string::npos &&
          (std::stoul(info.substr(flags + 6), nullptr, 8) & O_PATH) != 0) {
        return true;
      }
    }
  }
  return false;
}

// Whatever takes a replaced piece's name after the run has looked at the
// file there is never opened, followed or written: strace holds the run up
// right after the look while the name is swapped for a FIFO that a reader
// waits on, a link to a file off the medium, or a real device node.  The
// piece goes into the file that was looked at, under the name it has by
// then.
TEST(PieceFolder, ANameTakenAfterTheLookIsNeverOpened) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  enum class Swap { kFifo, kLink, kDevice };
  const std::pair<Swap, const char*> swaps[] = {
      {Swap::kFifo, "FIFO"}, {Swap::kLink, "link"}, {Swap::kDevice, "device"}};
  for (const auto& [swap, name] : swaps) {
    SCOPED_TRACE(name);
    ScratchDir scratch;
    scratch.make_dir("c");
    scratch.make_dir("dd");
    std::string bytes = write_random_file(scratch.file("c/one.dat"), 1000, 47);
    const std::string piece = scratch.file("dd/ONE.001");
    ASSERT_TRUE(write_file(piece, "an earlier run's piece"));
    ASSERT_TRUE(write_file(scratch.file("victim"), "the only copy"));
    pid_t tracer = fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      if (chdir(scratch.file("c").c_str()) != 0) _exit(127);
      setenv("MORVAXEL_DRIVE_C", scratch.file("c").c_str(), 1);
      setenv("MORVAXEL_DRIVE_D", scratch.file("dd").c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e",
             "trace=statx", "-e", "inject=statx:delay_exit=400000",
             MORVAXEL_BINARY, "one.dat", "/d:d:", static_cast<char*>(nullptr));
      _exit(127);
    }
    bool held = false;
    for (int i = 0; i < 10000 && !held; ++i) {
      held = holds_path_descriptor(tracer, piece);
      if (!held) usleep(2000);
    }
    EXPECT_TRUE(held) << "the run never looked at the piece";
    ASSERT_EQ(rename(piece.c_str(), scratch.file("dd/ONE.kept").c_str()), 0);
    pid_t reader = -1;
    mode_t made = 0;
    if (swap == Swap::kFifo) {
      ASSERT_EQ(mkfifo(piece.c_str(), 0666), 0);
      made = S_IFIFO;
      reader = fork();
      ASSERT_GE(reader, 0);
      // Released only when something opens the FIFO for writing.
      if (reader == 0) _exit(open(piece.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    } else if (swap == Swap::kLink) {
      ASSERT_EQ(symlink(scratch.file("victim").c_str(), piece.c_str()), 0);
      made = S_IFLNK;
    } else if (mknod(piece.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
      made = S_IFCHR;  // the null device: bytes written there are lost
    } else {
      ASSERT_EQ(symlink("nowhere", piece.c_str()), 0);  // needs root
      made = S_IFLNK;
    }
    int status = -1;
    ASSERT_EQ(waitpid(tracer, &status, 0), tracer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(read_file(scratch.file("dd/ONE.kept")) == bytes)
        << "the piece is not in the file that was looked at";
    struct stat st;
    ASSERT_EQ(lstat(piece.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, made);
    EXPECT_EQ(read_file(scratch.file("victim")), "the only copy");
    if (reader > 0) {
      EXPECT_EQ(waitpid(reader, &status, WNOHANG), 0)
          << "the FIFO was opened for writing";
      kill(reader, SIGKILL);
      waitpid(reader, nullptr, 0);
    }
  }
}

// A folder of descriptors at /proc/self/fd that is not the kernel's (a /proc
// made as a plain folder, or another file system put over it) may hold links
// at the descriptors' numbers, to any file.  Nothing is opened or named
// through it: a piece that replaces one of an earlier run is opened again by
// its name, and a rebuilt file has a name of its own until it is whole, as
// where /proc is not there.  Each case runs in a mount namespace of its own,
// where a folder of links to a file off the medium is put over the run's
// /proc/PID/fd (needs root); the run must end as it does without it.
TEST(DescriptorFolder, OneThatIsNotTheKernelsIsNeverFollowed) {
  if (!tool_available("unshare")) GTEST_SKIP() << "unshare is not installed";
  // A mount namespace of its own needs root (CAP_SYS_ADMIN).
  const ShellResult probe = run_shell("unshare -m true", "/", {});
  if (probe.status != 0) {
    GTEST_SKIP() << "needs root for a mount namespace: " << probe.err;
  }
  struct Case {
    const char* name;
    const char* command;            // run in the scratch folder's "c"
    std::vector<std::string> made;  // what the run leaves, in "dd"
  };
  const Case cases[] = {
      {"pieces that replace an earlier run's",
       " one.dat /d:d:",
       {"ONE.001", "ONE.002", "ONE.003"}},
      {"a file rebuilt by a join", " 'D:\\ONE.001' /j", {"../c/ONE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    scratch.make_dir("c");
    scratch.make_dir("dd");
    const std::vector<std::pair<std::string, std::string>> env = {
        {"MORVAXEL_DRIVE_C", scratch.file("c")},
        {"MORVAXEL_DRIVE_D", scratch.file("dd")}};
    const std::string run = shell_quote(MORVAXEL_BINARY) + c.command;
    // The earlier run, and the pieces that the join takes.
    const std::string split = shell_quote(MORVAXEL_BINARY) + " one.dat /d:d:";
    write_random_file(scratch.file("c/one.dat"), 120000, 48);
    ASSERT_EQ(run_shell(split, scratch.file("c"), env).status, 0);
    const std::string bytes =
        write_random_file(scratch.file("c/one.dat"), 120000, 49);
    if (std::string(c.command).find("/j") != std::string::npos) {
      ASSERT_EQ(run_shell(split, scratch.file("c"), env).status, 0);
      ASSERT_EQ(unlink(scratch.file("c/one.dat").c_str()), 0);
    } else {
      ASSERT_TRUE(write_file(scratch.file("c/one.dat"), bytes));
    }
    const std::string victim = scratch.file("victim");
    ASSERT_TRUE(write_file(victim, "the only copy"));
    // What the same run shows where /proc is the kernel's, on a copy.
    ASSERT_TRUE(shell_ok("mkdir copy && cp -a c dd copy/", scratch.path));
    const ShellResult plain =
        run_shell(run, scratch.file("copy/c"),
                  {{"MORVAXEL_DRIVE_C", scratch.file("copy/c")},
                   {"MORVAXEL_DRIVE_D", scratch.file("copy/dd")}});
    const ShellResult r = run_shell(
        "unshare -m sh -c 'mount --make-rprivate / && "
        "mount -t tmpfs none /proc/$$/fd && "
        "for n in $(seq 3 40); do ln -s " +
            shell_quote(victim) +
            " /proc/$$/fd/$n || exit 77; done && exec \"$0\" \"$@\" || "
            "exit 77' " +
            run,
        scratch.file("c"), env);
    if (r.status == 77) GTEST_SKIP() << "cannot put a folder over /proc/PID/fd";
    EXPECT_EQ(r.status, plain.status) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
    EXPECT_TRUE(read_file(victim) == "the only copy")
        << "the file off the medium was written or named through a link";
    std::string joined;
    for (const std::string& made : c.made) {
      const std::string path = scratch.file("dd/") + made;
      joined += read_file(path).value_or("?");
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << made;
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << made;
    }
    EXPECT_TRUE(joined == bytes) << "the files made do not give the source";
  }
}

// ---- a piece is on the medium before the next prompt and the completion ---

// The system calls of a run, one per line, as strace shows them.
std::vector<std::string> traced_run(const std::string& folder,
                                    const std::string& drive_a,
                                    const std::string& keys) {
  std::string command = "printf " + shell_quote(keys) +
                        " | strace -f -qq -y -s 400 -o trace.txt -e "
                        "trace=openat,fsync,close,write " +
                        shell_quote(MORVAXEL_BINARY) + " BIG.DAT >/dev/null";
  ShellResult r = run_shell(command, folder,
                            {{"MORVAXEL_DRIVE_A", drive_a},
                             // The leak check does not work under ptrace.
                             {"ASAN_OPTIONS", "detect_leaks=0"}});
  EXPECT_EQ(r.status, 0) << r.err;
  return read_lines(folder + "/trace.txt");
}

// The first line at or after `from` that holds `text`; lines.size() if none.
std::size_t line_with(const std::vector<std::string>& lines,
                      const std::string& text, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  return lines.size();
}

// The descriptor an openat line returned, with the path strace gives it
// ("... = 4</M/BIG.001>" gives "4</M/BIG.001>").
std::string returned_fd(const std::string& line) {
  std::size_t at = line.rfind("= ");
  return at == std::string::npos ? "?" : line.substr(at + 2);
}

// Whether `line` opens `path`, by that name or relative to a folder.
bool opens(const std::string& line, const std::string& path) {
  return line.find("openat(") != std::string::npos &&
         returned_fd(line).ends_with("<" + path + ">");
}

// The file `path` was opened, then synced and closed, all before the line
// `before`.
void expect_synced_before(const std::vector<std::string>& lines,
                          const std::string& path, std::size_t before) {
  std::size_t opened = lines.size();
  // The last open of it before that line.
  for (std::size_t i = 0; i < before && i < lines.size(); ++i) {
    if (opens(lines[i], path)) opened = i;
  }
  ASSERT_LT(opened, before) << path << " not opened before line " << before;
  std::string fd = returned_fd(lines[opened]);
  std::size_t synced = line_with(lines, "fsync(" + fd + ")", opened);
  EXPECT_LT(synced, before) << path << " is not synced in time";
}

TEST(Flushes, EveryPieceIsOnTheMediumBeforeThePromptThatFollowsIt) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 2000000, 28);
  // Two images of a series: the first is synced and closed before the user
  // is asked for the second diskette, the second before the completion.
  std::vector<std::string> lines =
      traced_run(scratch.path, scratch.file("disks/d###.img"), "xx");
  std::size_t second_prompt = line_with(lines, "Currently on Disk #2");
  std::size_t completed = line_with(lines, "File Splitting Completed");
  ASSERT_LT(second_prompt, completed);
  ASSERT_LT(completed, lines.size());
  expect_synced_before(lines, scratch.file("disks/d001.img"), second_prompt);
  expect_synced_before(lines, scratch.file("disks/d002.img"), completed);
}

TEST(Flushes, APieceOnAFolderDisketteIsSyncedWithItsFolder) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 200000, 29);
  std::string stick = scratch.make_dir("stick");
  std::vector<std::string> lines = traced_run(scratch.path, stick, "x");
  std::size_t completed = line_with(lines, "File Splitting Completed");
  ASSERT_LT(completed, lines.size());
  expect_synced_before(lines, stick + "/BIG.001", completed);
  expect_synced_before(lines, stick, completed);
}

}  // namespace
}  // namespace morvaxel::test_support
