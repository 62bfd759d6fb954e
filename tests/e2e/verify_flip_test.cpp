// End-to-end: /w against a medium that changes a byte between the write and
// the read-back.  strace holds the run in the call just before the
// read-back (the cache of the image dropped once the read-back has opened
// it) while the test flips one byte of the image file.  The run must leave
// every diskette image holding only good pieces of the set, each piece
// once, and a join of the series must give back the sources.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

const std::string kRetryQuestion =
    "\r\nInsert another diskette to write it again - strike any key (Esc "
    "stops)";

// Where the first file's data begin on a blank 1.44 MB image: the boot
// sector, two FATs of 9 sectors and 14 sectors of root directory.
constexpr std::uint64_t kDataStart = 33 * 512;

// One byte to flip: in `file` (an image of the series, "disks/d001.img"
// ..., or a file in a folder, relative to the scratch folder), once the
// read-back has opened it for the `occurrence`-th time, at the offset the
// shell expression `offset` gives, written as `byte`.
struct Flip {
  std::string file;
  int occurrence = 1;
  std::string offset;
  unsigned char byte = 0;
};

struct FlipBench {
  ScratchDir scratch;
  std::string sources;

  explicit FlipBench(std::size_t size, const std::string& name = "BIG.DAT") {
    sources = write_random_file(scratch.file(name), size, 3001);
    scratch.make_dir("disks");
  }

