// End-to-end: standard output reaches a pipe text by text, so that a reader
// at its other end (tee) has each line when the run writes it, not a piece
// later.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/interactive.h"
#include "support/pieces.h"

namespace {

namespace ts = morvaxel::test_support;

// The source is a FIFO that the test feeds: after 60000 bytes the run has
// made its first piece, announced the second and waits for more.  The
// second announcement must be in the pipe by then.
TEST(ConsoleStream, APipeHasEachLineWhileTheRunGoesOn) {
  ts::ScratchDir scratch;
  const std::string fifo = scratch.file("src.dat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading too, so that the open does not wait for the run.
  int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const std::string bytes(60000, 'x');
  ASSERT_EQ(write(feed, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));

  ts::Interactive run({"src.dat", "/d:c:"}, scratch.path,
                      {{"MORVAXEL_DRIVE_C", scratch.path}});
  EXPECT_TRUE(run.wait_for("Creating Hard Disk File: C:\\SRC.002", 1, 10));
  EXPECT_EQ(run.shown.find("Completed"), std::string::npos);

  close(feed);
  EXPECT_EQ(run.finish(), 0);
  EXPECT_TRUE(run.shown.ends_with("\r\n\nFile Splitting Completed\r\n"));
  EXPECT_EQ(ts::file_size(scratch.file("SRC.001")), 50000u);
  EXPECT_EQ(ts::file_size(scratch.file("SRC.002")), 10000u);
}

}  // namespace
