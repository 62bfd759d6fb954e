// End-to-end: a join from a medium whose reads fail.  The set lies on an
// ext2 file system whose blocks come through the kernel's loop device from
// a FUSE file (nbdfuse) served by nbdkit, whose script fails with EIO every
// read that touches a chosen sector.  The join must read around the bad
// sectors, take only the unreadable bytes as lost, and rebuild them from
// the recovery pieces, or name each piece and its unreadable bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/compare.h"
#include "support/floppy.h"

namespace morvaxel::test_support {
namespace {

constexpr int kBlock = 4096;  // the file system's block, the page's size

// Why this machine cannot serve a failing medium; empty when it can.
std::string missing_for_bad_medium() {
  if (geteuid() != 0) return "mounting a loop device needs root";
  struct stat st;
  if (stat("/dev/fuse", &st) != 0) return "no /dev/fuse";
  if (stat("/dev/loop-control", &st) != 0) return "no loop devices";
  for (const char* tool : {"nbdkit", "nbdfuse", "mke2fs", "debugfs"}) {
    if (!tool_available(tool)) return std::string(tool) + " missing";
  }
  return "";
}

// A set BIG of `bytes` in pieces of 50000 bytes with /p:`n`, on an ext2
// image served through nbdkit and nbdfuse and mounted read-only at FS.
struct BadMedium {
  ScratchDir scratch;
  std::string set = scratch.make_dir("set");
  std::string out = scratch.make_dir("out");
  std::string mnt = scratch.make_dir("mnt");
  std::string fs = scratch.make_dir("fs");
  std::string image = scratch.file("disk.img");
  std::string source;
  std::string why_not;  // why the medium could not be made
  bool mounted = false;
  bool served = false;
  std::string server;  // the process id of nbdfuse, once started

  BadMedium(std::size_t bytes, int n) {
    source = random_bytes(bytes, 41);
    write_file(set + "/big.dat", source);
    RunResult r = run_morvaxel(
        {"big.dat", "/d:c:", "/t:BIG", "/s:50000", "/p:" + std::to_string(n)},
        set);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    unlink((set + "/big.dat").c_str());
    ShellResult m =
        run_shell("mke2fs -q -F -t ext2 -b 4096 -d " + shell_quote(set) + " " +
                  shell_quote(image) + " 4M");
    if (m.status != 0) why_not = "mke2fs: " + m.err;
  }

  // The image's block that holds block `logical` of file `name`.
  long physical_block(const std::string& name, int logical) const {
    ShellResult m =
        run_shell("debugfs -R " +
                  shell_quote("bmap /" + name + " " + std::to_string(logical)) +
                  " " + shell_quote(image) + " 2>/dev/null");
    return m.status == 0 && !m.out.empty() ? std::stol(m.out) : -1;
  }

  // Serves the image with every read that touches one of `bad` (image
  // offsets of 512-byte sectors) failing, and mounts it at FS.
  bool serve(const std::vector<long>& bad) {
    std::string ranges;
    for (long sector : bad) {
      ranges += ' ';
      ranges += std::to_string(sector);
    }
    const std::string plugin = scratch.file("bad-sectors.sh");
    const std::string img = shell_quote(image);
    std::string script = "#!/bin/sh\ncase \"$1\" in\n";
    script += "  get_size) stat -c %s " + img + " ;;\n";
    script += "  pread)\n    count=$3 offset=$4\n";
    script += "    for s in" + ranges + "; do\n";
    script += "      if [ $offset -lt $((s + 512)) ] && ";
    script += "[ $((offset + count)) -gt $s ]; then\n";
    script += "        echo 'EIO bad sector' >&2; exit 1\n      fi\n    done\n";
    script += "    dd if=" + img;
    script += " skip=$offset count=$count iflag=skip_bytes,count_bytes";
    script += " status=none ;;\n  can_write) exit 3 ;;\n  *) exit 2 ;;\nesac\n";
    write_file(plugin, script);
    chmod(plugin.c_str(), 0755);
    ShellResult m =
        run_shell("nbdfuse --readonly " + shell_quote(mnt + "/disk.img") +
                  " --command nbdkit -s sh " + shell_quote(plugin) +
                  " >/dev/null 2>&1 </dev/null & echo $!; i=0; while [ ! -e " +
                  shell_quote(mnt + "/disk.img") +
                  " ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done; [ -e " +
                  shell_quote(mnt + "/disk.img") + " ]");
    server = m.out.substr(0, m.out.find('\n'));
    served = m.status == 0;
    if (!served) {
      why_not = "nbdfuse did not serve the image";
      return false;
    }
    m = run_shell("mount -o loop,ro -t ext2 " + shell_quote(mnt + "/disk.img") +
                  " " + shell_quote(fs));
    mounted = m.status == 0;
    if (!mounted) why_not = "the loop mount failed: " + m.err;
    return mounted;
  }

  // Whatever was started is taken down, even when it never served or a
  // mount is still busy: a server left running would outlive the suite.
  ~BadMedium() {
    if (mounted) {
      run_shell("umount " + shell_quote(fs) + " || umount -l " +
                shell_quote(fs));
    }
    if (server.empty()) return;
    run_shell("umount " + shell_quote(mnt) + " 2>/dev/null || umount -l " +
              shell_quote(mnt) + " 2>/dev/null; i=0; while kill -0 " + server +
              " 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done;" +
              " kill -9 " + server + " 2>/dev/null; true");
  }

