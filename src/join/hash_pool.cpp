#include "join/hash_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace morvaxel::join {

namespace {

// Rooms in all: 16 MiB, whatever the pieces' size.
constexpr int kRooms = 16;

struct Chunk {
  int stream = 0;
  unsigned char* room = nullptr;
  const unsigned char* bytes = nullptr;
  std::uint32_t count = 0;
  bool last = false;
  PoolWork work = nullptr;  // a hash where null
  void* context = nullptr;
  std::uint64_t at = 0;
};

// What is still to be done with a room handed on: its chunks not yet
// worked on, and whether the last was handed on.
struct RoomUse {
  int chunks = 0;
  bool closing = false;
};

}  // namespace

struct HashPool {
  std::vector<Sha256> hashes;
  std::unique_ptr<unsigned char[]> memory;
  std::vector<unsigned char*> free_rooms;
  int room_count = 0;
  // The threads that hash, the first ones, and those after them that take
  // only work of another kind (none: the hashing threads take that too).
  int hash_lanes = 0;
  int work_lanes = 0;
  std::vector<RoomUse> uses;              // by room
  std::vector<std::deque<Chunk>> queues;  // one per thread
  // A chunk handed on to a thread, or the end: one per thread, so that a
  // chunk wakes only the thread that hashes it.
  std::unique_ptr<std::condition_variable[]> work;
  int pending = 0;  // chunks handed on, not yet hashed
  bool stopping = false;
  std::mutex mutex;
  std::condition_variable done;  // a chunk hashed
  std::vector<std::thread> threads;
};

namespace {

// The use of `room`, one of the pool's own; null for any other.
RoomUse* use_of(HashPool& pool, const unsigned char* room) {
  if (room == nullptr || !pool.memory) return nullptr;
  const unsigned char* first = pool.memory.get();
  if (room < first ||
      room >= first + std::size_t{kHashRoomBytes} *
                          static_cast<std::size_t>(pool.room_count)) {
    return nullptr;
  }
  return &pool.uses[static_cast<std::size_t>(room - first) / kHashRoomBytes];
}

// Notes, under the pool's lock, that a chunk of `room` is done; the room
// goes back once its last chunk was handed on and all are done.
void chunk_done(HashPool& pool, unsigned char* room) {
  RoomUse* use = use_of(pool, room);
  if (use == nullptr) return;
  --use->chunks;
  if (use->closing && use->chunks == 0) {
    use->closing = false;
    pool.free_rooms.push_back(room);
  }
}

void work_on(HashPool& pool, const Chunk& chunk) {
  if (chunk.work != nullptr) {
    chunk.work(chunk.context, chunk.bytes, chunk.count, chunk.at);
  } else {
    sha256_add(pool.hashes[chunk.stream], chunk.bytes, chunk.count);
  }
}

void run_thread(HashPool* pool, std::size_t index) {
  platform::keep_signals_away();
  std::unique_lock<std::mutex> lock(pool->mutex);
  std::deque<Chunk>& queue = pool->queues[index];
  for (;;) {
    while (queue.empty() && !pool->stopping) pool->work[index].wait(lock);
    if (queue.empty()) return;
    const Chunk chunk = queue.front();
    queue.pop_front();
    lock.unlock();
    work_on(*pool, chunk);
    lock.lock();
    chunk_done(*pool, chunk.room);
    --pool->pending;
    pool->done.notify_all();
  }
}

// Hands `chunk` on to the thread of `lane`, or works on it here where the
// pool has no thread.
void hand_on(HashPool& pool, int lane, const Chunk& chunk) {
  if (pool.threads.empty()) {
    work_on(pool, chunk);
    std::lock_guard<std::mutex> lock(pool.mutex);
    RoomUse* use = use_of(pool, chunk.room);
    if (use != nullptr) {
      ++use->chunks;
      use->closing = use->closing || chunk.last;
    }
    chunk_done(pool, chunk.room);
    return;
  }
  const auto index =
      static_cast<std::size_t>(chunk.work != nullptr && pool.work_lanes > 0
                                   ? pool.hash_lanes + lane % pool.work_lanes
                                   : lane % pool.hash_lanes);
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    RoomUse* use = use_of(pool, chunk.room);
    if (use != nullptr) {
      ++use->chunks;
      use->closing = use->closing || chunk.last;
    }
    pool.queues[index].push_back(chunk);
    ++pool.pending;
  }
  pool.work[index].notify_one();
}

// Lets the pool's threads hash what they were handed and end.
void end_threads(HashPool& pool) {
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.stopping = true;
  }
  for (std::size_t t = 0; t < pool.threads.size(); ++t) {
    pool.work[t].notify_all();
  }
  for (std::thread& t : pool.threads) {
    if (t.joinable()) t.join();
  }
  pool.threads.clear();
}

}  // namespace