  std::string image(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "disks/d%03d.img", n);
    return scratch.file(name);
  }

  // The splitter under strace with the flip beside it; `strace_more` adds
  // injections.  The flip must have happened.
  ShellResult run(const std::string& args, const Flip& flip,
                  const std::string& strace_more = "") {
    char octal[8];
    std::snprintf(octal, sizeof octal, "\\%03o", flip.byte);
    const std::string opened =
        flip.file.substr(flip.file.rfind('/') + 1) + "\", O_RDONLY";
    std::string command =
        "rm -f trace.txt flipped; (printf xxxxxxxxxx | strace -f -qq -o "
        "trace.txt -e trace=openat,fadvise64,pwrite64 "
        "-e inject=fadvise64:delay_enter=1000000 " +
        strace_more + " " + shell_quote(MORVAXEL_BINARY) + " " + args +
        " >out.txt 2>err.txt; echo $? >status.txt) & ";
    if (flip.file.empty()) {
      command += "touch flipped; ";
    } else {
      command +=
          "for i in $(seq 1500); do "
          "  n=$(grep -cF " +
          shell_quote(opened) +
          " trace.txt 2>/dev/null); "
          "  if [ \"${n:-0}\" -ge " +
          std::to_string(flip.occurrence) +
          " ]; then "
          "    at=" +
          flip.offset + "; printf '" + octal + "' | dd of=" + flip.file +
          " bs=1 seek=$at conv=notrunc status=none && touch flipped; "
          "    break; "
          "  fi; sleep 0.01; "
          "done; ";
    }
    command += "wait; exit $(cat status.txt)";
    ShellResult r =
        run_shell(command, scratch.path,
                  {{"MORVAXEL_DRIVE_A", scratch.file("disks/d###.img")},
                   {"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_TRUE(file_exists(scratch.file("flipped"))) << "no flip";
    r.out = read_file(scratch.file("out.txt")).value_or("");
    r.err = read_file(scratch.file("err.txt")).value_or("");
    return r;
  }

  // Every image of the series, in order.
  std::vector<std::string> images() const {
    std::vector<std::string> all;
    for (int n = 1; file_exists(image(n)); ++n) all.push_back(image(n));
    return all;
  }

  // Every piece on every image is there once, clean for fsck.fat, and the
  // pieces in number order are the sources.
  void expect_only_good_pieces() const {
    std::map<std::string, std::string> found;
    for (const std::string& img : images()) {
      EXPECT_TRUE(fsck_clean(img)) << img;
      for (const std::string& name : image_pieces(img)) {
        EXPECT_EQ(found.count(name), 0u) << name << " twice, again on " << img;
        found[name] = image_file(img, name).value_or("?");
      }
    }
    std::string joined;
    for (const auto& [name, bytes] : found) joined += bytes;
    EXPECT_TRUE(joined == sources) << "the pieces hold " << joined.size()
                                   << " bytes, the sources " << sources.size();
  }

  // The set's checksum list stands on exactly one image, and sha256sum
  // finds it true of the pieces and the source.
  void expect_list_checks() {
    const std::string folder = scratch.make_dir("check");
    int lists = 0;
    for (const std::string& img : images()) {
      for (const std::string& path : image_tree(img)) {
        const std::string name = path.substr(3);
        if (name == "BIG.SUM") ++lists;
        if (name == "BIG.SUM" || is_piece_name(name)) {
          write_file(folder + "/" + name, image_file(img, name).value_or(""));
        }
      }
    }
    EXPECT_EQ(lists, 1);
    write_file(folder + "/BIG.DAT", sources);
    ShellResult r = run_shell("sha256sum -c --strict BIG.SUM", folder);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    run_shell("rm -rf check", scratch.path);
  }

  // A join of the series from `named` into a folder of its own gives back
  // the source `name`.
  void expect_join(const std::string& named, const std::string& name) {
    const std::string folder = scratch.make_dir("joined");
    ShellResult r = run_shell(
        "printf xxxxxxxxxx | " + shell_quote(MORVAXEL_BINARY) + " " + named +
            " /j",
        folder, {{"MORVAXEL_DRIVE_A", scratch.file("disks/d###.img")}});
    EXPECT_EQ(r.status, 0) << escaped(r.out) << r.err;
    EXPECT_TRUE(read_file(folder + "/" + name) == sources) << escaped(r.out);
    run_shell("rm -rf joined", scratch.path);
  }
};

std::string failed(const std::string& path) {
  return "\r\nPiece " + path + " failed verification" + kRetryQuestion;
}

// The middle piece of three is changed on its diskette: it is deleted
// there, and written again on the next.
TEST(VerifyFlip, RejectedPieceLeavesItsDiskette) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  for (const char* list : {"", " /m"}) {
    SCOPED_TRACE(*list ? "with /m" : "without /m");
    FlipBench bench(3000000);
    const std::uint64_t at = 1000;  // into BIG.002
    const auto byte =
        static_cast<unsigned char>(bench.sources[kBlankFree + at] ^ 0xFF);
    ShellResult r =
        bench.run(std::string("BIG.DAT /w") + list,
                  {"disks/d002.img", 1, std::to_string(kDataStart + at), byte});
    EXPECT_EQ(r.status, 0) << escaped(r.out) << r.err;
    EXPECT_NE(r.out.find(failed("A:\\BIG.002")), std::string::npos)
        << escaped(r.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(image_pieces(bench.image(2)).empty());
    bench.expect_only_good_pieces();
    // Without a list the file is named after the set.
    const char* rebuilt = *list ? "BIG.DAT" : "BIG";
    if (*list) bench.expect_list_checks();
    if (*list) bench.expect_join("A:BIG.SUM", rebuilt);
    bench.expect_join("A:BIG.001", rebuilt);
  }
}

// The label as the boot sector holds it, trailing blanks dropped, as minfo
// shows it ("NO NAME" when there is none).
std::string boot_label(const std::string& image) {
  ShellResult r = run_shell("minfo" + mtools_image(image) + "::");
  const std::string lead = "disk label=\"";
  const std::size_t at = r.out.find(lead);
  if (at == std::string::npos) return "?";
  std::string label = r.out.substr(at + lead.size(), 11);
  while (!label.empty() && label.back() == ' ') label.pop_back();
  return label;
}

// The first piece is changed on the first diskette, which had a label of
// its own: that diskette gets its label back, and the labels go with the
// pieces onto the diskettes that keep them.
TEST(VerifyFlip, LabelGoesWithTheKeptPiece) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* option;
    const char* old_label;            // of d001 before the run
    std::vector<std::string> labels;  // of d001, d002, d003 after it
  };
  const Case cases[] = {
      {"/v:MYDISK", "OLDDISK", {"OLDDISK", "MYDISK", ""}},
      {"/v:MYDISK", "", {"", "MYDISK", ""}},
      {"/v:+", "OLDDISK", {"OLDDISK", "BIG_001", "BIG_002"}},
      {"/v:-", "OLDDISK", {"OLDDISK", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " onto a diskette labelled '" +
                 c.old_label + "'");
    FlipBench bench(2000000);
    ASSERT_TRUE(make_image(bench.image(1), c.old_label));
    const std::uint64_t at = 4321;  // into BIG.001
    const auto byte = static_cast<unsigned char>(bench.sources[at] ^ 0xFF);
    ShellResult r =
        bench.run(std::string("BIG.DAT /w ") + c.option,
                  {"disks/d001.img", 1, std::to_string(kDataStart + at), byte});
    EXPECT_EQ(r.status, 0) << escaped(r.out) << r.err;
    EXPECT_NE(r.out.find(failed("A:\\BIG.001")), std::string::npos)
        << escaped(r.out);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(bench.images().size(), c.labels.size());
    EXPECT_TRUE(image_pieces(bench.image(1)).empty());
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      const std::string img = bench.images()[i];
      EXPECT_EQ(label_of(img), c.labels[i]) << img;
      EXPECT_EQ(boot_label(img), c.labels[i].empty() ? "NO NAME" : c.labels[i])
          << img;
    }
    bench.expect_only_good_pieces();
    bench.expect_join("A:BIG.001", "BIG");
  }
}

