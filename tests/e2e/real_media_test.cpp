// End-to-end: media and sources that change under the program, as they do
// for a user: a diskette image swapped behind its path between pieces, a
// real block device (a loop device over an image), one the kernel has
// mounted, a medium that fills up between the capacity query and the write,
// a hard-disk target that runs full, and sources that change between the
// inventory and the split.  Device and mount cases need root and are skipped
// without it.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "support/floppy.h"
#include "support/interactive.h"

namespace morvaxel::test_support {
namespace {

using namespace floppy;
namespace ex = expected;

const char kStrike[] = "- strike any key";

TEST(RealMedia, ImageSwappedBehindItsPathBetweenPieces) {
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("BIG.DAT"), 2000000, 41);
  std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_image(image));
  Interactive run({"BIG.DAT"}, scratch.path, {{"MORVAXEL_DRIVE_A", image}});
  ASSERT_TRUE(run.wait_for(kStrike));
  run.press("x");
  ASSERT_TRUE(run.wait_for(kStrike, 2));
  // The user takes the full diskette out and puts in a blank one.
  ASSERT_EQ(rename(image.c_str(), scratch.file("first.img").c_str()), 0);
  ASSERT_TRUE(make_image(image));
  run.press("x");
  EXPECT_EQ(run.finish(), 0) << run.shown;
  EXPECT_EQ(image_pieces(scratch.file("first.img")),
            std::vector<std::string>{"BIG.001"});
  EXPECT_EQ(image_pieces(image), std::vector<std::string>{"BIG.002"});
  expect_pieces_give_back({scratch.file("first.img"), image}, data, true);
}

TEST(RealMedia, BlockDeviceTakesAPiece) {
  ScratchDir scratch;
  std::string data = write_random_file(scratch.file("BIG.DAT"), 1000000, 42);
  std::string image = scratch.file("dev.img");
  ASSERT_TRUE(make_image(image));
  std::string device;
  {
    LoopDevice loop(image);
    if (loop.path.empty()) GTEST_SKIP() << "no loop device here (needs root)";
    RunResult r =
        run_floppy({"BIG.DAT", "/v:ONDEVICE"}, scratch.path, "x", loop.path);
    EXPECT_EQ(r.exit_status, 0) << escaped(r.out);
  }
  EXPECT_EQ(label_of(image), "ONDEVICE");
  expect_pieces_give_back({image}, data, true);
}

// The device of the target drive named as a source, through a link of
// another name: the same device, so it is refused before anything is
// written to it.
TEST(RealMedia, TheTargetDeviceIsNoSource) {
  ScratchDir scratch;
  std::string image = scratch.file("dev.img");
  ASSERT_TRUE(make_image(image, "DEVICE"));
  std::string before = read_file(image).value_or("");
  LoopDevice loop(image);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device here (needs root)";
  ASSERT_EQ(symlink(loop.path.c_str(), scratch.file("DISK").c_str()), 0);
  RunResult r = run_floppy({"DISK", "/c", "/x"}, scratch.path, "xx", loop.path);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrSameFloppy)))
      << escaped(r.out);
  EXPECT_TRUE(read_file(image) == before);
}

TEST(RealMedia, DeviceInUseIsRefused) {
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 1000, 43);
  std::string image = scratch.file("dev.img");
  ASSERT_TRUE(make_image(image));
  LoopDevice loop(image);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device here (needs root)";
  // The device is held exclusively, as the kernel holds a mounted one.
  int holder = open(loop.path.c_str(), O_RDONLY | O_EXCL);
  ASSERT_GE(holder, 0);
  RunResult r = run_floppy({"BIG.DAT"}, scratch.path, "x", loop.path);
  close(holder);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped("\r\nCan't clear target media")))
      << escaped(r.out);
  EXPECT_TRUE(fsck_clean(image));
}

// A loop device and the image behind it are one medium, whichever of the
// two names the drive and whichever names the source: the run stops before
// it erases or writes anything, and the image keeps every byte.  A loop
// device bound to the first loop device is the same medium as well.
enum class Name {
  kImage,
  kDevice,
  kSecondDevice,
  kChainedDevice,
  kImageFolder
};

struct OneMediumCase {
  const char* name;
  const char* image;  // relative to the scratch folder
  char drive;         // the drive the medium is given to
  Name drive_name;
  // The source: the image or the device, or a literal source name.
  Name source_name;
  const char* literal_source;  // used when not null
  std::vector<std::string> options;
  std::string keys;
  const char* message;
};

