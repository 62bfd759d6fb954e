// The rest of a piece moved in one go must leave every count the chunk rules
// keep exactly as the chunks moved one by one would: the request and read
// sizes, the piece's bytes, the room on the diskette, the progress and the
// loop's flags, whether the source ends before, inside or after the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "split/split_loop.h"

namespace morvaxel {
namespace {

// Where a piece stands when the next chunk is due.
struct State {
  bool floppy = false;
  bool new_set = false;
  std::uint32_t piece_size = 0;  // hard disk
  std::uint32_t free_bytes = 0;  // floppy
  std::uint32_t piece_bytes = 0;
  std::uint16_t request = 32768;
};

void load(SplitJob& job, const State& s) {
  job.is_floppy = s.floppy ? 1 : 0;
  job.options.new_set_per_source = s.new_set ? 1 : 0;
  job.options.piece_size = s.piece_size;
  job.capacity.free_bytes = s.free_bytes;
  job.piece_bytes = s.piece_bytes;
  job.request_bytes = s.request;
  job.read_bytes = 7;  // whatever the chunk before left
  job.progress.source_done = 1000;
  job.progress.total_done = 5000;
  job.new_piece = 0;
  job.source_ended = 0;
}

// The chunks one by one, with a source that has `left` bytes more: each
// request sized, read, counted, until the chunk after which the piece ends
// or the source has ended.  With `before_last` it stops before the chunk
// that the room limits.  Returns the bytes moved.
std::uint64_t chunk_by_chunk(SplitJob& job, std::uint64_t left,
                             bool before_last) {
  std::uint64_t moved = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    std::uint32_t request = job.request_bytes;
    bool limited = false;
    if (job.is_floppy != 0) {
      if (job.capacity.free_bytes < COPY_BUFFER_SIZE) {
        request = job.capacity.free_bytes;
        limited = true;
      }
    } else if (std::uint64_t{job.piece_bytes} + request >
               job.options.piece_size) {
      request = job.options.piece_size - job.piece_bytes;
      limited = true;
    }
    if (limited && before_last) return moved;
    job.request_bytes = static_cast<std::uint16_t>(request);
    if (limited) job.new_piece = 1;
    const auto got =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(request, left));
    left -= got;
    moved += got;
    job.read_bytes = static_cast<std::uint16_t>(got);
    if (got != request) {
      job.source_ended = 1;
      if (job.is_floppy == 0 || job.options.new_set_per_source != 0) {
        job.new_piece = 0;
      }
    }
    if (job.is_floppy != 0) job.capacity.free_bytes -= got;
    job.piece_bytes += got;
    job.progress.source_done += got;
    job.progress.total_done += got;
    if (job.new_piece != 0 || job.source_ended != 0) return moved;
  }
  ADD_FAILURE() << "the chunks do not end";
  return moved;
}

std::string counts(const SplitJob& job) {
  return "request " + std::to_string(job.request_bytes) + ", read " +
         std::to_string(job.read_bytes) + ", piece " +
         std::to_string(job.piece_bytes) + ", free " +
         std::to_string(job.capacity.free_bytes) + ", source done " +
         std::to_string(job.progress.source_done) + ", total done " +
         std::to_string(job.progress.total_done) + ", new piece " +
         std::to_string(job.new_piece) + ", source ended " +
         std::to_string(job.source_ended);
}

// Source lengths around every place where the run could go wrong: nothing,
// inside and at the edges of the first and the last whole chunk, at the end
// of the whole chunks, inside and at the edges of the limited one, beyond.
std::vector<std::uint64_t> lengths_around(const ChunkRun& run) {
  const std::uint64_t whole = std::uint64_t{run.full_chunks} * run.chunk;
  const std::uint64_t all = whole + run.last;
  std::vector<std::uint64_t> marks = {
      0, 1, run.chunk, whole, all, all / 2, whole / 2, whole + run.last / 2};
  if (whole >= run.chunk) marks.push_back(whole - run.chunk);
  std::vector<std::uint64_t> lengths;
  for (std::uint64_t m : marks) {
    for (std::uint64_t d : {0, 1, 2}) {
      lengths.push_back(m + d);
      if (m >= d) lengths.push_back(m - d);
    }
  }
  lengths.push_back(std::uint64_t{1} << 40);
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  return lengths;
}

