// The work a hashed split does on its bytes beside the copy: the SHA-256 of
// the open piece and of the open source (/m), and the parity of the
// recovery pieces (/p).
//
// The copy itself stays on the run's own thread, chunk by chunk as without
// this work: every read and write of a source or a piece, and every stop,
// happen there and in the same order.  Each chunk is read into a ring of
// buffers instead of the copy buffer, and what is to be done with it is
// posted as a step.  Threads of their own take the steps, each thread one
// lane: the piece's hash, the source's hash, or a share of the bytes of the
// parity.  Within a lane the steps run in the order they were posted, so a
// hash begun, fed and ended by steps comes out as it would on the run's
// thread.  A buffer of the ring is filled again only once every thread is
// done with it; no byte is read twice.
//
// What the steps leave (digests, parity) may be looked at only after
// finish_stream_steps.  Without threads (none could be started, or no
// stream work was begun) a step runs at once, where it is posted.
#pragma once

#include <cstdint>

#include "job/split_job.h"

namespace morvaxel {

enum StreamLane : std::uint8_t {
  kLanePiece = 1,
  kLaneSource = 2,
  kLaneParity = 4,
};

struct StreamStep;
// Does the step's work for one lane on bytes `begin` to `end` of the
// step's bytes (all of them but on the parity lane, whose threads each take
// a share).
using StreamStepRun = void (*)(const StreamStep& step, StreamLane lane,
                               std::uint32_t begin, std::uint32_t end);

struct StreamStep {
  StreamStepRun run = nullptr;
  void* context = nullptr;
  const unsigned char* bytes = nullptr;  // in the ring, or none
  std::uint32_t count = 0;
  std::uint8_t lanes = 0;  // StreamLane bits
  int number = 0;          // a piece's or a source's number or index
  std::uint64_t offset = 0;
};

// Starts the threads for a split whose bytes are hashed, with
// `parity_threads` threads sharing the parity (0 without /p).  A machine
// that gives no threads, or no memory for the ring, leaves the steps to run
// where they are posted.
void begin_stream_work(SplitJob& job, int parity_threads);

// Where the next chunk, of at most COPY_BUFFER_SIZE bytes, is read: the
// ring's next free room, or the copy buffer without stream work.
unsigned char* stream_space(SplitJob& job);

// The first `count` bytes read at stream_space are taken (steps were
// posted on them); the room after them is the next chunk's.
void stream_take(SplitJob& job, std::uint32_t count);

// Posts `step` after every step posted before it.
void post_step(SplitJob& job, const StreamStep& step);

// Waits until every step posted has run.
void finish_stream_steps(SplitJob& job);

// Finishes the steps and ends the threads.
void end_stream_work(SplitJob& job);

}  // namespace morvaxel