void PrintTo(const OneMediumCase& c, std::ostream* os) { *os << c.name; }

class OneMediumTwoNames : public ::testing::TestWithParam<OneMediumCase> {};

TEST_P(OneMediumTwoNames, IsRefusedBeforeAnythingIsWritten) {
  const OneMediumCase& c = GetParam();
  ScratchDir scratch;
  std::string image = scratch.file(c.image);
  ASSERT_TRUE(make_image(image));
  std::string inside = scratch.file("X.DAT");
  write_random_file(inside, 200000, 60);
  ASSERT_TRUE(shell_ok("mcopy" + mtools_image(image) + shell_quote(inside) +
                       " ::X.DAT && rm " + shell_quote(inside)));
  std::string before = read_file(image).value_or("");
  LoopDevice loop(image);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device here (needs root)";
  LoopDevice second(image);
  ASSERT_FALSE(second.path.empty());
  LoopDevice chained(loop.path);
  ASSERT_FALSE(chained.path.empty());
  auto named = [&](Name n) {
    switch (n) {
      case Name::kImage:
        return image;
      case Name::kDevice:
        return loop.path;
      case Name::kSecondDevice:
        return second.path;
      case Name::kChainedDevice:
        return chained.path;
      case Name::kImageFolder:
        return image.substr(0, image.find_last_of('/'));
    }
    return std::string();
  };
  RunRequest request;
  request.args = {c.literal_source != nullptr ? std::string(c.literal_source)
                                              : named(c.source_name)};
  for (const std::string& option : c.options) request.args.push_back(option);
  request.working_dir = scratch.path;
  request.env.emplace_back(std::string("MORVAXEL_DRIVE_") + c.drive,
                           named(c.drive_name));
  request.stdin_kind = c.keys.empty() ? StdinKind::kDevNull : StdinKind::kBytes;
  request.stdin_bytes = c.keys;
  RunResult r = run_morvaxel(request);
  EXPECT_EQ(r.exit_status, 255) << escaped(r.out) << r.err;
  EXPECT_TRUE(r.out.ends_with(ex::stopped(c.message))) << escaped(r.out);
  EXPECT_TRUE(r.err.starts_with("morvaxel: ") &&
              r.err.find('\n') == r.err.size() - 1)
      << r.err;
  EXPECT_TRUE(read_file(image) == before) << "the image changed";
}

const std::vector<std::string> kEraseAll = {"/c", "/x"};