std::vector<State> states() {
  std::vector<State> all;
  // Hard disk: piece sizes around the read size, the default, large ones up
  // to the largest /s: value; pieces empty, part filled, nearly and wholly
  // full; a request of a full buffer, or one left over from a source that
  // ended in a limited read.
  const std::uint32_t sizes[] = {1,     2,       100,        32767,
                                 32768, 32769,   50000,      65536,
                                 98304, 2000000, 0xFFFFFFFFu};
  for (std::uint32_t size : sizes) {
    auto less = [size](std::uint32_t n) { return size > n ? size - n : 0; };
    const std::uint32_t fill[] = {0,       1,           size / 3, size / 2,
                                  less(1), less(10000), size};
    for (std::uint32_t bytes : fill) {
      for (std::uint16_t request :
           {std::uint16_t{32768}, std::uint16_t{17232}, std::uint16_t{1}}) {
        // Byte by byte through 4 GiB would take the reference too long.
        if (request == 1 && size > 100000) continue;
        for (bool new_set : {false, true}) {
          all.push_back({false, new_set, size, 0, bytes, request});
        }
      }
    }
  }
  // Floppy: room from none to more than a diskette, on and next to chunk
  // edges; with and without a set per source.
  const std::uint32_t rooms[] = {0,     1,       2048,    32767,
                                 32768, 32769,   65536,   99328,
                                 99329, 1457664, 1456664, 0xFFFFFFFFu};
  for (std::uint32_t room : rooms) {
    for (std::uint16_t request : {std::uint16_t{32768}, std::uint16_t{100}}) {
      if (request == 100 && room > 100000) continue;
      for (bool new_set : {false, true}) {
        all.push_back({true, new_set, 0, room, 12345, request});
      }
    }
  }
  return all;
}

TEST(ChunkRun, CountsAsChunkByChunk) {
  int compared = 0;
  int ended_inside = 0;
  for (const State& s : states()) {
    for (bool look : {false, true}) {
      SplitJob probe;
      load(probe, s);
      const ChunkRun run = plan_chunks(probe);
      for (std::uint64_t left : lengths_around(run)) {
        SCOPED_TRACE((s.floppy
                          ? "floppy, room " + std::to_string(s.free_bytes)
                          : "hard disk, size " + std::to_string(s.piece_size) +
                                ", piece " + std::to_string(s.piece_bytes)) +
                     ", request " + std::to_string(s.request) +
                     (s.new_set ? ", /n" : "") + (look ? ", /b" : "") +
                     ", source has " + std::to_string(left));
        SplitJob expected;
        load(expected, s);
        const std::uint64_t want = chunk_by_chunk(expected, left, look);

        SplitJob job;
        load(job, s);
        const std::uint64_t length =
            std::uint64_t{run.full_chunks} * run.chunk + (look ? 0 : run.last);
        const std::uint64_t moved = std::min(left, length);
        settle_chunks(job, run, moved, !look);
        ASSERT_EQ(moved, want);
        ASSERT_EQ(counts(job), counts(expected));
        ++compared;
        if (moved < length) ++ended_inside;
      }
    }
  }
  // The table reaches sources that end inside a run, not only after it.
  EXPECT_GT(ended_inside, compared / 4);
}

// The requests a run is made of fit the 16-bit counts, and the run never
// takes a piece past its size or a diskette past its room.
TEST(ChunkRun, StaysInsideTheRoom) {
  for (const State& s : states()) {
    SplitJob job;
    load(job, s);
    const ChunkRun run = plan_chunks(job);
    SCOPED_TRACE(counts(job) + ", size " + std::to_string(s.piece_size));
    const std::uint64_t total =
        std::uint64_t{run.full_chunks} * run.chunk + run.last;
    if (s.floppy) {
      EXPECT_EQ(total, s.free_bytes);
      EXPECT_LT(run.last, COPY_BUFFER_SIZE);
    } else {
      EXPECT_EQ(total, std::uint64_t{s.piece_size} - s.piece_bytes);
      EXPECT_LT(run.last, run.chunk);
    }
  }
}

}  // namespace
}  // namespace morvaxel
