// End-to-end: diskettes as people have them.  Every standard diskette
// format, made by mkfs.fat or mformat, as the drive that the source lies on
// and as the diskettes that take the pieces; and a diskette whose FAT marks
// bad clusters.  mtools read back what the run wrote, fsck.fat judges every
// image.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support::floppy {
namespace {

constexpr const char* kSeries = "disks/disk###.img";

struct Format {
  const char* title;
  std::string make;  // shell command; IMG stands for the image path
  std::uint64_t free_bytes;
  std::uint64_t cluster_bytes;
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.title; }

bool make_format(const Format& f, const std::string& image) {
  std::string command = f.make;
  command.replace(command.find("IMG"), 3, shell_quote(image));
  return shell_ok("mkdir -p \"$(dirname " + shell_quote(image) + ")\" && " +
                  command + " >/dev/null");
}

class FloppyFormat : public ::testing::TestWithParam<Format> {};

// The source lies on B:, a diskette of the format; the pieces go onto two
// diskettes of the same format, the first of which is filled by the first
// piece to its last byte.
TEST_P(FloppyFormat, ReadFromAndWrittenOnto) {
  const Format& f = GetParam();
  ScratchDir scratch;
  std::vector<std::string> images = series(scratch.file("disks"), 2);
  for (const std::string& image : images) ASSERT_TRUE(make_format(f, image));
  ASSERT_EQ(free_bytes(images[1]), f.free_bytes);
  const std::string drive_b = scratch.file("b.img");
  ASSERT_TRUE(make_format(f, drive_b));

  const std::uint64_t size = f.free_bytes - 4 * f.cluster_bytes;
  const std::string data =
      write_random_file(scratch.file("SOURCE.BIN"), size, 71);
  ASSERT_TRUE(shell_ok("mcopy" + mtools_image(drive_b) +
                           "SOURCE.BIN ::SOURCE.BIN && rm SOURCE.BIN",
                       scratch.path));
  const std::string b_before = read_file(drive_b).value_or("");
  const std::uint64_t first =
      f.free_bytes / 2 / f.cluster_bytes * f.cluster_bytes;
  ASSERT_TRUE(fill_image(images[0], first));

  RunResult r =
      run_floppy({"b:\\source.bin"}, scratch.path, "xx", kSeries, drive_b);

  std::string expected =
      ex::summary(floppy_summary("SOURCE")) + ex::total_bytes(size) +
      ex::progress_prompt(1, "0.00", "B:\\SOURCE.BIN", "", "A:") + "x" +
      capacity(first) +
      ex::progress_prompt(2, percent(first, size), "B:\\SOURCE.BIN", "", "A:") +
      "x" + capacity(f.free_bytes) + ex::kCompleted;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(image_file(images[0], "SOURCE.001").value_or("?").size(), first);
  EXPECT_EQ(free_bytes(images[0]), 0u);
  EXPECT_EQ(image_pieces(images[1]), std::vector<std::string>{"SOURCE.002"});
  expect_pieces_give_back(images, data, true);
  EXPECT_TRUE(read_file(drive_b) == b_before) << "B: changed";
}

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppyFormat,
    ::testing::Values(
        Format{"Single160K", "mformat -C -f 160 -i IMG ::", 160256, 512},
        Format{"Single180K", "mformat -C -f 180 -i IMG ::", 179712, 512},
        Format{"Double320K", "mformat -C -f 320 -i IMG ::", 322560, 1024},
        Format{"Double360K", "mkfs.fat -C IMG 360", 362496, 1024},
        Format{"Double720K", "mkfs.fat -C IMG 720", 730112, 1024},
        Format{"High1200K", "mkfs.fat -C IMG 1200", 1213952, 512},
        Format{"High1440K", "mkfs.fat -C IMG 1440", 1457664, 512},
        // 21 sectors a track, 2048-byte clusters, 16 root entries.
        Format{"Dmf1680K",
               "mformat -C -t 80 -h 2 -s 21 -c 4 -r 1 -m 0xf0 -i IMG ::",
               1716224, 2048},
        Format{"Extra2880K", "mkfs.fat -C IMG 2880", 2931712, 1024}));

