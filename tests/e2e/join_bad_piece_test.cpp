// End-to-end: a join from diskettes that meets a piece whose SHA-256 is not
// the one its checksum list gives asks for another diskette that holds the
// piece, and takes the piece's bytes out of the rebuilt files again.  The
// sets are made by the splitter with /m onto image series; a piece is
// spoiled on its image with mtools, and the diskettes are laid out as a
// user would have them: the spoiled piece, then a good copy of it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/floppy.h"
#include "support/interactive.h"

namespace morvaxel::test_support {
namespace {

namespace ex = expected;

struct Source {
  std::string name;
  std::string bytes;
};

const std::string kListLater = "<LOOKED FOR ON THE LAST DISKETTE>";
const std::string kCompleted = "\r\n\nSet Joining Completed\r\n";

std::string summary(const std::string& list) {
  return ex::banner() +
         "\r\n Joining set:\r\n   Set pieces:                      A:BIG.???"
         "\r\n   Checksum list:                   " +
         list + "\r\n   Rebuilt files go to:             C:\\\r\n";
}

std::string insert(const std::string& piece) {
  return "\r\n\nInsert diskette with " + piece +
         " in drive A:\r\n- strike any key";
}

std::string joining(const std::string& piece) {
  return "\r\nJoining Set Piece: " + piece;
}

std::string not_listed(const std::string& piece) {
  return "\r\nPiece " + piece +
         " does not match its checksum: put in another diskette that holds it";
}

// The splitter's set of `sources` with its list (/m) on the image series
// disks/d###.img of `scratch`.
void split_onto_series(const ScratchDir& scratch,
                       const std::vector<Source>& sources) {
  std::vector<std::string> args;
  for (const Source& s : sources) {
    write_file(scratch.file(s.name), s.bytes);
    args.push_back(s.name);
  }
  args.push_back("/m");
  RunResult r =
      floppy::run_floppy(args, scratch.path, "kkkk", "disks/d###.img");
  ASSERT_EQ(r.exit_status, 0) << escaped(r.out);
}

std::string disk(const ScratchDir& scratch, int n) {
  return scratch.file("disks/d00" + std::to_string(n) + ".img");
}

// Changes byte `at` of `name` on `image` (the file keeps its size).
void spoil(const ScratchDir& scratch, const std::string& image,
           const std::string& name, std::uint64_t at) {
  ASSERT_TRUE(shell_ok(
      "mcopy" + mtools_image(image) + "::" + name +
          " piece && printf '\\377' | dd of=piece bs=1 "
          "seek=" +
          std::to_string(at) + " conv=notrunc status=none && mcopy -o" +
          mtools_image(image) + "piece ::" + name + " && rm piece",
      scratch.path));
}

// A join of the series from `first` into the folder out/, with `keys`.
RunResult join(const ScratchDir& scratch, const std::string& first,
               const std::string& keys) {
  return floppy::run_floppy({first, "/j"}, scratch.make_dir("out"), keys,
                            "../disks/d###.img");
}

// The last piece, with the list beside it, is spoiled on d002; d003 holds
// the good copy.  The key at the question gives d003.
TEST(JoinBadPiece, AnotherDisketteGivesTheListedPiece) {
  ScratchDir scratch;
  const Source source{"big.dat", random_bytes(2000000, 31)};
  split_onto_series(scratch, {source});
  ASSERT_TRUE(shell_ok("cp d002.img d003.img", scratch.file("disks")));
  spoil(scratch, disk(scratch, 2), "BIG.002", 1234);
  const std::string images_before =
      run_shell("sha256sum *.img", scratch.file("disks")).out;

  for (const char* first : {"A:BIG.001", "A:BIG.SUM"}) {
    SCOPED_TRACE(first);
    RunResult r = join(scratch, first, "kkkk");
    const std::string expected =
        summary(kListLater) + joining("A:BIG.001") + insert("A:BIG.002") + "k" +
        "\r\nChecksum list found: A:BIG.SUM" + joining("A:BIG.002") +
        not_listed("A:BIG.002") + insert("A:BIG.002") + "k" +
        joining("A:BIG.002") + "\r\nRebuilt File: C:\\big.dat" + kCompleted;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(same_bytes(expected, r.out));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == source.bytes);
    EXPECT_EQ(list_folder(scratch.file("out")),
              std::vector<std::string>{"big.dat"});
    run_shell("rm -rf out", scratch.path);
  }
  EXPECT_EQ(run_shell("sha256sum *.img", scratch.file("disks")).out,
            images_before)
      << "a diskette was changed";
}

// A spoiled first piece of two sources, the list beside it (copied onto
// every diskette), shortened as well: its bytes went into both rebuilt
// files and come out of both again.
TEST(JoinBadPiece, BytesOfTheRefusedPieceLeaveEveryRebuiltFile) {
  ScratchDir scratch;
  const std::vector<Source> sources = {{"big.dat", random_bytes(1000000, 32)},
                                       {"other.bin", random_bytes(600000, 33)}};
  split_onto_series(scratch, sources);
  const std::string d = scratch.file("disks");
  // d001: the spoiled and shortened BIG.001 and the list; d002: the good
  // BIG.001; d003: BIG.002 and the list.
  ASSERT_TRUE(
      shell_ok("mv d002.img d003.img && cp d001.img d002.img && "
               "mcopy -i d001.img ::BIG.001 piece && truncate -s "
               "1200000 piece && printf '\\377' | dd of=piece bs=1 "
               "seek=1100000 conv=notrunc status=none && mcopy -o -i "
               "d001.img piece ::BIG.001 && mcopy -i d003.img "
               "::BIG.SUM . && mcopy -i d001.img BIG.SUM :: && rm "
               "piece BIG.SUM",
               d));
  RunResult r = join(scratch, "A:BIG.SUM", "kkkk");
  const std::string expected =
      summary("A:BIG.SUM") + joining("A:BIG.001") + not_listed("A:BIG.001") +
      insert("A:BIG.001") + "k" + joining("A:BIG.001") + insert("A:BIG.002") +
      "k" + joining("A:BIG.002") + "\r\nRebuilt File: C:\\big.dat" +
      "\r\nRebuilt File: C:\\other.bin" + kCompleted;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err, "");
  for (const Source& s : sources) {
    EXPECT_TRUE(read_file(scratch.file("out/" + s.name)) == s.bytes) << s.name;
  }
}