// Under /w the checksum list is read back as a piece is.  One changed on
// its diskette is taken off it (with the label that diskette was given for
// it), and written again on the next.
TEST(VerifyFlip, ListThatDoesNotReadBackIsWrittenAgain) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  // Where the list begins on the image, found when the flip is due.
  const std::string list_at =
      "$(grep -obUa 'MORVAXEL checksum list' disks/IMG | head -1 | cut -d: "
      "-f1)";
  struct Case {
    const char* title;
    std::size_t size;
    const char* switches;
    const char* image;  // which holds the list that is changed
    int occurrence;     // of the read-backs from that image
    std::vector<std::vector<std::string>> files;  // on each image, in order
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"BesideTheLastPiece",
       5000,
       "/m /w",
       "d001.img",
       2,
       {{"BIG.001"}, {"BIG.SUM"}},
       {"", ""}},
      // The restore kit beside the list goes with it onto the next.
      {"WithTheRestoreKit",
       5000,
       "/k /w",
       "d001.img",
       2,
       {{"BIG.001"}, {"BIG.SUM", "JOIN.BAT", "JOIN.SH"}},
       {"", ""}},
      // The piece leaves no room for the list after the reserve.
      {"OnADisketteOfItsOwn",
       kBlankFree - 4096 - 100,
       "/n /r:4096 /m /w /v:+",
       "d002.img",
       1,
       {{"BIG.001"}, {}, {"BIG.SUM"}},
       {"BIG_001", "", "BIG_SUM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    FlipBench bench(c.size);
    std::string at = list_at;
    at.replace(at.find("IMG"), 3, c.image);
    ShellResult r =
        bench.run(std::string("BIG.DAT ") + c.switches,
                  {std::string("disks/") + c.image, c.occurrence, at, 'X'});
    EXPECT_EQ(r.status, 0) << escaped(r.out) << r.err;
    EXPECT_NE(r.out.find(failed("A:\\BIG.SUM")), std::string::npos)
        << escaped(r.out);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(bench.images().size(), c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const std::string img = bench.images()[i];
      std::vector<std::string> names;
      for (const std::string& path : image_tree(img)) {
        names.push_back(path.substr(3));
      }
      EXPECT_EQ(names, c.files[i]) << img;
      EXPECT_EQ(label_of(img), c.labels[i]) << img;
    }
    bench.expect_only_good_pieces();
    bench.expect_list_checks();
    bench.expect_join("A:BIG.001", "BIG.DAT");
  }
}

// On a hard disk there is no other medium: the run stops, and no list that
// does not read back is left beside the pieces.
TEST(VerifyFlip, ListThatDoesNotReadBackOnAHardDiskStops) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  for (const char* list : {"/m", "/k"}) {
    SCOPED_TRACE(list);
    FlipBench bench(5000);
    ShellResult r = bench.run(std::string("BIG.DAT /d:c: ") + list + " /w",
                              {"BIG.SUM", 1, "2", 'X'});
    EXPECT_EQ(r.status, 255) << escaped(r.out);
    EXPECT_TRUE(r.out.ends_with(
        ex::stopped("\r\nPiece C:\\BIG.SUM failed verification")))
        << escaped(r.out);
    EXPECT_NE(r.err.find(bench.scratch.file("BIG.SUM")), std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(bench.scratch.file("BIG.SUM")));
    // Nor a kit for a set without its list.
    EXPECT_FALSE(file_exists(bench.scratch.file("JOIN.SH")));
    EXPECT_FALSE(file_exists(bench.scratch.file("JOIN.BAT")));
    EXPECT_TRUE(read_file(bench.scratch.file("BIG.001")) == bench.sources);
  }
}