INSTANTIATE_TEST_SUITE_P(
    Cases, OneMediumTwoNames,
    ::testing::Values(
        OneMediumCase{.name = "DisketteIsTheDeviceSourceIsTheImage",
                      .image = "src.img",
                      .drive = 'A',
                      .drive_name = Name::kDevice,
                      .source_name = Name::kImage,
                      .literal_source = nullptr,
                      .options = kEraseAll,
                      .keys = "xxxx",
                      .message = ex::kErrSameFloppy},
        OneMediumCase{.name = "DisketteIsTheImageSourceIsTheDevice",
                      .image = "src.img",
                      .drive = 'A',
                      .drive_name = Name::kImage,
                      .source_name = Name::kDevice,
                      .literal_source = nullptr,
                      .options = kEraseAll,
                      .keys = "xxxx",
                      .message = ex::kErrSameFloppy},
        OneMediumCase{.name = "DisketteIsASecondDeviceOfTheImage",
                      .image = "src.img",
                      .drive = 'A',
                      .drive_name = Name::kSecondDevice,
                      .source_name = Name::kDevice,
                      .literal_source = nullptr,
                      .options = kEraseAll,
                      .keys = "xxxx",
                      .message = ex::kErrSameFloppy},
        OneMediumCase{.name = "DisketteIsAChainedDeviceSourceIsTheImage",
                      .image = "src.img",
                      .drive = 'A',
                      .drive_name = Name::kChainedDevice,
                      .source_name = Name::kImage,
                      .literal_source = nullptr,
                      .options = kEraseAll,
                      .keys = "xxxx",
                      .message = ex::kErrSameFloppy},
        OneMediumCase{.name = "DisketteIsAChainedDeviceSourceIsItsDevice",
                      .image = "src.img",
                      .drive = 'A',
                      .drive_name = Name::kChainedDevice,
                      .source_name = Name::kDevice,
                      .literal_source = nullptr,
                      .options = kEraseAll,
                      .keys = "xxxx",
                      .message = ex::kErrSameFloppy},
        OneMediumCase{.name = "DisketteIsTheImageSourceIsAChainedDevice",
                      .image = "src.img",
                      .drive = 'A',
                      .drive_name = Name::kImage,
                      .source_name = Name::kChainedDevice,
                      .literal_source = nullptr,
                      .options = kEraseAll,
                      .keys = "xxxx",
                      .message = ex::kErrSameFloppy},
        OneMediumCase{.name = "DisketteIsTheDeviceSourceIsAChainedDevice",
                      .image = "src.img",
                      .drive = 'A',
                      .drive_name = Name::kDevice,
                      .source_name = Name::kChainedDevice,
                      .literal_source = nullptr,
                      .options = kEraseAll,
                      .keys = "xxxx",
                      .message = ex::kErrSameFloppy},
        OneMediumCase{.name = "HardDiskIsAChainedDeviceSourceIsTheImage",
                      .image = "d.img",
                      .drive = 'D',
                      .drive_name = Name::kChainedDevice,
                      .source_name = Name::kImage,
                      .literal_source = nullptr,
                      .options = {"/d:d:"},
                      .keys = "",
                      .message = ex::kErrPieceIsSource},
        OneMediumCase{.name = "DisketteFolderHoldsTheImageOfTheDevice",
                      .image = "stick/src.img",
                      .drive = 'A',
                      .drive_name = Name::kImageFolder,
                      .source_name = Name::kDevice,
                      .literal_source = nullptr,
                      .options = kEraseAll,
                      .keys = "xxxx",
                      .message = ex::kErrSameFloppy},
        OneMediumCase{.name = "HardDiskIsTheDeviceSourceIsTheImage",
                      .image = "d.img",
                      .drive = 'D',
                      .drive_name = Name::kDevice,
                      .source_name = Name::kImage,
                      .literal_source = nullptr,
                      .options = {"/d:d:"},
                      .keys = "",
                      .message = ex::kErrPieceIsSource},
        // The piece X.001 would be the image that holds the source, through
        // the device that D: reads it by.
        OneMediumCase{.name = "PieceNamedLikeTheImageBehindTheSourceDevice",
                      .image = "X.001",
                      .drive = 'D',
                      .drive_name = Name::kDevice,
                      .source_name = Name::kImage,
                      .literal_source = "D:\\X.DAT",
                      .options = {"/d:c:"},
                      .keys = "",
                      .message = ex::kErrPieceIsSource}),
    [](const ::testing::TestParamInfo<OneMediumCase>& info) {
      return std::string(info.param.name);
    });

// A 4 MiB ext2 image made at `image` (holding the files of the folder
// `content`, when one is given) and mounted at `folder` with `options`
// (needs root and mkfs.ext2); unmounted when the test ends.  `path` is the
// folder, or empty when the image cannot be mounted.
struct MountedExt2 {
  bool made = false;
  std::string path;
  MountedExt2(const std::string& image, const std::string& folder,
              const std::string& content, const std::string& options) {
    std::string fill = content.empty() ? "" : "-d " + shell_quote(content);
    made = shell_ok("truncate -s 4M " + shell_quote(image) +
                    " && mkfs.ext2 -q " + fill + " " + shell_quote(image));
    if (made && run_shell("mount -o " + options + " " + shell_quote(image) +
                          " " + shell_quote(folder))
                        .status == 0) {
      path = folder;
    }
  }
  ~MountedExt2() {
    if (!path.empty()) run_shell("umount " + shell_quote(path));
  }
};