// The list comes on the last diskette, after a spoiled middle piece was
// read: that piece comes out of the rebuilt file again and is asked for
// once more; the piece beside the list is kept aside, not asked for again.  A:
// is a folder whose files the test changes while the run waits, as a user
// changes diskettes.
TEST(JoinBadPiece, AListFoundLaterSendsBackForTheRefusedPiece) {
  ScratchDir scratch;
  const std::string data = random_bytes(120000, 35);
  const std::string made = scratch.make_dir("made");
  write_file(made + "/big.dat", data);
  RunResult split =
      run_morvaxel({"big.dat", "/d:c:", "/s:50000", "/t:BIG", "/m"}, made);
  ASSERT_EQ(split.exit_status, 0) << escaped(split.out);
  ASSERT_TRUE(
      shell_ok("cp BIG.002 BAD.002 && printf x | dd of=BAD.002 bs=1 "
               "seek=777 conv=notrunc status=none",
               made));
  const std::string drive = scratch.make_dir("drive");
  // Puts the diskette holding `files` (from made/) into the drive.
  auto put_in = [&](const std::string& files) {
    ASSERT_TRUE(shell_ok("rm -f " + drive + "/* && " + files, made));
  };
  put_in("cp BIG.001 " + drive);
  const std::string out = scratch.make_dir("out");
  Interactive run({"A:BIG.001", "/j"}, out, {{"MORVAXEL_DRIVE_A", drive}});
  ASSERT_TRUE(run.wait_for(insert("A:BIG.002")));
  put_in("cp BAD.002 " + drive + "/BIG.002");
  run.press("k");
  ASSERT_TRUE(run.wait_for(insert("A:BIG.003")));
  put_in("cp BIG.003 BIG.SUM " + drive);
  run.press("k");
  ASSERT_TRUE(run.wait_for(insert("A:BIG.002"), 2));
  put_in("cp BIG.002 " + drive);
  run.press("k");
  EXPECT_EQ(run.finish(), 0);
  const std::string expected =
      summary(kListLater) + joining("A:BIG.001") + insert("A:BIG.002") + "k" +
      joining("A:BIG.002") + insert("A:BIG.003") + "k" +
      "\r\nChecksum list found: A:BIG.SUM" + joining("A:BIG.003") +
      not_listed("A:BIG.002") + insert("A:BIG.002") + "k" +
      joining("A:BIG.002") + "\r\nRebuilt File: C:\\big.dat" + kCompleted;
  EXPECT_TRUE(same_bytes(expected, run.shown));
  EXPECT_TRUE(read_file(out + "/big.dat") == data);
  EXPECT_EQ(list_folder(out), std::vector<std::string>{"big.dat"});
}

