// The floor of a benchmark case: the system calls that MORVAXEL makes for
// the job, and nothing else (no drive letters, no checks, no console), so
// that the report can show how far the program lies above what the kernel
// work alone costs.  Built by bench/run.sh with the C compiler.
//
//   floor pieces SOURCE PIECE_SIZE   pieces BIG.001 ... in the working
//                                    folder: per piece openat (relative to
//                                    the folder, held open), the bytes,
//                                    close
//   floor lines SOURCE PIECE_SIZE    pieces as above, each cut just before
//                                    its last line end (/b): the bytes up to
//                                    the last 32768-byte step of the piece,
//                                    then that step read, the line end
//                                    looked for, the source set back to it,
//                                    and the step's bytes before it written
//   floor series SOURCE              one new 1.44 MB image disk001.img ...
//                                    per 1457664 bytes: made unnamed, its
//                                    system area synced, named, the folder
//                                    synced; then opened, the bytes, both
//                                    FATs, fdatasync, the entry, fsync
//
// The bytes go as the program moves them: on ext2/3/4 and tmpfs (asked once
// of the folder, or of each image, by fstatfs) read and written through a
// buffer of 64 KiB, elsewhere by copy_file_range.
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

static void fail(const char* what) {
  perror(what);
  exit(1);
}

// Whether files on the file system of `fd` get their bytes through the
// buffer.
static int buffered(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 &&
         (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC);
}

static void copy(int source, int target, loff_t* at, long long count,
                 int through_buffer) {
  static char buffer[64 * 1024];
  while (count > 0 && through_buffer) {
    size_t want =
        count < (long long)sizeof buffer ? (size_t)count : sizeof buffer;
    ssize_t got = read(source, buffer, want);
    if (got <= 0) fail("read");
    ssize_t put = at != NULL ? pwrite(target, buffer, (size_t)got, *at)
                             : write(target, buffer, (size_t)got);
    if (put != got) fail("write");
    if (at != NULL) *at += put;
    count -= put;
  }
  while (count > 0) {
    ssize_t n = copy_file_range(source, NULL, target, at, (size_t)count, 0);
    if (n <= 0) fail("copy_file_range");
    count -= n;
  }
}

// Piece `n`, made in `folder` as the program makes it.
static int new_piece(int folder, int n) {
  char name[32];
  snprintf(name, sizeof name, "BIG.%03d", n);
  int fd = openat(folder, name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) fail(name);
  return fd;
}

static void pieces(int source, long long size, long long piece) {
  int folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail("open .");
  const int through_buffer = buffered(folder);
  long long done = 0;
  // Data that ends on a piece boundary gets one more, empty, piece.
  for (int n = 1; done < size || (done == size && size % piece == 0); ++n) {
    int fd = new_piece(folder, n);
    long long want = size - done < piece ? size - done : piece;
    copy(source, fd, NULL, want, through_buffer);
    done += want;
    if (close(fd) != 0) fail("close");
    if (want < piece) break;
  }
}

static void lines(int source, long long size, long long piece) {
  static char step[32768];
  int folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail("open .");
  const int through_buffer = buffered(folder);
  long long done = 0;
  for (int n = 1; done < size; ++n) {
    int fd = new_piece(folder, n);
    long long want = size - done < piece ? size - done : piece;
    long long last = want % (long long)sizeof step;
    if (last == 0 && want > 0) last = sizeof step;
    copy(source, fd, NULL, want - last, through_buffer);
    done += want - last;
    ssize_t got = read(source, step, (size_t)last);
    if (got != last) fail("read");
    // The last piece keeps every byte; the others end just before their
    // last line end (before the CR of a CR LF), which begins the next.
    long long keep = last;
    if (done + last < size) {
      long long at = last;
      while (at > 0 && step[at - 1] != '\n' && step[at - 1] != '\r') --at;
      if (at > 0) {
        keep = at - 1;
        if (step[keep] == '\n' && keep > 0 && step[keep - 1] == '\r') --keep;
      }
      if (keep < last && lseek(source, keep - last, SEEK_CUR) < 0) {
        fail("lseek");
      }
    }
    if (write(fd, step, (size_t)keep) != keep) fail("write");
    done += keep;
    if (close(fd) != 0) fail("close");
  }
}

static void series(int source, long long size) {
  static char system_area[16896], fat[4274], entry[32];
  const long long room = 1457664;
  long long done = 0;
  int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) fail("open .");
  for (int n = 1; done < size; ++n) {
    char name[32];
    snprintf(name, sizeof name, "disk%03d.img", n);
    // A new image: made without a name, its system area synced, then
    // named, and the folder synced.
    int fd = openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd < 0 || ftruncate(fd, 1474560) != 0 ||
        pwrite(fd, system_area, sizeof system_area, 0) < 0 || fsync(fd) != 0 ||
        linkat(fd, "", folder, name, AT_EMPTY_PATH) != 0 || close(fd) != 0 ||
        fsync(folder) != 0) {
      fail(name);
    }
    // The piece: its data and both FATs synced before its entry takes the
    // size, and the entry synced.
    fd = open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || pwrite(fd, entry, sizeof entry, 9728) < 0) fail(name);
    long long want = size - done < room ? size - done : room;
    loff_t at = sizeof system_area;
    copy(source, fd, &at, want, buffered(fd));
    done += want;
    if (pwrite(fd, fat, sizeof fat, 512) < 0 ||
        pwrite(fd, fat, sizeof fat, 5120) < 0 || fdatasync(fd) != 0 ||
        pwrite(fd, entry, sizeof entry, 9728) < 0 || fsync(fd) != 0 ||
        close(fd) != 0) {
      fail(name);
    }
  }
  close(folder);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: floor pieces|lines SOURCE SIZE | floor series SOURCE\n");
    return 2;
  }
  int source = open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (source < 0 || fstat(source, &st) != 0) fail(argv[2]);
  if (strcmp(argv[1], "pieces") == 0 && argc == 4) {
    pieces(source, st.st_size, atoll(argv[3]));
  } else if (strcmp(argv[1], "lines") == 0 && argc == 4) {
    lines(source, st.st_size, atoll(argv[3]));
  } else if (strcmp(argv[1], "series") == 0) {
    series(source, st.st_size);
  } else {
    fprintf(stderr, "floor: unknown job %s\n", argv[1]);
    return 2;
  }
  return 0;
}