// A source on a file system the kernel mounted from an image (mount -o
// loop) lies in that image: a piece named like it, a diskette drive given
// it, or a folder-backed diskette that holds it, is refused before anything
// is written, and the image keeps every byte.
TEST(RealMedia, TheImageUnderAMountedSourceIsKept) {
  if (geteuid() != 0 || !tool_available("mkfs.ext2")) {
    GTEST_SKIP() << "needs root and mkfs.ext2";
  }
  ScratchDir scratch;
  std::string content = scratch.make_dir("content");
  write_random_file(content + "/x.dat", 200000, 63);
  std::string stick = scratch.make_dir("stick");
  std::string image = stick + "/X.001";
  MountedExt2 ext2(image, scratch.make_dir("mnt"), content, "loop,ro");
  ASSERT_TRUE(ext2.made);
  if (ext2.path.empty()) GTEST_SKIP() << "cannot mount an ext2 image here";
  const std::string& mounted = ext2.path;
  std::string before = read_file(image).value_or("");
  const struct {
    std::string folder;
    std::vector<std::string> options;
    const char* drive_a;
    const char* message;
  } runs[] = {
      {stick, {"/d:c:"}, nullptr, ex::kErrPieceIsSource},
      {scratch.path, kEraseAll, image.c_str(), ex::kErrSameFloppy},
      {scratch.path, kEraseAll, stick.c_str(), ex::kErrSameFloppy},
  };
  for (const auto& run : runs) {
    RunRequest request;
    request.args = {mounted + "/x.dat"};
    for (const std::string& option : run.options) {
      request.args.push_back(option);
    }
    request.working_dir = run.folder;
    if (run.drive_a != nullptr) {
      request.env.emplace_back("MORVAXEL_DRIVE_A", run.drive_a);
      request.stdin_kind = StdinKind::kBytes;
      request.stdin_bytes = "xxxx";
    }
    RunResult r = run_morvaxel(request);
    EXPECT_EQ(r.exit_status, 255) << escaped(r.out) << r.err;
    EXPECT_TRUE(r.out.ends_with(ex::stopped(run.message))) << escaped(r.out);
    EXPECT_TRUE(read_file(image) == before) << "the image changed";
  }
}

// A hard disk whose folder lies on a file system mounted from one of the
// sources (mount -o loop) would write every piece into that source: the run
// stops before the first piece is made, and nothing is made there.
TEST(RealMedia, AFolderOnAFileSystemInASourceTakesNoPiece) {
  if (geteuid() != 0 || !tool_available("mkfs.ext2")) {
    GTEST_SKIP() << "needs root and mkfs.ext2";
  }
  ScratchDir scratch;
  MountedExt2 ext2(scratch.file("DISK.IMG"), scratch.make_dir("mnt"), "",
                   "loop");
  ASSERT_TRUE(ext2.made);
  if (ext2.path.empty()) GTEST_SKIP() << "cannot mount an ext2 image here";
  const std::string& mounted = ext2.path;
  std::vector<std::string> before = list_folder(mounted);
  RunRequest request;
  request.args = {"DISK.IMG", "/d:d:"};
  request.working_dir = scratch.path;
  request.env.emplace_back("MORVAXEL_DRIVE_D", mounted);
  RunResult r = run_morvaxel(request);
  EXPECT_EQ(r.exit_status, 255) << escaped(r.out) << r.err;
  EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrPieceIsSource)))
      << escaped(r.out);
  EXPECT_EQ(list_folder(mounted), before);
}

// A loop device with a partition table, scanned for its partitions (needs
// root); `path` and `partition` are empty when the machine cannot give one.
struct PartitionedLoop {
  std::string path;       // the whole device
  std::string partition;  // its first partition, over all but its first MiB
  explicit PartitionedLoop(const std::string& image) {
    std::string table(512, '\0');
    const unsigned char entry[16] = {0,    0, 0, 0, 0x83, 0,    0, 0,
                                     0x00, 8, 0, 0, 0x00, 0x38, 0, 0};
    table.replace(446, 16, reinterpret_cast<const char*>(entry), 16);
    table[510] = '\x55';
    table[511] = '\xAA';
    if (!write_file(image, table) ||
        !shell_ok("truncate -s 8M " + shell_quote(image))) {
      return;
    }
    ShellResult r =
        run_shell("losetup --find --show --partscan " + shell_quote(image));
    if (r.status != 0 || r.out.empty()) return;
    path = r.out.substr(0, r.out.find('\n'));
    // The partition's node comes a moment later; partx adds it where
    // nothing else does.
    for (int i = 0; i < 100 && !file_exists(path + "p1"); ++i) {
      if (i == 50) run_shell("partx -a " + shell_quote(path));
      usleep(20000);
    }
    if (file_exists(path + "p1")) partition = path + "p1";
  }
  ~PartitionedLoop() {
    if (!path.empty()) run_shell("losetup -d " + shell_quote(path));
  }
  PartitionedLoop(const PartitionedLoop&) = delete;
  PartitionedLoop& operator=(const PartitionedLoop&) = delete;
};

// The standard error of a run refused because the target's medium lies
// inside the source `source`, up to the subject of the target.
std::string medium_in_source(const std::string& source) {
  return "morvaxel: " + source +
         ": split: the target's medium lies inside this source (on a file "
         "system in it); the pieces would be written into it; the target is ";
}

