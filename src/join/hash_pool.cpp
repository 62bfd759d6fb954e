#include "join/hash_pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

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
};

}  // namespace

struct HashPool {
  std::vector<Sha256> hashes;
  std::unique_ptr<unsigned char[]> memory;
  std::vector<unsigned char*> free_rooms;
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

void run_thread(HashPool* pool, std::size_t index) {
  std::unique_lock<std::mutex> lock(pool->mutex);
  std::deque<Chunk>& queue = pool->queues[index];
  for (;;) {
    while (queue.empty() && !pool->stopping) pool->work[index].wait(lock);
    if (queue.empty()) return;
    const Chunk chunk = queue.front();
    queue.pop_front();
    lock.unlock();
    sha256_add(pool->hashes[chunk.stream], chunk.bytes, chunk.count);
    lock.lock();
    if (chunk.last) pool->free_rooms.push_back(chunk.room);
    --pool->pending;
    pool->done.notify_all();
  }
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

void drop_hash_pool(HashPool* pool) {
  if (pool == nullptr) return;
  end_threads(*pool);
  delete pool;
}

HashPoolHolder start_hash_pool(int streams, int threads) {
  HashPoolHolder pool(new (std::nothrow) HashPool, drop_hash_pool);
  if (!pool) return pool;
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores != 0 && static_cast<unsigned>(threads) > cores - 1) {
    threads = static_cast<int>(cores) - 1;
  }
  try {
    pool->hashes.resize(static_cast<std::size_t>(streams));
    for (Sha256& hash : pool->hashes) sha256_begin(hash);
    const int rooms = threads > 0 ? kRooms : 1;
    pool->memory.reset(new unsigned char[std::size_t{kHashRoomBytes} * rooms]);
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
      if (!pool->memory) {
        pool.reset();
        return pool;
      }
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
  if (pool.threads.empty()) {
    sha256_add(pool.hashes[stream], bytes, count);
    if (last) hash_give_back(pool, room);
    return;
  }
  const std::size_t index =
      static_cast<std::size_t>(stream) % pool.queues.size();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.queues[index].push_back({stream, room, bytes, count, last});
    ++pool.pending;
  }
  pool.work[index].notify_one();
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
