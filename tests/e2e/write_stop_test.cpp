// End-to-end: a run that stops because a piece could not be written in
// full says on standard error which piece it leaves incomplete and how many
// bytes that piece holds on the medium, as the medium itself shows it; the
// pieces stay where they are.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/floppy.h"

namespace morvaxel::test_support {
namespace {

using namespace floppy;

std::string incomplete(const std::string& name, std::uint64_t bytes) {
  return "; " + name + " holds " + std::to_string(bytes) +
         " bytes and is incomplete\n";
}

TEST(WriteStop, AFullHardDiskNamesThePieceAndWhatItHolds) {
  ScratchDir scratch;
  std::string medium = scratch.make_dir("medium");
  if (geteuid() != 0 ||
      run_shell("mount -t tmpfs -o size=200k tmpfs " + shell_quote(medium))
              .status != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  }
  std::string source = write_random_file(scratch.file("s.dat"), 1000000, 75);
  RunResult r = run_morvaxel({"s.dat", "/d:d:", "/s:50000"}, scratch.path,
                             {{"MORVAXEL_DRIVE_D", medium}});
  std::vector<std::string> pieces = piece_files(medium);
  std::string written = joined(medium, pieces);
  std::string last = pieces.empty() ? "" : pieces.back();
  std::uint64_t held = file_size(medium + "/" + last).value_or(0);
  run_shell("umount " + shell_quote(medium));

  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::creating_file("D:\\" + last) +
                              ex::stopped(ex::kErrWrite)))
      << escaped(r.out);
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, 50000u);
  // Every piece before it is whole, and all of them stay.
  EXPECT_EQ(written.size(), 50000 * (pieces.size() - 1) + held);
  EXPECT_TRUE(source.starts_with(written));
  EXPECT_EQ(r.err, "morvaxel: " + medium + "/" + last +
                       ": write: No space left on device" +
                       incomplete(last, held));
}

TEST(WriteStop, APieceCutOnADisketteImageIsCountedByItsEntry) {
  // The file-size limit ends the writes into the image part way into the
  // piece: the entry takes what reached the image.
  ScratchDir scratch;
  std::string image = scratch.file("a.img");
  ASSERT_TRUE(make_image(image));
  std::string source = write_random_file(scratch.file("s.dat"), 300000, 76);
  RunRequest request;
  request.program = "/bin/bash";
  request.args = {"-c", "ulimit -f 200; exec \"$0\" s.dat", MORVAXEL_BINARY};
  request.working_dir = scratch.path;
  request.env = {{"MORVAXEL_DRIVE_A", image}};
  request.stdin_kind = StdinKind::kBytes;
  request.stdin_bytes = "x";
  RunResult r = run_program(request);

  std::string piece = image_file(image, "S.001").value_or("");
  EXPECT_EQ(r.exit_status, 255);
  EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrWrite))) << escaped(r.out);
  EXPECT_GT(piece.size(), 0u);
  EXPECT_LT(piece.size(), source.size());
  EXPECT_TRUE(source.starts_with(piece));
  EXPECT_EQ(r.err, "morvaxel: A:\\S.001 on MORVAXEL_DRIVE_A=" + image +
                       ": write: File too large for the file-size limit of "
                       "204800 bytes (ulimit -f)" +
                       incomplete("S.001", piece.size()));
  EXPECT_TRUE(fsck_clean(image));
}

// A medium that takes nothing: the stop names the first piece, the one
// that could not be written, with the list, the kit or recovery pieces as
// without them (their names are tried first, before the piece).
TEST(WriteStop, AMediumThatTakesNothingNamesTheFirstPiece) {
  const std::vector<std::vector<std::string>> runs = {
      {}, {"/m"}, {"/p:1"}, {"/k"}};
  {
    SCOPED_TRACE("a diskette image that cannot be opened for writing");
    ScratchDir scratch;
    const std::string image = scratch.file("a.img");
    ASSERT_TRUE(make_image(image));
    write_random_file(scratch.file("big.dat"), 300000, 77);
    const std::string before = read_file(image).value_or("");
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    std::optional<Immutable> immutable;
    if (geteuid() == 0) {
      immutable.emplace(image);
      if (!immutable->set) GTEST_SKIP() << "chattr +i is not possible here";
    }
    for (std::vector<std::string> args : runs) {
      SCOPED_TRACE(args.empty() ? "no switch" : args[0]);
      args.insert(args.begin(), "big.dat");
      RunResult r = run_floppy(args, scratch.path, "y", image);
      EXPECT_EQ(r.exit_status, 255);
      EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrWrite)))
          << escaped(r.out);
      EXPECT_EQ(r.err, "morvaxel: A:\\BIG.001 on MORVAXEL_DRIVE_A=" + image +
                           ": create: the medium is write-protected or "
                           "read-only\n");
    }
    EXPECT_TRUE(read_file(image) == before);
  }
  SCOPED_TRACE("a hard disk on a file system mounted read-only");
  ScratchDir scratch;
  const std::string medium = scratch.make_dir("medium");
  if (geteuid() != 0 ||
      run_shell("mount -t tmpfs -o ro tmpfs " + shell_quote(medium)).status !=
          0) {
    GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  }
  write_random_file(scratch.file("big.dat"), 300000, 78);
  std::vector<RunResult> results;
  for (std::vector<std::string> args : runs) {
    args.insert(args.begin(), {"big.dat", "/d:d:"});
    results.push_back(
        run_morvaxel(args, scratch.path, {{"MORVAXEL_DRIVE_D", medium}}));
  }
  const std::vector<std::string> left = list_folder(medium);
  run_shell("umount " + shell_quote(medium));
  for (const RunResult& r : results) {
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(r.out.ends_with(ex::stopped(ex::kErrWrite))) << escaped(r.out);
    EXPECT_EQ(r.err, "morvaxel: " + medium +
                         "/BIG.001: create: Read-only file system\n");
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace morvaxel::test_support