namespace {

// The rooms of the pool that went last, kept for the next one: a run makes
// several pools one after the other, and memory never written is made by
// the system page by page as it is first written, on the join's thread.
struct SpareRooms {
  std::unique_ptr<unsigned char[]> memory;
  int rooms = 0;
};

SpareRooms& spare_rooms() {
  static SpareRooms spare;
  return spare;
}

// Rooms for a pool: the spare ones where there are enough, else new ones.
std::unique_ptr<unsigned char[]> take_rooms(int rooms) {
  SpareRooms& spare = spare_rooms();
  if (spare.memory && spare.rooms >= rooms) {
    spare.rooms = 0;
    return std::move(spare.memory);
  }
  return std::unique_ptr<unsigned char[]>(
      new unsigned char[std::size_t{kHashRoomBytes} * rooms]);
}

}  // namespace

void drop_hash_pool(HashPool* pool) {
  if (pool == nullptr) return;
  end_threads(*pool);
  SpareRooms& spare = spare_rooms();
  if (pool->memory && pool->room_count > spare.rooms) {
    spare.memory = std::move(pool->memory);
    spare.rooms = pool->room_count;
  }
  delete pool;
}

HashPoolHolder start_hash_pool(int streams, int threads, int work_threads) {
  HashPoolHolder pool(new (std::nothrow) HashPool, drop_hash_pool);
  if (!pool) return pool;
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores != 0 && static_cast<unsigned>(threads + work_threads) > cores - 1) {
    // Too few cores for threads of work of their own: all do both.
    threads = std::min(threads + work_threads, static_cast<int>(cores) - 1);
    work_threads = 0;
  }
  pool->hash_lanes = threads;
  pool->work_lanes = work_threads;
  threads += work_threads;
  try {
    pool->hashes.resize(static_cast<std::size_t>(streams));
    for (Sha256& hash : pool->hashes) sha256_begin(hash);
    const int rooms = threads > 0 ? kRooms : 1;
    pool->uses.resize(static_cast<std::size_t>(rooms));
    pool->memory = take_rooms(rooms);
    pool->room_count = rooms;
    for (int r = 0; r < rooms; ++r) {
      pool->free_rooms.push_back(pool->memory.get() +
                                 std::size_t{kHashRoomBytes} * r);
    }
    pool->queues.resize(threads > 0 ? static_cast<std::size_t>(threads) : 0);
    pool->work.reset(new std::condition_variable[pool->queues.size() + 1]);
    for (std::size_t t = 0; t < pool->queues.size(); ++t) {
      pool->threads.emplace_back(run_thread, pool.get(), t);
    }
  } catch (const std::exception&) {
    // No memory or no thread to be had: the threads begun end again, and
    // the chunks are hashed where they are handed on.
    end_threads(*pool);
    if (pool->hashes.size() != static_cast<std::size_t>(streams)) {
      pool.reset();
      return pool;
    }
    if (!pool->memory) {
      pool->memory.reset(new (std::nothrow) unsigned char[kHashRoomBytes]);
      if (!pool->memory || pool->uses.empty()) {
        pool.reset();
        return pool;
      }
      pool->room_count = 1;
      pool->free_rooms.assign(1, pool->memory.get());
    }
  }
  return pool;
}

unsigned char* hash_room(HashPool& pool) {
  std::unique_lock<std::mutex> lock(pool.mutex);
  while (pool.free_rooms.empty()) pool.done.wait(lock);
  unsigned char* room = pool.free_rooms.back();
  pool.free_rooms.pop_back();
  return room;
}

void hash_hand_on(HashPool& pool, int stream, unsigned char* room,
                  const unsigned char* bytes, std::uint32_t count, bool last) {
  Chunk chunk;
  chunk.stream = stream;
  chunk.room = room;
  chunk.bytes = bytes;
  chunk.count = count;
  chunk.last = last;
  hand_on(pool, stream, chunk);
}

void hash_hand_work(HashPool& pool, int lane, unsigned char* room,
                    PoolWork work, void* context, const unsigned char* bytes,
                    std::uint32_t count, std::uint64_t at) {
  Chunk chunk;
  chunk.room = room;
  chunk.bytes = bytes;
  chunk.count = count;
  chunk.work = work;
  chunk.context = context;
  chunk.at = at;
  hand_on(pool, lane, chunk);
}

void hash_release(HashPool& pool, unsigned char* room) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  RoomUse* use = use_of(pool, room);
  if (use == nullptr) return;
  if (use->chunks == 0) {
    pool.free_rooms.push_back(room);
  } else {
    use->closing = true;
  }
}

void hash_give_back(HashPool& pool, unsigned char* room) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.free_rooms.push_back(room);
}

Sha256& hash_settled(HashPool& pool, int stream) {
  std::unique_lock<std::mutex> lock(pool.mutex);
  while (pool.pending != 0) pool.done.wait(lock);
  return pool.hashes[stream];
}

}  // namespace morvaxel::join