  // A bad sector in block `logical` of piece `name`, 512 bytes into it.
  long sector_in(const std::string& name, int logical) const {
    const long block = physical_block(name, logical);
    return block < 0 ? -1 : block * kBlock + 512;
  }
};

std::string bytes_of_block(int logical) {
  return "bytes " + std::to_string(logical * kBlock) + " to " +
         std::to_string(logical * kBlock + kBlock - 1);
}

TEST(RecoveryBadSectors, UnreadableBytesAtOtherPlacesAreRebuilt) {
  const std::string missing = missing_for_bad_medium();
  if (!missing.empty()) GTEST_SKIP() << missing;
  // 11 pieces and one recovery piece: three pieces each lose a block, each
  // at another position, which one recovery piece rebuilds.
  BadMedium m(534567, 1);
  if (!m.why_not.empty()) GTEST_SKIP() << m.why_not;
  const long a = m.sector_in("BIG.002", 1);
  const long b = m.sector_in("BIG.005", 7);
  const long c = m.sector_in("BIG.011", 3);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  if (!m.serve({a, b, c})) GTEST_SKIP() << m.why_not;
  // The medium does fail: a plain read of the piece stops.
  ShellResult cat =
      run_shell("cat " + shell_quote(m.fs + "/BIG.002") + " >/dev/null");
  ASSERT_NE(cat.status, 0) << "the bad sector was read";

  RunResult r = run_morvaxel({m.fs + "/BIG.001", "/j"}, m.out);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << "\n" << r.err;
  EXPECT_EQ(read_file(m.out + "/big.dat"), m.source);
  for (const auto& [piece, block] : std::vector<std::pair<std::string, int>>{
           {"BIG.002", 1}, {"BIG.005", 7}, {"BIG.011", 3}}) {
    EXPECT_NE(r.out.find("\r\nRebuilt Set Piece: "), std::string::npos);
    const std::string note = piece + ": join: rebuilt from ";
    const std::size_t at = r.err.find(note);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find("(unreadable at " + bytes_of_block(block) + ")"),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(list_folder(m.out), std::vector<std::string>{"big.dat"});
}

// A diskette drive set to a folder on the failing medium: the piece whose
// read fails in the join's order goes aside, read around its bad block, the
// pieces after it and the recovery piece are taken as they come, and the
// unreadable blocks of the three are rebuilt.
TEST(RecoveryBadSectors, ADisketteOnTheFailingMediumIsRepaired) {
  const std::string missing = missing_for_bad_medium();
  if (!missing.empty()) GTEST_SKIP() << missing;
  BadMedium m(534567, 1);
  if (!m.why_not.empty()) GTEST_SKIP() << m.why_not;
  const std::vector<std::pair<std::string, int>> bad = {
      {"BIG.002", 1}, {"BIG.005", 7}, {"BIG.011", 3}};
  std::vector<long> sectors;
  for (const auto& [piece, block] : bad) {
    sectors.push_back(m.sector_in(piece, block));
    ASSERT_GE(sectors.back(), 0);
  }
  if (!m.serve(sectors)) GTEST_SKIP() << m.why_not;
  RunResult r = floppy::run_floppy({"A:BIG.001", "/j"}, m.out,
                                   std::string(20, 'k'), m.fs);
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out) << "\n" << r.err;
  EXPECT_EQ(read_file(m.out + "/big.dat"), m.source);
  EXPECT_NE(r.err.find("morvaxel: A:BIG.002: join: unreadable at " +
                       bytes_of_block(1) + " on its diskette"),
            std::string::npos)
      << r.err;
  for (const auto& [piece, block] : bad) {
    EXPECT_NE(r.out.find("\r\nRebuilt Set Piece: A:" + piece),
              std::string::npos);
    const std::string note = "A:" + piece + ": join: rebuilt from ";
    const std::size_t at = r.err.find(note);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find("(unreadable at " + bytes_of_block(block) + ")"),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(list_folder(m.out), std::vector<std::string>{"big.dat"});
}

TEST(RecoveryBadSectors, TheSamePositionInTooManyPiecesStopsNamingTheBytes) {
  const std::string missing = missing_for_bad_medium();
  if (!missing.empty()) GTEST_SKIP() << missing;
  BadMedium m(534567, 1);
  if (!m.why_not.empty()) GTEST_SKIP() << m.why_not;
  const long a = m.sector_in("BIG.003", 4);
  const long b = m.sector_in("BIG.008", 4);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  if (!m.serve({a, b})) GTEST_SKIP() << m.why_not;
  RunResult r = run_morvaxel({m.fs + "/BIG.001", "/j"}, m.out);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_EQ(r.err, "morvaxel: BIG.003 (unreadable at " + bytes_of_block(4) +
                       ") and BIG.008 (unreadable at " + bytes_of_block(4) +
                       ") are lost or bad; BIG.R01 rebuilds one; one more "
                       "piece is needed\n");
  EXPECT_NE(r.out.find(" is lost and too few recovery pieces are left - "
                       "stopped"),
            std::string::npos)
      << escaped(r.out);
  EXPECT_EQ(list_folder(m.out), std::vector<std::string>{});
}

}  // namespace
}  // namespace morvaxel::test_support
