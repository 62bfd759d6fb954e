#include "split/stream_work.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace morvaxel {
namespace {

// The ring: enough buffers that the hashes, which run at about the speed
// of the copy, seldom hold it up, and so few that the ring stays in the
// processor's cache (512 KiB): through a ring of several MiB the copy
// itself, which reads into the ring and writes from it, took a fifth
// longer.
constexpr std::uint64_t kSlabs = 8;
constexpr std::uint32_t kSlabBytes = 2 * COPY_BUFFER_SIZE;
// The steps a slab holds: a hash step and a parity step per chunk, and the
// marks between them (a chunk of a few bytes may end a piece, a source or
// both).  A slab is handed on before a chunk could find its list full.
constexpr std::size_t kSlabSteps = 256;
constexpr std::size_t kStepsOfAChunk = 16;
// The parity rows are shared among their threads in stripes of this many
// bytes, by where the bytes lie in the rows.
constexpr std::uint64_t kStripe = 8192;

struct Slab {
  unsigned char* bytes = nullptr;
  std::uint32_t used = 0;
  std::vector<StreamStep> steps;
};

// What one thread takes: its lanes, and on the parity lane its share.
struct Share {
  std::uint8_t lanes = 0;
  int part = 0;
  int parts = 1;
};

}  // namespace

struct StreamWork {
  std::unique_ptr<unsigned char[]> memory;
  Slab slabs[kSlabs];
  // The slab being filled is number `filling` of the run (slab
  // filling % kSlabs); the threads have been given every one before it.
  std::uint64_t filling = 0;

  // Handing a slab on and finishing one are seen at once by a thread that
  // looks for them for a while; only one that has gone to sleep needs the
  // kernel to wake it, which costs the copy more than the look.
  std::atomic<std::uint64_t> handed{0};
  std::atomic<bool> stopping{false};
  std::vector<Share> shares;
  std::unique_ptr<std::atomic<std::uint64_t>[]> done;  // per thread
  std::atomic<int> sleepers{0};
  std::atomic<int> run_sleeping{0};
  std::mutex mutex;
  std::condition_variable handed_on;
  std::condition_variable worked;
  std::vector<std::thread> threads;
};

namespace {

// How long a thread looks for its work before it sleeps: the copy of a
// few slabs.  Slabs this small are handed on every 40 us or so, and a
// thread woken by the kernel for each took the copy twice as long.
constexpr std::chrono::microseconds kLookFor{200};

void pause_a_moment() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Looks for `ready` a while, then sleeps on `wake` until it holds;
// `sleeping` counts the sleepers for whoever makes it hold.
template <typename Ready>
void await(StreamWork& s, std::condition_variable& wake,
           std::atomic<int>& sleeping, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kLookFor;
  do {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return;
      pause_a_moment();
    }
  } while (std::chrono::steady_clock::now() < until);
  std::unique_lock<std::mutex> lock(s.mutex);
  sleeping.fetch_add(1);
  while (!ready()) wake.wait(lock);
  sleeping.fetch_sub(1);
}

// Wakes the sleepers on `wake` after what they wait for was made to hold.
void rouse(StreamWork& s, std::condition_variable& wake,
           const std::atomic<int>& sleeping) {
  if (sleeping.load() == 0) return;
  { std::lock_guard<std::mutex> lock(s.mutex); }
  wake.notify_all();
}

void run_share(const StreamStep& step, const Share& share) {
  const std::uint8_t lanes = step.lanes & share.lanes;
  if ((lanes & kLanePiece) != 0) step.run(step, kLanePiece, 0, step.count);
  if ((lanes & kLaneSource) != 0) step.run(step, kLaneSource, 0, step.count);
  if ((lanes & kLaneParity) == 0) return;
  if (share.parts == 1) {
    step.run(step, kLaneParity, 0, step.count);
    return;
  }
  // Each thread takes the stripes of the rows it owns, so that no two
  // threads ever add into the same bytes, whichever pieces they add.
  const std::uint64_t first = step.offset;
  const std::uint64_t last = step.offset + step.count;
  const auto parts = static_cast<std::uint64_t>(share.parts);
  const auto part = static_cast<std::uint64_t>(share.part);
  for (std::uint64_t stripe = first / kStripe; stripe * kStripe < last;
       ++stripe) {
    if (stripe % parts != part) continue;
    const std::uint64_t from = std::max(first, stripe * kStripe);
    const std::uint64_t to = std::min(last, (stripe + 1) * kStripe);
    step.run(step, kLaneParity, static_cast<std::uint32_t>(from - first),
             static_cast<std::uint32_t>(to - first));
  }
}

void work(StreamWork* s, std::size_t thread) {
  platform::keep_signals_away();
  const Share share = s->shares[thread];
  std::uint64_t next = 0;
  for (;;) {
    await(*s, s->handed_on, s->sleepers,
          [&] { return s->stopping.load() || s->handed.load() > next; });
    if (s->stopping.load()) return;
    for (const StreamStep& step : s->slabs[next % kSlabs].steps) {
      run_share(step, share);
    }
    s->done[thread].store(++next);
    rouse(*s, s->worked, s->run_sleeping);
  }
}

