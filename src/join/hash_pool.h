// SHA-256 of several streams of bytes at once, on threads beside the
// join's reads.  The join's own thread reads each chunk into a room of the
// pool and hands it on; the thread of the chunk's stream adds it to the
// stream's hash, in the order the chunks were handed on.  Only the join's
// thread touches files, so every read, write and stop happens there, in the
// same order as without the pool.
//
// Streams are shared out among the threads by number; a room handed on
// in several chunks (one per stream it feeds, or work of another kind) is
// given back once the last is handed on and every one of them is done.
// Without threads (none could be started) a chunk is hashed where it is
// handed on.  The threads take no signal: those go to the join's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "base/sha256.h"

namespace morvaxel::join {

struct HashPool;
void drop_hash_pool(HashPool* pool);
using HashPoolHolder = std::unique_ptr<HashPool, void (*)(HashPool*)>;

// The bytes of one room.
constexpr std::uint32_t kHashRoomBytes = 1u << 20;

// A pool of `streams` hashes, each begun, on at most `threads` threads,
// and `work_threads` more that take only work other than hashes (where the
// cores allow; else the hashing threads take that work as well).  A pool
// that goes, even in a stop, ends its threads first.
HashPoolHolder start_hash_pool(int streams, int threads, int work_threads = 0);

// A free room of kHashRoomBytes bytes; waits for one when all are taken.
unsigned char* hash_room(HashPool& pool);

// Hands on `count` bytes at `bytes`, in the room `room`, to stream
// `stream`; with `last` the room is given back once they are hashed.
void hash_hand_on(HashPool& pool, int stream, unsigned char* room,
                  const unsigned char* bytes, std::uint32_t count, bool last);

// Work on a chunk other than a hash: called with `context`, the chunk's
// bytes, their count and `at`, which the caller gives it.
using PoolWork = void (*)(void* context, const unsigned char* bytes,
                          std::uint32_t count, std::uint64_t at);

// Hands on `count` bytes at `bytes`, in the room `room` (or none), to be
// worked on by `work` on the thread of lane `lane` (shared out among the
// threads of work as streams are among the hashing ones), in the order
// handed on with that thread's other chunks.  The room
// is not given back by this chunk: a chunk handed on with `last` does that.
void hash_hand_work(HashPool& pool, int lane, unsigned char* room,
                    PoolWork work, void* context, const unsigned char* bytes,
                    std::uint32_t count, std::uint64_t at);

// Gives back `room` once every chunk handed on with it is done, where no
// chunk handed on with it was its last.
void hash_release(HashPool& pool, unsigned char* room);

// Gives back a room that feeds no stream.
void hash_give_back(HashPool& pool, unsigned char* room);

// Waits until every chunk handed on is hashed; the hash of stream `stream`
// then holds all of them, and may be ended or carried on by the caller.
Sha256& hash_settled(HashPool& pool, int stream);

}  // namespace morvaxel::join