struct NewFormat {
  const char* title;
  std::string setting;  // MORVAXEL_FORMAT_A
  unsigned kib;
  std::uint64_t free_bytes;
};

void PrintTo(const NewFormat& f, std::ostream* os) { *os << f.title; }

class FloppyNewFormat : public ::testing::TestWithParam<NewFormat> {};

RunResult run_with_format(const std::vector<std::string>& args,
                          const std::string& folder, const std::string& keys,
                          const std::string& format) {
  RunRequest request;
  request.args = args;
  request.working_dir = folder;
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = keys;
  request.env.emplace_back("MORVAXEL_DRIVE_A", kSeries);
  request.env.emplace_back("MORVAXEL_FORMAT_A", format);
  RunResult r = run_morvaxel(request);
  EXPECT_TRUE(r.started && !r.timed_out && r.term_signal == 0) << r.problem;
  return r;
}

// The series makes its new images in the format the setting names, laid
// out as mkfs.fat lays out that size.
TEST_P(FloppyNewFormat, NewImagesOfTheSeries) {
  const NewFormat& f = GetParam();
  ScratchDir scratch;
  const std::uint64_t size = f.free_bytes + 1000;
  const std::string data = write_random_file(scratch.file("BIG.DAT"), size, 5);
  RunResult r = run_with_format({"BIG.DAT"}, scratch.path, "xx", f.setting);

  std::string expected =
      ex::summary(floppy_summary("BIG")) + ex::total_bytes(size) +
      ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") + "x" +
      capacity(f.free_bytes) +
      ex::progress_prompt(2, percent(f.free_bytes, size), "BIG.DAT", "", "A:") +
      "x" + capacity(f.free_bytes) + ex::kCompleted;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(expected, r.out));
  EXPECT_EQ(r.err, "");

  const std::string reference = scratch.file("reference.img");
  ASSERT_TRUE(make_image(reference, "", f.kib));
  const std::string theirs = read_file(reference).value_or("");
  std::vector<std::string> images = series(scratch.file("disks"), 2);
  for (const std::string& image : images) {
    const std::string ours = read_file(image).value_or("");
    ASSERT_EQ(ours.size(), f.kib * 1024u) << image;
    // The parameter block from bytes per sector to the drive number, the
    // extended signature and the type.
    EXPECT_EQ(ours.substr(0x0B, 0x25 - 0x0B), theirs.substr(0x0B, 0x25 - 0x0B))
        << image;
    EXPECT_EQ(ours[0x26], theirs[0x26]);
    EXPECT_EQ(ours.substr(0x36, 8), "FAT12   ");
  }
  EXPECT_EQ(image_pieces(images[1]), std::vector<std::string>{"BIG.002"});
  expect_pieces_give_back(images, data, true);
}

INSTANTIATE_TEST_SUITE_P(
    floppy, FloppyNewFormat,
    ::testing::Values(NewFormat{"Double360K", "360K", 360, 362496},
                      NewFormat{"Double720K", "720k", 720, 730112},
                      NewFormat{"High1200K", "1.2m", 1200, 1213952},
                      NewFormat{"High1440K", "1.44M", 1440, 1457664},
                      NewFormat{"Extra2880K", "2.88M", 2880, 2931712}));