// Without a terminal no one changes the diskette: the same piece refused
// again with nothing changed ends the join as Esc does, however many keys
// come, and leaves no rebuilt file.  One image holds the whole set.
TEST(JoinBadPiece, TheSameRefusalAgainWithoutATerminalStops) {
  ScratchDir scratch;
  split_onto_series(scratch, {{"big.dat", random_bytes(5000, 34)}});
  spoil(scratch, disk(scratch, 1), "BIG.001", 17);
  const std::string out = scratch.make_dir("out");
  ShellResult r = run_shell(
      "yes k | timeout 120 " + shell_quote(MORVAXEL_BINARY) + " A:BIG.001 /j",
      out, {{"MORVAXEL_DRIVE_A", disk(scratch, 1)}});
  const std::string expected =
      summary("A:BIG.SUM") + joining("A:BIG.001") + not_listed("A:BIG.001") +
      insert("A:BIG.001") + "k" + joining("A:BIG.001") +
      ex::stopped("\r\n\n\"Morvaxel\" terminated by user");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err,
            "morvaxel: A:BIG.001: join: its SHA-256 is not the one the "
            "checksum list gives, on the diskette in A: at two prompts in a "
            "row, with nothing changed, and the keys do not come from a "
            "terminal; the join stops as after Esc\n");
  EXPECT_EQ(list_folder(out), std::vector<std::string>{});
}