// Waits until every thread has worked the slabs before number `count`.
void wait_worked(StreamWork& s, std::uint64_t count) {
  rouse(s, s.handed_on, s.sleepers);
  await(s, s.worked, s.run_sleeping, [&] {
    for (std::size_t t = 0; t < s.shares.size(); ++t) {
      if (s.done[t].load() < count) return false;
    }
    return true;
  });
}

// Gives the slab being filled to the threads, and makes the next one ready
// to be filled once the threads are done with its last use.
void hand_on(StreamWork& s) {
  Slab& slab = s.slabs[s.filling % kSlabs];
  if (slab.used == 0 && slab.steps.empty()) return;
  s.handed.store(s.filling + 1);
  rouse(s, s.handed_on, s.sleepers);
  ++s.filling;
  if (s.filling >= kSlabs) wait_worked(s, s.filling - kSlabs + 1);
  Slab& next = s.slabs[s.filling % kSlabs];
  next.used = 0;
  next.steps.clear();
}

void stop_threads(StreamWork& s) {
  s.stopping.store(true);
  { std::lock_guard<std::mutex> lock(s.mutex); }
  s.handed_on.notify_all();
  for (std::thread& t : s.threads) {
    if (t.joinable()) t.join();
  }
  s.threads.clear();
}

// A run that stops leaves its threads to end here, as the job goes: a
// step in hand is finished, nothing more is begun.
void drop_stream_work(StreamWork* s) {
  stop_threads(*s);
  delete s;
}

const Share kEverything{kLanePiece | kLaneSource | kLaneParity, 0, 1};

}  // namespace

void begin_stream_work(SplitJob& job, int parity_threads) {
  if (job.stream) return;
  if (std::thread::hardware_concurrency() == 1) return;
  std::unique_ptr<StreamWork, void (*)(StreamWork*)> s(
      new (std::nothrow) StreamWork, drop_stream_work);
  if (!s) return;
  s->memory.reset(
      new (std::nothrow) unsigned char[std::size_t{kSlabBytes} * kSlabs]);
  if (!s->memory) return;
  for (std::uint64_t i = 0; i < kSlabs; ++i) {
    s->slabs[i].bytes = s->memory.get() + std::size_t{kSlabBytes} * i;
  }
  try {
    for (Slab& slab : s->slabs) slab.steps.reserve(kSlabSteps);
    s->shares.push_back({kLanePiece, 0, 1});
    s->shares.push_back({kLaneSource, 0, 1});
    for (int p = 0; p < parity_threads; ++p) {
      s->shares.push_back({kLaneParity, p, parity_threads});
    }
    if (parity_threads <= 0) s->shares[0].lanes |= kLaneParity;
    s->done.reset(new std::atomic<std::uint64_t>[s->shares.size()]);
    for (std::size_t t = 0; t < s->shares.size(); ++t) s->done[t].store(0);
    for (std::size_t t = 0; t < s->shares.size(); ++t) {
      s->threads.emplace_back(work, s.get(), t);
    }
  } catch (const std::exception&) {
    // No memory or no thread to be had: the threads begun end again, and
    // the steps run where they are posted.
    return;
  }
  job.stream = std::move(s);
}

unsigned char* stream_space(SplitJob& job) {
  if (!job.stream) return job.copy_buffer.get();
  StreamWork& s = *job.stream;
  const Slab& filled = s.slabs[s.filling % kSlabs];
  if (kSlabBytes - filled.used < COPY_BUFFER_SIZE ||
      filled.steps.size() + kStepsOfAChunk > kSlabSteps) {
    hand_on(s);
  }
  Slab& slab = s.slabs[s.filling % kSlabs];
  return slab.bytes + slab.used;
}

void stream_take(SplitJob& job, std::uint32_t count) {
  if (!job.stream) return;
  StreamWork& s = *job.stream;
  s.slabs[s.filling % kSlabs].used += count;
}

void post_step(SplitJob& job, const StreamStep& step) {
  if (!job.stream) {
    run_share(step, kEverything);
    return;
  }
  StreamWork& s = *job.stream;
  std::vector<StreamStep>& steps = s.slabs[s.filling % kSlabs].steps;
  if (steps.size() == steps.capacity()) {
    // More marks than foreseen: every step before this one is worked, and
    // this one runs here, on bytes that are still in the ring.
    finish_stream_steps(job);
    run_share(step, kEverything);
    return;
  }
  steps.push_back(step);
}

void finish_stream_steps(SplitJob& job) {
  if (!job.stream) return;
  StreamWork& s = *job.stream;
  // The slabs handed on are worked by the threads; the steps of the one
  // being filled run here, after them, and it goes on being filled.
  wait_worked(s, s.filling);
  Slab& slab = s.slabs[s.filling % kSlabs];
  for (const StreamStep& step : slab.steps) run_share(step, kEverything);
  slab.steps.clear();
}

void end_stream_work(SplitJob& job) {
  if (!job.stream) return;
  finish_stream_steps(job);
  job.stream.reset();
}

}  // namespace morvaxel