// A file system on a partition writes that partition and the disk it is
// part of.  With either device as the source, a hard disk whose folder lies
// on that file system stops before the first piece is made, and a diskette
// drive given an image on it, or the partition itself, is refused before
// anything is erased or written.
TEST(RealMedia, AMediumOnASourceDeviceOrItsPartitionTakesNoPiece) {
  if (geteuid() != 0 || !tool_available("mkfs.ext2")) {
    GTEST_SKIP() << "needs root and mkfs.ext2";
  }
  ScratchDir scratch;
  PartitionedLoop disk(scratch.file("DISK.IMG"));
  if (disk.partition.empty()) GTEST_SKIP() << "no partitioned loop device";
  const std::string mounted = scratch.make_dir("mnt");
  ASSERT_TRUE(shell_ok("mkfs.ext2 -q " + shell_quote(disk.partition) +
                       " && mount -o noatime " + shell_quote(disk.partition) +
                       " " + shell_quote(mounted)));
  const std::string image = mounted + "/a.img";
  ASSERT_TRUE(make_image(image));
  const std::string image_before = read_file(image).value_or("");
  const std::vector<std::string> before = list_folder(mounted);
  const struct {
    std::string source;
    const char* drive_a;  // a diskette drive; null for the hard disk D:
  } runs[] = {
      {disk.partition, nullptr},           {disk.path, nullptr},
      {disk.partition, image.c_str()},     {disk.path, image.c_str()},
      {disk.path, disk.partition.c_str()},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.source + " to " + (run.drive_a ? run.drive_a : "D:"));
    RunRequest request;
    request.args = {run.source};
    request.working_dir = scratch.path;
    std::string piece = run.source.substr(run.source.rfind('/') + 1);
    for (char& c : piece) c = static_cast<char>(std::toupper(c));
    RunResult r;
    if (run.drive_a == nullptr) {
      request.args.insert(request.args.end(), {"/d:d:", "/s:1M"});
      request.env.emplace_back("MORVAXEL_DRIVE_D", mounted);
      r = run_morvaxel(request);
      EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrPieceIsSource)))
          << escaped(r.out);
      EXPECT_EQ(r.err, "morvaxel: " + mounted + "/" + piece +
                           ".001: create: one of the sources, or the image or "
                           "device that holds one; a run never writes over a "
                           "source\n");
    } else {
      request.args.insert(request.args.end(), kEraseAll.begin(),
                          kEraseAll.end());
      request.env.emplace_back("MORVAXEL_DRIVE_A", run.drive_a);
      request.stdin_kind = StdinKind::kBytes;
      request.stdin_bytes = "xxxx";
      r = run_morvaxel(request);
      EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrSameFloppy)))
          << escaped(r.out);
      EXPECT_TRUE(r.err.starts_with(medium_in_source(run.source)) &&
                  r.err.ends_with("\n") && r.err.find('\n') == r.err.size() - 1)
          << r.err;
    }
    EXPECT_EQ(r.exit_status, 255) << escaped(r.out) << r.err;
    EXPECT_EQ(list_folder(mounted), before);
    EXPECT_TRUE(read_file(image) == image_before) << "the image changed";
  }
  run_shell("umount " + shell_quote(mounted));
}

// A diskette drive whose image, series folder or folder lies on a file
// system the kernel mounted from a source (mount -o loop) would write its
// pieces into that source: the run is refused before anything is erased or
// written, and the image, the folder and the series stay as they were.
TEST(RealMedia, ADisketteInsideAMountedSourceIsRefused) {
  if (geteuid() != 0 || !tool_available("mkfs.ext2")) {
    GTEST_SKIP() << "needs root and mkfs.ext2";
  }
  ScratchDir scratch;
  MountedExt2 ext2(scratch.file("X.IMG"), scratch.make_dir("mnt"), "",
                   "loop,noatime");
  ASSERT_TRUE(ext2.made);
  if (ext2.path.empty()) GTEST_SKIP() << "cannot mount an ext2 image here";
  const std::string& mounted = ext2.path;
  const std::string image = mounted + "/a.img";
  ASSERT_TRUE(make_image(image));
  ASSERT_TRUE(shell_ok("mkdir " + shell_quote(mounted + "/folder")));
  ASSERT_TRUE(write_file(mounted + "/folder/OLD.TXT", "an old file"));
  const std::string image_before = read_file(image).value_or("");
  for (const std::string& drive_a :
       {image, mounted + "/folder", mounted + "/disks/d###.img"}) {
    SCOPED_TRACE(drive_a);
    const std::vector<std::string> before = list_folder(mounted);
    RunRequest request;
    request.args = {"X.IMG", "/c", "/x"};
    request.working_dir = scratch.path;
    request.env.emplace_back("MORVAXEL_DRIVE_A", drive_a);
    request.stdin_kind = StdinKind::kBytes;
    request.stdin_bytes = "xxxx";
    RunResult r = run_morvaxel(request);
    EXPECT_EQ(r.exit_status, 255) << escaped(r.out) << r.err;
    EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrSameFloppy)))
        << escaped(r.out);
    EXPECT_TRUE(r.err.starts_with(medium_in_source(scratch.file("X.IMG"))) &&
                r.err.find('\n') == r.err.size() - 1)
        << r.err;
    EXPECT_EQ(list_folder(mounted), before);
    EXPECT_TRUE(read_file(image) == image_before) << "the image changed";
    EXPECT_EQ(read_file(mounted + "/folder/OLD.TXT"), "an old file");
  }
}

