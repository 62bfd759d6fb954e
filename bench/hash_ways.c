/* Two ways to hash a split as it is made, for case 11 of the benchmark.
 *
 *   hash_ways rw  SOURCE PIECE_SIZE   pieces BIG.001 ... in the working folder
 *   hash_ways map SOURCE PIECE_SIZE
 *
 * Both make the same pieces and the same SHA-256 digests (of every piece
 * and of the source; printed, as a list would hold them, to standard
 * output).
 *
 * rw:  what MORVAXEL does with /m: every byte is read into a 32 KiB buffer,
 *      hashed into the piece's and the source's digest, and written.
 * map: the kernel copies each piece (copy_file_range), and the piece's
 *      bytes are then hashed from a mapping of the source's stretch (one
 *      piece mapped at a time), without passing through a buffer of the
 *      program.
 */
#define _GNU_SOURCE
#define OPENSSL_SUPPRESS_DEPRECATED
#include <fcntl.h>
#include <openssl/sha.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static void die(const char *what) {
  perror(what);
  exit(1);
}

static void hex(const SHA256_CTX *ctx_in, const char *name) {
  SHA256_CTX ctx = *ctx_in;
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256_Final(d, &ctx);
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) printf("%02x", d[i]);
  printf("  %s\r\n", name);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: hash_ways rw|map SOURCE PIECE_SIZE\n");
    return 2;
  }
  int map = strcmp(argv[1], "map") == 0;
  uint64_t piece_size = strtoull(argv[3], NULL, 10);
  int src = open(argv[2], O_RDONLY);
  if (src < 0) die("open");
  struct stat st;
  if (fstat(src, &st) != 0) die("fstat");
  uint64_t size = (uint64_t)st.st_size;
  static unsigned char buffer[32768];
  SHA256_CTX whole;
  SHA256_Init(&whole);
  uint64_t done = 0;
  for (int n = 1; n == 1 || done < size; ++n) {
    char name[16];
    snprintf(name, sizeof name, "BIG.%03d", n);
    int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die("create");
    uint64_t want = size - done < piece_size ? size - done : piece_size;
    SHA256_CTX piece;
    SHA256_Init(&piece);
    if (map) {
      loff_t at = (loff_t)done;
      for (uint64_t left = want; left > 0;) {
        ssize_t moved = copy_file_range(src, &at, out, NULL, left, 0);
        if (moved <= 0) die("copy_file_range");
        left -= (uint64_t)moved;
      }
      /* The piece's stretch of the source, mapped from the page before
       * it and given back after: the mapping never holds more than one
       * piece. */
      if (want > 0) {
        uint64_t start = done & ~(uint64_t)4095;
        size_t length = (size_t)(done + want - start);
        const unsigned char *view =
            mmap(NULL, length, PROT_READ, MAP_SHARED, src, (off_t)start);
        if (view == MAP_FAILED) die("mmap");
        SHA256_Update(&piece, view + (done - start), want);
        SHA256_Update(&whole, view + (done - start), want);
        munmap((void *)view, length);
      }
    } else {
      for (uint64_t left = want; left > 0;) {
        size_t ask = left < sizeof buffer ? left : sizeof buffer;
        ssize_t got = read(src, buffer, ask);
        if (got <= 0) die("read");
        if (write(out, buffer, (size_t)got) != got) die("write");
        SHA256_Update(&piece, buffer, (size_t)got);
        SHA256_Update(&whole, buffer, (size_t)got);
        left -= (uint64_t)got;
      }
    }
    if (close(out) != 0) die("close");
    hex(&piece, name);
    done += want;
  }
  hex(&whole, "big.dat");
  return 0;
}