// A diskette that cannot be written any more once its piece did not read
// back: the line on standard error names the image, says how far the
// piece was taken off, and says to throw the diskette away.  Every write
// fails from the delete on, or, with /v:+, from the label put back after
// the delete (its directory entry and the two FATs written).
TEST(VerifyFlip, DisketteThatCannotBeWrittenIsNamedToBeThrownAway) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* switches;
    int good_writes;  // after the read-back opened the image
    std::string subject;
    std::string tail;
    std::vector<std::string> files;  // left on d002
    std::string label;               // of d002
    std::string piece = "A:\\BIG.002";
  };
  const Case cases[] = {
      {"BIG.DAT /w",
       0,
       "A:\\BIG.002 on ",
       "delete: Input/output error; A:\\BIG.002 did not read back as written "
       "and stays on this diskette: throw the diskette away\n",
       {"::/BIG.002"},
       ""},
      // A piece of a long name is looked for by that name.
      {"BIG.DAT /w /t:bigname12",
       0,
       "A:\\BIGNAME12.002 on ",
       "delete: Input/output error; A:\\BIGNAME12.002 did not read back as "
       "written and stays on this diskette: throw the diskette away\n",
       {"::/BIGNAME12.002"},
       "",
       "A:\\BIGNAME12.002"},
      // The entry goes; the FATs that would free its clusters fail.
      {"BIG.DAT /w",
       1,
       "A:\\BIG.002 on ",
       "delete: Input/output error; A:\\BIG.002 did not read back as written "
       "and is taken off, but the room it took is not given back on this "
       "diskette: throw the diskette away\n",
       {},
       ""},
      {"BIG.DAT /w /v:+",
       3,
       "",
       "put the volume label back: Input/output error; A:\\BIG.002 did not "
       "read back as written and is taken off, but this diskette keeps the "
       "label it was given for it: throw the diskette away\n",
       {},
       "BIG_002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    FlipBench bench(2000000);
    // How many writes the run makes before the second image's read-back.
    bench.run(c.switches, {});
    int writes = 0;
    for (const std::string& line :
         read_lines(bench.scratch.file("trace.txt"))) {
      if (line.find("\"d002.img\", O_RDONLY") != std::string::npos) break;
      if (line.find("pwrite64(") != std::string::npos) ++writes;
    }
    ASSERT_GT(writes, 0);
    run_shell("rm -f disks/*", bench.scratch.path);

    const std::uint64_t at = 77;
    const auto byte =
        static_cast<unsigned char>(bench.sources[kBlankFree + at] ^ 0xFF);
    ShellResult r =
        bench.run(c.switches,
                  {"disks/d002.img", 1, std::to_string(kDataStart + at), byte},
                  "-e inject=pwrite64:error=EIO:when=" +
                      std::to_string(writes + c.good_writes + 1) + "+");
    EXPECT_EQ(r.status, 255) << escaped(r.out);
    const std::string line =
        "morvaxel: " + c.subject + bench.image(2) +
        " (MORVAXEL_DRIVE_A=" + bench.scratch.file("disks/d###.img") +
        "): " + c.tail;
    EXPECT_TRUE(r.err.starts_with(line)) << r.err;
    // What fails after it is the next diskette's own stop.
    EXPECT_TRUE(r.out.ends_with(failed(c.piece) + "x" + ex::stopped(kErrClear)))
        << escaped(r.out);
    EXPECT_EQ(image_tree(bench.image(2)), c.files);
    EXPECT_EQ(label_of(bench.image(2)), c.label);
  }
}

// A piece swapped for a link between its write and its read-back (strace
// holds the read-back's open while the test swaps it) is not read through
// the link: a FIFO at its end held the run for ever.  The piece did not
// read back, and the run stops, naming why.
TEST(VerifyFlip, APieceSwappedForALinkIsNotReadThroughIt) {
  if (!tool_available("strace")) GTEST_SKIP() << "strace is not installed";
  FlipBench bench(5000);
  const std::string strace = "strace -f -qq -o trace.txt -e trace=openat ";
  const std::string program =
      shell_quote(MORVAXEL_BINARY) + " BIG.DAT /d:c: /s:3000 /w";
  // LeakSanitizer does not run under ptrace.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"ASAN_OPTIONS", "detect_leaks=0"}};
  // Which open is the read-back's.
  ASSERT_EQ(run_shell(strace + program + " >/dev/null && rm BIG.00?",
                      bench.scratch.path, env)
                .status,
            0);
  int opens = 0;
  for (const std::string& line : read_lines(bench.scratch.file("trace.txt"))) {
    if (line.find("openat(") != std::string::npos) ++opens;
    if (line.find("BIG.001\", O_RDONLY") != std::string::npos) break;
  }
  ASSERT_GT(opens, 0);
  ShellResult r = run_shell(
      "mkfifo fifo && (timeout 20 " + strace +
          "-e inject=openat:delay_enter=1500000:when=" + std::to_string(opens) +
          " " + program +
          " >out.txt 2>err.txt; echo $? >status.txt) & "
          "for i in $(seq 500); do [ \"$(stat -c %s BIG.001 2>/dev/null)\" = "
          "3000 ] && break; sleep 0.01; done; "
          "mv BIG.001 kept.001 && ln -s fifo BIG.001; wait; "
          "exit $(cat status.txt)",
      bench.scratch.path, env);
  EXPECT_EQ(r.status, 255);
  const std::string out = read_file(bench.scratch.file("out.txt")).value_or("");
  EXPECT_TRUE(
      out.ends_with(ex::stopped("\r\nPiece C:\\BIG.001 failed verification")))
      << escaped(out);
  EXPECT_EQ(read_file(bench.scratch.file("err.txt")).value_or(""),
            "morvaxel: " + bench.scratch.file("BIG.001") +
                ": open to read back: Too many levels of symbolic links\n");
  EXPECT_FALSE(file_exists(bench.scratch.file("BIG.002")));
}

}  // namespace
}  // namespace morvaxel::test_support::floppy