// Two runs on one medium at once, one through a loop device (or a loop
// device bound to that one) and one through the image behind it or another
// of its devices: whichever comes second is refused as a held device is,
// and the first one's pieces are whole.
struct TwoRunsCase {
  const char* name;
  Name first;
  Name second;
};

void PrintTo(const TwoRunsCase& c, std::ostream* os) { *os << c.name; }

class TwoRunsOnOneMedium : public ::testing::TestWithParam<TwoRunsCase> {};

TEST_P(TwoRunsOnOneMedium, TheSecondIsRefused) {
  const TwoRunsCase& c = GetParam();
  ScratchDir scratch;
  std::string image = scratch.file("lp.img");
  ASSERT_TRUE(make_image(image));
  LoopDevice loop(image);
  if (loop.path.empty()) GTEST_SKIP() << "no loop device here (needs root)";
  LoopDevice chained(loop.path);
  ASSERT_FALSE(chained.path.empty());
  auto named = [&](Name n) {
    return n == Name::kImage    ? image
           : n == Name::kDevice ? loop.path
                                : chained.path;
  };
  write_random_file(scratch.file("MINE.DAT"), 1000, 61);
  // The first run reads a FIFO that is fed only after the second run, so
  // that it is in the middle of its piece meanwhile.
  std::string theirs = scratch.make_dir("theirs");
  ASSERT_EQ(mkfifo((theirs + "/BIG.DAT").c_str(), 0644), 0);
  int feed = open((theirs + "/BIG.DAT").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  Interactive first({"BIG.DAT"}, theirs,
                    {{"MORVAXEL_DRIVE_A", named(c.first)}});
  ASSERT_TRUE(first.wait_for(kStrike));
  first.press("x");
  // Once the image is locked, the first run is writing it.
  ASSERT_TRUE(wait_for_exclusive_lock(image))
      << "the first run never held the image";
  RunResult r = run_floppy({"MINE.DAT"}, scratch.path, "x", named(c.second));
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped("\r\nCan't clear target media")))
      << escaped(r.out);
  EXPECT_TRUE(r.err.starts_with("morvaxel: ") &&
              r.err.find('\n') == r.err.size() - 1)
      << r.err;
  std::string data = random_bytes(100000, 62);
  ASSERT_EQ(write(feed, data.data(), data.size()),
            static_cast<ssize_t>(data.size()));
  close(feed);
  EXPECT_EQ(first.finish(), 0) << first.shown;
  expect_pieces_give_back({image}, data, true);
}

INSTANTIATE_TEST_SUITE_P(
    Order, TwoRunsOnOneMedium,
    ::testing::Values(TwoRunsCase{"DeviceFirst", Name::kDevice, Name::kImage},
                      TwoRunsCase{"ImageFirst", Name::kImage, Name::kDevice},
                      TwoRunsCase{"ImageFirstThenAChainedDevice", Name::kImage,
                                  Name::kChainedDevice},
                      TwoRunsCase{"ChainedDeviceFirstThenTheImage",
                                  Name::kChainedDevice, Name::kImage},
                      TwoRunsCase{"DeviceFirstThenAChainedDevice",
                                  Name::kDevice, Name::kChainedDevice}),
    [](const ::testing::TestParamInfo<TwoRunsCase>& info) {
      return std::string(info.param.name);
    });