// A value that names no format stops the run at the first diskette, with
// the line that says what to set; no image is made.
TEST(FloppyNewFormatSetting, UnknownValueStops) {
  for (const char* value : {"1.4M", "1440", "720KB"}) {
    ScratchDir scratch;
    write_random_file(scratch.file("BIG.DAT"), 5000, 2);
    RunResult r = run_with_format({"BIG.DAT"}, scratch.path, "xx", value);
    EXPECT_EQ(r.exit_status, 255) << value;
    EXPECT_TRUE(
        same_bytes(ex::summary(floppy_summary("BIG")) + ex::total_bytes(5000) +
                       ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") +
                       "x" + ex::stopped(kErrClear),
                   r.out));
    EXPECT_EQ(r.err, std::string("morvaxel: MORVAXEL_FORMAT_A=") + value +
                         ": format new diskette images: not a diskette "
                         "format; set it to 360K, 720K, 1.2M, 1.44M or "
                         "2.88M\n");
    EXPECT_TRUE(list_folder(scratch.file("disks")).empty()) << value;
  }
}

// FAT12 entry `cluster` of the first FAT of a 1.44 MB image.
unsigned fat12_entry(const std::string& image, unsigned cluster,
                     unsigned copy = 0) {
  std::optional<std::string> bytes = read_file(image);
  if (!bytes || bytes->size() < 512 * 19) return 0;
  const std::size_t at = 512 + copy * 9 * 512 + cluster + cluster / 2;
  const unsigned pair = static_cast<unsigned char>((*bytes)[at]) |
                        (static_cast<unsigned char>((*bytes)[at + 1]) << 8);
  return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
}

// mkfs.fat marks six clusters bad on both diskettes.  The first holds a
// file and is erased (/c /x); its room is what the good clusters give, and
// the piece that fills it goes round the bad clusters, which stay marked.
// The second is empty and counts as empty: it is not erased.
TEST(FloppyBadClusters, NeitherCountedFreeNorWritten) {
  ScratchDir scratch;
  std::vector<std::string> images = series(scratch.file("disks"), 2);
  ASSERT_TRUE(write_file(scratch.file("bad.txt"), "100\n101\n1000\n"));
  const std::vector<unsigned> bad = {169, 170, 171, 172, 1969, 1970};
  const std::uint64_t room = kBlankFree - bad.size() * 512;
  for (const std::string& image : images) {
    ASSERT_TRUE(make_image(image, "", 1440,
                           "-l " + shell_quote(scratch.file("bad.txt"))));
    for (unsigned c : bad) ASSERT_EQ(fat12_entry(image, c), 0xFF7u) << c;
    ASSERT_EQ(free_bytes(image), room);
  }
  write_random_file(scratch.file("old.bin"), 300000, 3);
  ASSERT_TRUE(shell_ok("mcopy" + mtools_image(images[0]) + "old.bin ::OLD.BIN",
                       scratch.path));
  const std::uint64_t size = room + 5000;
  const std::string data = write_random_file(scratch.file("BIG.DAT"), size, 9);

  RunResult r =
      run_floppy({"BIG.DAT", "/c", "/x"}, scratch.path, "xx", kSeries);

  ex::Summary summary = floppy_summary("BIG");
  summary.clear = "YES";
  summary.skip_verify = "YES";
  std::string expected =
      ex::summary(summary) + ex::total_bytes(size) +
      ex::progress_prompt(1, "0.00", "BIG.DAT", "", "A:") + "x" + kErasing +
      capacity(room) +
      ex::progress_prompt(2, percent(room, size), "BIG.DAT", "", "A:") + "x" +
      capacity(room) + ex::kCompleted;
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(same_bytes(expected, r.out));

  for (const std::string& image : images) {
    for (unsigned c : bad) {
      EXPECT_EQ(fat12_entry(image, c, 0), 0xFF7u) << c;
      EXPECT_EQ(fat12_entry(image, c, 1), 0xFF7u) << c;
    }
  }
  EXPECT_EQ(image_tree(images[0]), std::vector<std::string>{"::/BIG.001"});
  EXPECT_EQ(image_file(images[0], "BIG.001").value_or("?").size(), room);
  EXPECT_EQ(free_bytes(images[0]), 0u);
  expect_pieces_give_back(images, data, true);
}

}  // namespace
}  // namespace morvaxel::test_support::floppy