// A series is read forward only: a late list that refuses a piece whose
// good copy the join passed on the way (a diskette the split said to throw
// away, left in the series before the one that holds the piece again)
// ends the join without a terminal, and standard error names the image
// that holds the refused copy.  Taken out, the series joins.
TEST(JoinBadPiece, ASeriesPastTheGoodCopyNamesTheImageOfTheRefusedOne) {
  ScratchDir scratch;
  const Source source{"big.dat", random_bytes(3000000, 38)};
  split_onto_series(scratch, {source});
  // d002 the spoiled BIG.002, d003 the good one, d004 BIG.003 and the list.
  ASSERT_TRUE(shell_ok("mv d003.img d004.img && cp d002.img d003.img",
                       scratch.file("disks")));
  spoil(scratch, disk(scratch, 2), "BIG.002", 4321);
  const std::string not_on_disk = "\r\nThe diskette in drive A: does not hold ";
  RunResult r = join(scratch, "A:BIG.001", "kkkkkkkk");
  const std::string expected =
      summary(kListLater) + joining("A:BIG.001") + insert("A:BIG.002") + "k" +
      joining("A:BIG.002") + insert("A:BIG.003") + "k" + not_on_disk +
      "A:BIG.003" + insert("A:BIG.003") + "k" +
      "\r\nChecksum list found: A:BIG.SUM" + joining("A:BIG.003") +
      not_listed("A:BIG.002") + insert("A:BIG.002") + "k" + not_on_disk +
      "A:BIG.002" + insert("A:BIG.002") + "k" + not_on_disk + "A:BIG.002" +
      ex::stopped("\r\n\n\"Morvaxel\" terminated by user");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err,
            "morvaxel: A:BIG.002: join: still needed: the diskette in A: did "
            "not hold it at two prompts in a row, with nothing changed, and "
            "the keys do not come from a terminal; the join stops as after "
            "Esc; the image " +
                std::string("../disks/d005.img") +
                " of the series is not there; its copy on " +
                "../disks/d002.img" +
                " does not match its checksum, and a series is read forward "
                "only: join it again with that image taken out of the "
                "series\n");
  EXPECT_EQ(list_folder(scratch.file("out")), std::vector<std::string>{});
  run_shell("rm -rf out", scratch.path);

  ASSERT_TRUE(shell_ok("mv d002.img spoiled.img", scratch.file("disks")));
  r = join(scratch, "A:BIG.001", "kkkkkkkk");
  EXPECT_EQ(r.exit_status, 0) << escaped(r.out) << r.err;
  EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == source.bytes);
}

// With the list read first no good copy is passed: a series whose every
// copy of a piece is spoiled ends at its end, naming the image of the copy
// refused last, with no advice to take it out.
TEST(JoinBadPiece, ASeriesOfSpoiledCopiesEndsNamingTheLastOne) {
  ScratchDir scratch;
  split_onto_series(scratch, {{"big.dat", random_bytes(5000, 39)}});
  ASSERT_TRUE(shell_ok("cp d001.img d002.img", scratch.file("disks")));
  spoil(scratch, disk(scratch, 1), "BIG.001", 11);
  spoil(scratch, disk(scratch, 2), "BIG.001", 22);
  RunResult r = join(scratch, "A:BIG.SUM", "kkkkkkkk");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.err.ends_with(
      "; the image ../disks/d003.img of the series is not there; its copy on "
      "../disks/d002.img does not match its checksum\n"))
      << r.err;
  EXPECT_EQ(list_folder(scratch.file("out")), std::vector<std::string>{});
}