// A chain of loop devices, each bound to the one before and the first to
// the image: as deep as the chain is followed, the device at its end is the
// image, so the image is no source for it; one level deeper, the file at the
// end is not known, and the drive is refused rather than written unlocked.
TEST(RealMedia, ALongChainOfLoopDevicesIsFollowedOrRefused) {
  ScratchDir scratch;
  std::string image = scratch.file("ch.img");
  ASSERT_TRUE(make_image(image));
  write_random_file(scratch.file("MINE.DAT"), 1000, 64);
  std::string before = read_file(image).value_or("");
  std::vector<std::unique_ptr<LoopDevice>> chain;
  chain.push_back(std::make_unique<LoopDevice>(image));
  if (chain.back()->path.empty()) {
    GTEST_SKIP() << "no loop device here (needs root)";
  }
  const struct {
    std::size_t depth;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {8, {image, "/c", "/x"}, ex::kErrSameFloppy},
      {9, {"MINE.DAT"}, "\r\nCan't clear target media"},
  };
  for (const auto& c : cases) {
    while (chain.size() < c.depth) {
      chain.push_back(std::make_unique<LoopDevice>(chain.back()->path));
      ASSERT_FALSE(chain.back()->path.empty());
    }
    RunResult r = run_floppy(c.args, scratch.path, "xxxx", chain.back()->path);
    EXPECT_EQ(r.exit_status, 255) << c.depth << escaped(r.out) << r.err;
    EXPECT_TRUE(r.out.ends_with(ex::stopped(c.message)))
        << c.depth << escaped(r.out);
    EXPECT_TRUE(r.err.starts_with("morvaxel: ") &&
                r.err.find('\n') == r.err.size() - 1)
        << r.err;
    EXPECT_TRUE(read_file(image) == before) << c.depth << " the image changed";
  }
  // Each device is let go before the one it is bound to.
  while (!chain.empty()) chain.pop_back();
}

// A small tmpfs of our own, standing for a mounted medium.
struct SmallMount {
  std::string path;
  explicit SmallMount(const std::string& folder) {
    if (geteuid() != 0) return;
    if (run_shell("mount -t tmpfs -o size=1m tmpfs " + shell_quote(folder))
            .status == 0) {
      path = folder;
    }
  }
  ~SmallMount() {
    if (!path.empty()) run_shell("umount " + shell_quote(path));
  }
};

TEST(RealMedia, MediumFillsUpBetweenQueryAndWrite) {
  ScratchDir scratch;
  SmallMount medium(scratch.make_dir("medium"));
  if (medium.path.empty()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  // The source is a pipe, so that the program waits for its bytes after it
  // has measured the medium and created the piece.
  std::string source = scratch.file("SRC.DAT");
  ASSERT_EQ(mkfifo(source.c_str(), 0644), 0);
  int feed = open(source.c_str(), O_RDWR);
  ASSERT_GE(feed, 0);
  Interactive run({"SRC.DAT"}, scratch.path,
                  {{"MORVAXEL_DRIVE_A", medium.path}});
  ASSERT_TRUE(run.wait_for(kStrike));
  run.press("x");
  // Once the piece exists the medium has been measured, and the program
  // waits for the source's bytes.
  for (int i = 0; i < 300 && !file_exists(medium.path + "/SRC.001"); ++i) {
    usleep(10000);
  }
  ASSERT_TRUE(file_exists(medium.path + "/SRC.001"));
  // Something else fills the medium meanwhile.
  {
    std::string filler = random_bytes(64 * 1024, 44);
    int fd =
        open((medium.path + "/OTHER.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    while (write(fd, filler.data(), filler.size()) > 0) {
    }
    close(fd);
  }
  std::string data = random_bytes(300000, 45);
  ASSERT_EQ(write(feed, data.data(), 60000), 60000);
  close(feed);
  EXPECT_EQ(run.finish(), 255);
  EXPECT_TRUE(
      run.shown.ends_with(ex::stopped("\r\nUnknown error writing target file")))
      << escaped(run.shown);
  std::optional<std::string> piece = read_file(medium.path + "/SRC.001");
  ASSERT_TRUE(piece.has_value());
  EXPECT_EQ(*piece, data.substr(0, piece->size()));
}

// A loop device over an image on a full file system takes the piece into
// the system's memory but cannot write it back: the sync before the entry
// takes the size fails, so the piece stays at size 0 on the image (its
// clusters lost, not claimed) and the run stops with the write error.
TEST(RealMedia, AWriteBackThatFailsLeavesThePieceEmpty) {
  ScratchDir scratch;
  SmallMount medium(scratch.make_dir("medium"));
  if (medium.path.empty()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  std::string image = medium.path + "/a.img";
  ASSERT_TRUE(make_image(image));  // 1.44 MB, most of it a hole
  write_random_file(scratch.file("BIG.DAT"), 1400000, 65);
  {
    LoopDevice loop(image);
    ASSERT_FALSE(loop.path.empty());
    RunResult r = run_floppy({"BIG.DAT"}, scratch.path, "x", loop.path);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrWrite))) << escaped(r.out);
    EXPECT_TRUE(r.err.starts_with("morvaxel: A:\\BIG.001 on ") &&
                r.err.find('\n') == r.err.size() - 1)
        << r.err;
  }
  EXPECT_EQ(image_file(image, "BIG.001").value_or(""), "");
  EXPECT_TRUE(fsck_sound_after_kill(image));
}

