// What the repair of a folder set by its recovery pieces shares between
// its two halves: recovery.cpp finds and checks the set's files and counts
// what is lost in each group; rebuild.cpp rebuilds the lost bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "join/hash_pool.h"
#include "join/join_internal.h"
#include "set/erasure.h"
#include "set/recovery_format.h"

namespace morvaxel::join {

struct FoundRecovery {
  int number = 0;
  JoinPath path;
  std::uint64_t size = 0;
  // A recovery piece taken off a diskette lies in the join's spool, from
  // byte `at` on; one beside a folder set is read at `path`.
  FileHandle file = kNoFile;
  std::uint64_t at = 0;
  std::unique_ptr<RecoveryGeometry> geometry;
  bool sound = false;   // its own checks pass
  bool usable = false;  // sound, and of the set joined
  std::string why;      // why it cannot be used
};

// Bytes `first` up to (not including) `end` of a piece.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};

// What the check found of one data piece: lost whole, or readable but for
// the byte ranges in `unreadable` (lost at those positions only).
struct PieceState {
  bool lost = false;
  std::vector<ByteRange> unreadable;
  std::string why;
};

// Where the bytes of a data piece are read while its group is rebuilt: a
// stretch of `file` (the spool of a diskette join), or with `joined` a
// stretch of the rebuilt files taken in the set's order, from `at` on and
// `size` bytes long.  `name` names it on standard error.
struct RowSource {
  FileHandle file = kNoFile;
  bool joined = false;
  std::uint64_t at = 0;
  std::uint64_t size = 0;
  std::string name;
};

// How many threads hash the files of a set while they are checked.
constexpr int kCheckThreads = 8;

// The most bytes of lost pieces a rebuild holds in memory at once.
constexpr std::uint64_t kRebuildMemory = 24u << 20;

// The lost pieces of one group rebuilt while the check reads the others:
// planned where the folder's listing shows before a piece is read which
// pieces are missing or of the wrong size (early_rebuild.cpp).  `row` is
// each piece's place among the plan's rows, -1 for one taken as lost;
// `lost` holds each lost piece's bytes, `span` of them.  Once the check
// has found every piece as the listing showed it, `sound` holds, and the
// rebuild adds the recovery pieces and is done; else the group is rebuilt
// after the check as where nothing was planned.
struct EarlyRebuild;

// A piece's bytes added into its group's early rebuild on a thread of the
// check's pool: the rebuild, and the piece's place among the plan's rows.
struct EarlyRow {
  EarlyRebuild* early = nullptr;
  int row = -1;
};

// Bytes taken with calloc: zeros the system gives as they are first
// written, on the threads that add into them.
struct FreeBytes {
  void operator()(unsigned char* bytes) const { std::free(bytes); }
};

struct EarlyRebuild {
  RebuildPlan plan;
  std::vector<EarlyRow> row;     // by the piece's place in the group
  std::vector<EarlyRow> parity;  // by recovery row, the plan's only
  std::unique_ptr<unsigned char[], FreeBytes> lost;
  std::uint64_t span = 0;
  bool sound = true;
  bool parity_added = false;  // the plan's recovery pieces are added too
};

struct Repair {
  std::vector<FoundRecovery> found;
  // What the folder's listing showed of each data piece, by number - 1:
  // there, and of what size; a hint only, for the early rebuild.
  std::vector<bool> listed;
  std::vector<std::uint64_t> listed_size;
  // One early rebuild per group, or null.
  std::vector<std::unique_ptr<EarlyRebuild>> early;
  // A diskette join's data pieces, by number - 1; empty for a folder set,
  // whose pieces are read where they lie.
  std::vector<RowSource> piece_rows;
  // One usable recovery piece's geometry per group, or null.
  std::vector<const RecoveryGeometry*> group_geometry;
  const RecoveryGeometry* set = nullptr;  // the set's fields
  // The set's fields taken from the list, where every usable recovery
  // piece was written before its set's end (a drive of a device) and so
  // records none.
  std::unique_ptr<RecoveryGeometry> set_of_list;
  std::vector<PieceState> pieces;
  std::vector<std::uint64_t> piece_size;  // 0 where no geometry gives it
  std::vector<bool> size_known;
};

// True when piece state `state` has lost byte `at`.
bool lost_at(const PieceState& state, std::uint64_t at);

// True when anything of the piece is lost.
inline bool damaged(const PieceState& state) {
  return state.lost || !state.unreadable.empty();
}

// "bytes 4096 to 8191" and "bytes 0 to 511 and 4096 to 8191".
std::string ranges_text(const std::vector<ByteRange>& ranges);

std::string piece_name(const JoinJob& job, int number);
std::string recovery_name(const JoinJob& job, int number);

// "BIG.R01 to BIG.R02" for each group whose geometry no usable recovery
// piece gave.
std::vector<std::string> groups_without_geometry(const JoinJob& job,
                                                 const Repair& repair);

// "A", "A and B", "A, B and C".
std::string name_run(const std::vector<std::string>& names);

// The usable recovery pieces of group `group`, by row; the others false.
std::vector<bool> usable_rows(const Repair& repair, int group);

// The range of pieces of group `group`: its first number and its count.
void group_range(const JoinJob& job, const Repair& repair, int group,
                 int& first, int& k);

// The points of group `group` where what is lost changes: 0, every end of
// an unreadable range and every start, and the group's longest piece's
// size, in order.
std::vector<std::uint64_t> loss_bounds(const JoinJob& job, const Repair& repair,
                                       int group, std::uint64_t length);

// Reads the first `size` bytes of `file` and hashes them.  A read that
// fails is tried again a sector at a time, a few times a sector; the
// sectors that still fail are read as zeros and noted in `bad`.
// With a `sink`, the bytes (zeros for those unreadable) are written there
// from byte `sink_at` on.
void read_salvaging(JoinJob& job, FileHandle file, std::uint64_t size,
                    Sha256Hex& digest, std::vector<ByteRange>& bad,
                    FileHandle sink = kNoFile, std::uint64_t sink_at = 0);

// Checks the recovery piece `r` that lies in `file` from byte `at` on,
// `size` bytes long: its tail, its number, its set's base and its parity's
// digest.  Sets `r.sound` and `r.geometry`, or `r.why`.
void check_recovery(JoinJob& job, FoundRecovery& r, FileHandle file,
                    std::uint64_t at, std::uint64_t size);

// Chooses the set the sound recovery pieces record (the list's, else the
// one most of them record) and marks those of it usable.
void choose_set(JoinJob& job, Repair& repair);

// Fills the job's list from the recovery pieces' geometry; false when a
// group has no usable recovery piece.
bool list_from_geometry(JoinJob& job, Repair& repair);

// Notes on standard error the recovery pieces that cannot be used.
void note_unusable(const Repair& repair);

// True when at some position of some group more pieces are lost than its
// usable recovery pieces rebuild.
bool beyond_repair(JoinJob& job, const Repair& repair);

// Bytes `from` to `size` of `file` as read_salvaging reads them, added to
// `hash`; with a `sink`, byte `at` goes to `sink_at + at` there.
void salvage_into(JoinJob& job, FileHandle file, std::uint64_t from,
                  std::uint64_t size, Sha256& hash, std::vector<ByteRange>& bad,
                  FileHandle sink, std::uint64_t sink_at);

// Reads `count` bytes of the rebuilt files taken one after the other in
// the set's order, from byte `at` of them all on (zeros past what they
// hold).  False on a read error.
bool read_joined(JoinJob& job, std::uint64_t at, unsigned char* bytes,
                 std::uint32_t count);

// Stops, naming in one line per group every lost or bad piece of each group
// that at some position more pieces are lost from than its recovery pieces
// rebuild, with the unreadable bytes of those lost only in places; nothing
// when every group can be repaired.
void stop_where_beyond(JoinJob& job, const Repair& repair);

// True when the folder's listing shows data piece `index` (number - 1)
// lost: not there, or of another size than made.
bool shown_lost(const Repair& repair, int index);

// Plans an early rebuild for each group that the listing shows to have
// lost pieces within what its recovery pieces rebuild, as long as their
// bytes fit in kRebuildMemory.
void plan_early_rebuilds(JoinJob& job, Repair& repair);

// The threads of work of the check's pool that add into the early
// rebuilds, lanes 0 and 1; the early copy's hashes take lane 2.
constexpr int kEarlyAddThreads = 2;

// How many threads of the check's pool add into the early rebuilds: none
// where no group has one.
int early_rebuild_threads(const Repair& repair);

// Adds `count` bytes of data piece `index` (number - 1), from byte `at` of
// it on, into the early rebuild of its group, if one is planned: on the
// threads of `pool`, each of which adds the stretches of positions it is
// given, the bytes staying in `room` until they are added.
void add_to_early_rebuild(Repair& repair, HashPool& pool, int index,
                          std::uint64_t at, unsigned char* room,
                          std::uint32_t count);

// Reads the recovery pieces that the early rebuilds use into rooms of
// `pool` and adds them, once the check has read the data pieces; a
// recovery piece that cannot be read drops the rebuild of its group.
void add_early_parity(Repair& repair, HashPool& pool);

// The check read data piece `index` otherwise than whole into the pool
// (around unreadable sectors): the early rebuild of its group is dropped.
void drop_early_rebuild(Repair& repair, int index);

// Keeps the early rebuild of `group` only where the check found each of
// its pieces as the listing showed it: the lost ones lost whole, the others
// read whole and the listed ones.
void settle_early_rebuild(JoinJob& job, Repair& repair, int group);

// Reads every data piece whole and checks its size and digest, hashed on
// threads beside the reads (check_pieces.cpp).
void check_pieces(JoinJob& job, Repair& repair);

// Rebuilds the lost bytes of `group` into the job's store of rebuilt
// pieces, each rebuilt piece checked against its digest.
void rebuild_group(JoinJob& job, Repair& repair, int group);

}  // namespace morvaxel::join