// A piece longer than the list leaves room for is not the listed one
// either: it is asked for on another diskette, as a spoiled one is, and its
// bytes leave the rebuilt file.  Without a terminal the same long piece
// again ends the join; a list whose sizes fall short of its own pieces
// stops it, since no diskette can mend that.
TEST(JoinBadPiece, APieceLongerThanListedIsAskedForAgain) {
  const std::string sizes =
      "\r\nThe pieces do not hold the listed sizes - stopped";
  struct Case {
    const char* title;
    std::size_t size;
    const char* first;
    // Shell steps in disks/ after the split, with a BIG.00N longer by 100
    // bytes made as `long`.
    const char* layout;
    std::string shown;  // after the summary
    int status;
    std::string err;
    std::size_t other = 0;  // bytes of a second source, other.bin
  };
  const Case cases[] = {
      {"the last piece, beside a list found with it", 2000000, "A:BIG.001",
       "cp d002.img d003.img && mcopy -i d002.img ::BIG.002 long && head -c "
       "100 /dev/urandom >> long && mcopy -o -i d002.img long ::BIG.002",
       joining("A:BIG.001") + insert("A:BIG.002") + "k" +
           "\r\nChecksum list found: A:BIG.SUM" + joining("A:BIG.002") +
           not_listed("A:BIG.002") + insert("A:BIG.002") + "k" +
           joining("A:BIG.002") + "\r\nRebuilt File: C:\\big.dat" + kCompleted,
       0, ""},
      {"the first piece, the list read before it", 5000, "A:BIG.SUM",
       "cp d001.img d002.img && mcopy -i d001.img ::BIG.001 long && head -c "
       "100 /dev/urandom >> long && mcopy -o -i d001.img long ::BIG.001",
       joining("A:BIG.001") + not_listed("A:BIG.001") + insert("A:BIG.001") +
           "k" + joining("A:BIG.001") + "\r\nRebuilt File: C:\\big.dat" +
           kCompleted,
       0, ""},
      {"the same long piece on the next diskette too", 5000, "A:BIG.SUM",
       "mcopy -i d001.img ::BIG.001 long && head -c 100 /dev/urandom >> long "
       "&& mcopy -o -i d001.img long ::BIG.001 && cp d001.img d002.img",
       joining("A:BIG.001") + not_listed("A:BIG.001") + insert("A:BIG.001") +
           "k" + joining("A:BIG.001") +
           ex::stopped("\r\n\n\"Morvaxel\" terminated by user"),
       255,
       "morvaxel: A:BIG.001: join: its SHA-256 is not the one the checksum "
       "list gives, on the diskette in A: at two prompts in a row, with "
       "nothing changed, and the keys do not come from a terminal; the join "
       "stops as after Esc\n"},
      {"the listed piece, its list's size short of it", 5000, "A:BIG.SUM",
       "mcopy -i d001.img ::BIG.SUM list && sed -i 's/^# source: 5000 /# "
       "source: 4999 /' list && mcopy -o -i d001.img list ::BIG.SUM",
       joining("A:BIG.001") + ex::stopped(sizes), 255,
       "morvaxel: A:BIG.001: join: the pieces hold more bytes than the list's "
       "sources\n"},
      // The pieces go into one file, cut apart at the end: the sizes are
      // added up there.
      {"two sources, a size in the list found with the last piece short",
       1000000, "A:BIG.001",
       "mcopy -i d002.img ::BIG.SUM list && sed -i 's/^# source: 600000 /# "
       "source: 599999 /' list && mcopy -o -i d002.img list ::BIG.SUM",
       joining("A:BIG.001") + insert("A:BIG.002") + "k" +
           "\r\nChecksum list found: A:BIG.SUM" + joining("A:BIG.002") +
           ex::stopped(sizes),
       255,
       "morvaxel: A:BIG.SUM: join: the pieces hold more bytes than the list's "
       "sources\n",
       600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir scratch;
    const Source source{"big.dat", random_bytes(c.size, 36)};
    std::vector<Source> sources = {source};
    if (c.other > 0)
      sources.push_back({"other.bin", random_bytes(c.other, 37)});
    split_onto_series(scratch, sources);
    ASSERT_TRUE(shell_ok(std::string(c.layout) + " && rm -f long list",
                         scratch.file("disks")));
    const std::string images_before =
        run_shell("sha256sum *.img", scratch.file("disks")).out;
    RunResult r = join(scratch, c.first, "kkkk");
    EXPECT_EQ(r.exit_status, c.status);
    const bool found_first =
        std::string(c.first) == "A:BIG.SUM" && c.size < 1000000;
    EXPECT_TRUE(same_bytes(
        summary(found_first ? "A:BIG.SUM" : kListLater) + c.shown, r.out));
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
      EXPECT_TRUE(read_file(scratch.file("out/big.dat")) == source.bytes);
      EXPECT_EQ(list_folder(scratch.file("out")),
                std::vector<std::string>{"big.dat"});
    } else {
      EXPECT_EQ(list_folder(scratch.file("out")), std::vector<std::string>{});
    }
    EXPECT_EQ(run_shell("sha256sum *.img", scratch.file("disks")).out,
              images_before)
        << "a diskette was changed";
  }
}

}  // namespace
}  // namespace morvaxel::test_support