TEST(RealMedia, HardDiskTargetOnASmallImageRunsFull) {
  ScratchDir scratch;
  std::string image = scratch.file("d.img");
  ASSERT_TRUE(make_image(image, "", 16384, "-F 16"));
  std::optional<std::uint64_t> room = free_bytes(image);
  ASSERT_TRUE(room.has_value());
  std::string data =
      write_random_file(scratch.file("BIG.DAT"), *room + 3000000, 46);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:d:", "/s:2000000"}, scratch.path,
                             {{"MORVAXEL_DRIVE_D", image}});
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(
      r.out.ends_with(ex::stopped("\r\nUnknown error writing target file")))
      << escaped(r.out);
  EXPECT_TRUE(fsck_clean(image));
  std::vector<std::string> pieces = image_pieces(image);
  ASSERT_GE(pieces.size(), 2u);
  // Every piece but the last, which the full medium cut short, is whole.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_EQ(image_file(image, pieces[i]), data.substr(i * 2000000, 2000000))
        << pieces[i];
  }
  expect_pieces_give_back({image}, data, false);
}

// Two sources, the second missing: while the program asks about it the
// first one is changed.  The inventory opened the file and keeps it open for
// the split, so a file changed in place is split as it then is, while a name
// that is deleted or given to another file keeps the bytes that were sized.
enum class Change { kInPlace, kDeleted, kReplaced };

struct ChangeCase {
  const char* name;
  Change change;
  std::size_t new_size;
};

class SourceChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SourceChanges, BetweenInventoryAndSplit) {
  const ChangeCase& c = GetParam();
  ScratchDir scratch;
  std::string original = write_random_file(scratch.file("A.DAT"), 100000, 47);
  Interactive run({"A.DAT", "GONE.DAT", "/d:c:"}, scratch.path, {});
  ASSERT_TRUE(run.wait_for("Continue with rest of files? (Y/N)"));
  std::string expected = original;
  if (c.change == Change::kInPlace) {
    // Rewritten through the same file: truncated, then written anew.
    expected = write_random_file(scratch.file("A.DAT"), c.new_size, 48);
  } else {
    ASSERT_EQ(unlink(scratch.file("A.DAT").c_str()), 0);
    if (c.change == Change::kReplaced) {
      write_random_file(scratch.file("A.DAT"), c.new_size, 48);
    }
  }
  run.press("y");
  int status = run.finish();
  EXPECT_NE(run.shown.find("Total bytes in file(s) to split: 100000"),
            std::string::npos);
  EXPECT_EQ(status, 0) << escaped(run.shown);
  std::string joined;
  for (int i = 1; i <= 9; ++i) {
    std::string piece = scratch.file("A.00" + std::to_string(i));
    if (!file_exists(piece)) break;
    std::optional<std::string> bytes = read_file(piece);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_LE(bytes->size(), 50000u);
    joined += *bytes;
  }
  EXPECT_TRUE(joined == expected) << joined.size() << " bytes joined";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceChanges,
    ::testing::Values(ChangeCase{"Shrinks", Change::kInPlace, 30000},
                      ChangeCase{"Grows", Change::kInPlace, 180000},
                      ChangeCase{"Deleted", Change::kDeleted, 0},
                      ChangeCase{"Replaced", Change::kReplaced, 180000}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) {
      return std::string(info.param.name);
    });

TEST(RealMedia, UnreadableSourceCountsAsMissing) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ScratchDir scratch;
  write_random_file(scratch.file("BIG.DAT"), 1000, 49);
  ASSERT_EQ(chmod(scratch.file("BIG.DAT").c_str(), 0), 0);
  RunResult r = run_morvaxel({"BIG.DAT", "/d:c:"}, scratch.path);
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(
      r.out.ends_with(ex::stopped("\r\nNo valid source files specified")));
}

}  // namespace
}  // namespace morvaxel::test_support
