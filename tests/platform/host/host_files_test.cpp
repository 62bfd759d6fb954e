// The host backend's contracts, called directly: pieces are created only as
// regular files, kept files are neither emptied nor deleted, a delete takes
// a link and never what it points to, and names are found whatever their
// case.

#include "platform/host/host_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/scratch_dir.h"

namespace morvaxel::host {
namespace {

using test_support::file_exists;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;

TEST(HostFiles, CreateWritesOnlyThroughARegularFile) {
  ScratchDir scratch;
  ASSERT_TRUE(write_file(scratch.file("victim"), "keep me"));
  ASSERT_EQ(
      symlink(scratch.file("victim").c_str(), scratch.file("LINK.001").c_str()),
      0);
  ASSERT_EQ(symlink(scratch.file("nowhere").c_str(),
                    scratch.file("DANGLE.001").c_str()),
            0);
  ASSERT_EQ(mkfifo(scratch.file("FIFO.001").c_str(), 0666), 0);
  scratch.make_dir("DIR.001");
  for (const char* name : {"LINK.001", "DANGLE.001", "FIFO.001", "DIR.001"}) {
    int fd = -1;
    Failure why;
    EXPECT_EQ(create(scratch.file(name), nullptr, 0, &fd, &why), kAccessDenied)
        << name;
    EXPECT_EQ(fd, -1) << name;
    EXPECT_STREQ(why.operation, "create") << name;
    EXPECT_FALSE(why.reason.empty()) << name;
  }
  EXPECT_EQ(read_file(scratch.file("victim")), "keep me");
  EXPECT_FALSE(file_exists(scratch.file("nowhere")));

  int fd = -1;
  Failure why;
  EXPECT_EQ(create(scratch.file("A:B.001"), nullptr, 0, &fd, &why),
            kInvalidName);
  EXPECT_FALSE(file_exists(scratch.file("A:B.001")));
}

TEST(HostFiles, CreateLeavesAKeptFileAndEmptiesAnyOther) {
  ScratchDir scratch;
  const std::string path = scratch.file("BIG.001");
  ASSERT_TRUE(write_file(path, "source bytes"));
  FileIdentity source;
  ASSERT_EQ(identity(path, &source), kOk);

  int fd = -1;
  FileIdentity id;
  Failure why;
  EXPECT_EQ(create(path, &source, 1, &fd, &why), kKeptFile);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(read_file(path), "source bytes");

  ASSERT_EQ(create(path, nullptr, 0, &fd, &why), kOk);
  EXPECT_EQ(read_file(path), "");
  ASSERT_EQ(identity_of_open(fd, &id), kOk);
  EXPECT_TRUE(id.exists);
  EXPECT_EQ(id.inode, source.inode);  // the same file, emptied in place
  EXPECT_EQ(close(fd, &why), kOk);
}

// A piece whose name the folder's listing held when it was read is looked
// at as it stands now: created when it is gone, refused when a FIFO took it.
TEST(HostFiles, ANameListedEarlierIsTakenAsItStandsNow) {
  ScratchDir scratch;
  for (const char* name : {"A.001", "B.002", "C.003"}) {
    ASSERT_TRUE(write_file(scratch.file(name), "an earlier piece"));
  }
  int fd = -1;
  Failure why;
  // The first piece reads the listing, and holds it for the next ones.
  ASSERT_EQ(create(scratch.file("A.001"), nullptr, 0, &fd, &why), kOk);
  EXPECT_EQ(close(fd, &why), kOk);
  ASSERT_EQ(unlink(scratch.file("B.002").c_str()), 0);
  ASSERT_EQ(create(scratch.file("B.002"), nullptr, 0, &fd, &why), kOk);
  EXPECT_EQ(close(fd, &why), kOk);
  EXPECT_EQ(read_file(scratch.file("B.002")), "");
  ASSERT_EQ(unlink(scratch.file("C.003").c_str()), 0);
  ASSERT_EQ(mkfifo(scratch.file("C.003").c_str(), 0666), 0);
  EXPECT_EQ(create(scratch.file("C.003"), nullptr, 0, &fd, &why),
            kAccessDenied);
  release_folders();
}

// Without /proc a file that stands at a piece's name is opened again by its
// name, and still only when it is the regular file looked at.  The case
// runs in a child of its own mount namespace, where /proc is taken away
// (needs root).
TEST(HostFiles, WithoutProcOnlyARegularFileIsReplaced) {
  ScratchDir scratch;
  ASSERT_TRUE(write_file(scratch.file("victim"), "the only copy"));
  ASSERT_TRUE(write_file(scratch.file("P.001"), "an earlier piece"));
  ASSERT_EQ(mkfifo(scratch.file("F.001").c_str(), 0666), 0);
  ASSERT_EQ(
      symlink(scratch.file("victim").c_str(), scratch.file("L.001").c_str()),
      0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0 || access("/proc/self", F_OK) == 0) {
      _exit(77);
    }
    int fd = -1;
    Failure why;
    int failures = 0;
    if (create(scratch.file("P.001"), nullptr, 0, &fd, &why) != kOk ||
        ::write(fd, "new", 3) != 3 || close(fd, &why) != kOk) {
      failures |= 1;
    }
    for (const char* name : {"F.001", "L.001"}) {
      if (create(scratch.file(name), nullptr, 0, &fd, &why) != kAccessDenied) {
        failures |= 2;
      }
    }
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot take /proc away";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(scratch.file("P.001")), "new");
  EXPECT_EQ(read_file(scratch.file("victim")), "the only copy");
  struct stat st;
  ASSERT_EQ(lstat(scratch.file("F.001").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(HostFiles, DeleteTakesTheNameAndKeepsWhatItShould) {
  ScratchDir scratch;
  ASSERT_TRUE(write_file(scratch.file("target"), "pointed at"));
  ASSERT_TRUE(write_file(scratch.file("kept"), "a source"));
  ASSERT_TRUE(write_file(scratch.file("plain"), "x"));
  ASSERT_TRUE(write_file(scratch.file("readonly"), "x"));
  ASSERT_EQ(chmod(scratch.file("readonly").c_str(), 0444), 0);
  ASSERT_EQ(
      symlink(scratch.file("target").c_str(), scratch.file("link").c_str()), 0);
  ASSERT_EQ(symlink(scratch.file("kept").c_str(),
                    scratch.file("link-to-kept").c_str()),
            0);
  scratch.make_dir("folder");
  FileIdentity kept;
  ASSERT_EQ(identity(scratch.file("kept"), &kept), kOk);

  struct Case {
    const char* name;
    int code;
    bool name_stays;
  };
  const Case cases[] = {
      {"plain", kOk, false},
      {"link", kOk, false},          // the link goes, "target" stays
      {"link-to-kept", kOk, false},  // a link is only a name
      {"kept", kKeptFile, true},
      {"readonly", kAccessDenied, true},
      {"folder", kAccessDenied, true},
      {"missing", kFileNotFound, false},
  };
  for (const Case& c : cases) {
    Failure why;
    EXPECT_EQ(delete_file(scratch.file(c.name), &kept, 1, &why), c.code)
        << c.name;
    struct stat st;
    EXPECT_EQ(lstat(scratch.file(c.name).c_str(), &st) == 0, c.name_stays)
        << c.name;
  }
  EXPECT_EQ(read_file(scratch.file("target")), "pointed at");
  EXPECT_EQ(read_file(scratch.file("kept")), "a source");
}

TEST(HostFiles, NamesAreFoundWhateverTheirCase) {
  ScratchDir scratch;
  scratch.make_dir("Data");
  ASSERT_TRUE(write_file(scratch.file("Data/Report.Txt"), "r"));
  ASSERT_TRUE(write_file(scratch.file("Data/same.txt"), "lower"));
  ASSERT_TRUE(write_file(scratch.file("Data/SAME.TXT"), "upper"));
  struct Case {
    std::vector<std::string> parts;
    std::string spelled;
  };
  const Case cases[] = {
      {{"DATA", "REPORT.TXT"}, "/Data/Report.Txt"},
      {{"data", "same.txt"}, "/Data/same.txt"},  // the exact spelling first
      {{"DATA", "SAME.TXT"}, "/Data/SAME.TXT"},
      {{"DATA", "NEW.001"}, "/Data/NEW.001"},  // not there: as given
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spelled_path(scratch.path, c.parts), scratch.path + c.spelled);
  }

  struct Folder {
    const char* path;
    const char* folder;
  };
  const Folder folders[] = {
      {"NAME", "."}, {"/NAME", "/"}, {"/a/b/NAME", "/a/b"}};
  for (const Folder& f : folders) {
    EXPECT_EQ(folder_of(f.path), f.folder) << f.path;
  }
}

// The listings of the folders on a path are kept from one lookup to the
// next, each only while its folder is as it was read: an entry renamed in
// a folder above is found by its new spelling.
TEST(HostFiles, AFolderAboveThatChangesIsReadAgain) {
  ScratchDir scratch;
  scratch.make_dir("Data");
  scratch.make_dir("Data/Sub");
  ASSERT_TRUE(write_file(scratch.file("Data/Sub/Report.Txt"), "r"));
  const std::vector<std::string> parts = {"DATA", "SUB", "REPORT.TXT"};
  EXPECT_EQ(spelled_path(scratch.path, parts),
            scratch.path + "/Data/Sub/Report.Txt");
  EXPECT_EQ(spelled_path(scratch.path, parts),
            scratch.path + "/Data/Sub/Report.Txt");
  // A change within one tick of the clock leaves a folder's time as it was:
  // each folder changed is given a time of its own.
  struct timespec later[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(rename(scratch.file("Data/Sub").c_str(),
                   scratch.file("Data/sUB").c_str()),
            0);
  ASSERT_EQ(utimensat(AT_FDCWD, scratch.file("Data").c_str(), later, 0), 0);
  ASSERT_EQ(rename(scratch.file("Data").c_str(), scratch.file("dATA").c_str()),
            0);
  ASSERT_EQ(utimensat(AT_FDCWD, scratch.path.c_str(), later, 0), 0);
  EXPECT_EQ(spelled_path(scratch.path, parts),
            scratch.path + "/dATA/sUB/Report.Txt");
}

}  // namespace
}  // namespace morvaxel::host
