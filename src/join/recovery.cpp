// A folder set with recovery pieces (/p): every file of the set is checked
// before a byte is written (a piece whose medium fails a read is read again
// a sector at a time, and only what stays unreadable is lost), the lost
// bytes are counted at each position of each group, and where the recovery
// pieces suffice the lost pieces are rebuilt (rebuild.cpp) into a store
// beside the rebuilt sources, from which the join then reads them as it
// reads the pieces on the medium (which are only read); where the folder
// shows them lost beforehand they are rebuilt as the check reads the
// survivors (early_rebuild.cpp) and stay in memory.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "base/paths.h"
#include "console/console.h"
#include "console/fatal.h"
#include "join/hash_pool.h"
#include "join/recovery_repair.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/erasure.h"
#include "set/recovery_format.h"
#include "set/set_names.h"

namespace morvaxel::join {

std::string piece_name(const JoinJob& job, int number) {
  SetExtension extension;
  piece_extension(number, extension);
  return std::string(job.base.view()) + std::string(extension.view());
}

std::string recovery_name(const JoinJob& job, int number) {
  SetExtension extension;
  recovery_extension(number, extension);
  return std::string(job.base.view()) + std::string(extension.view());
}

std::vector<std::string> groups_without_geometry(const JoinJob& job,
                                                 const Repair& repair) {
  std::vector<std::string> groups;
  for (int g = 0; g < repair.set->group_count; ++g) {
    if (repair.group_geometry[g] == nullptr) {
      groups.push_back(recovery_name(job, g * repair.set->n + 1) + " to " +
                       recovery_name(job, g * repair.set->n + repair.set->n));
    }
  }
  return groups;
}

// "A", "A and B", "A, B and C".
std::string name_run(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

namespace {

// Hashes `length` bytes of `file` from byte `at` on; false on a read error
// or a shorter file.
bool hash_file(JoinJob& job, FileHandle file, std::uint64_t at,
               std::uint64_t length, Sha256Hex& digest) {
  Sha256 hash;
  sha256_begin(hash);
  for (std::uint64_t done_bytes = 0; done_bytes < length;) {
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(length - done_bytes, kJoinBufferSize));
    std::uint32_t done = 0;
    if (platform::read_at(file, at + done_bytes, job.buffer.get(), want,
                          &done) != kOk ||
        done == 0) {
      platform::forget_failure();
      return false;
    }
    sha256_add(hash, job.buffer.get(), done);
    done_bytes += done;
  }
  sha256_end(hash, digest);
  return true;
}

}  // namespace

namespace {

// The checks of check_recovery but for its parity's digest: true when
// they pass and the parity is to be hashed.
bool check_recovery_tail(JoinJob& job, FoundRecovery& r, FileHandle file,
                         std::uint64_t at, std::uint64_t size) {
  r.size = size;
  r.sound = false;
  r.usable = false;
  const auto tail_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(size, kRecoveryTailMax));
  std::vector<unsigned char> tail(tail_size);
  bool read = platform::read_at_padded(file, at + size - tail_size, tail.data(),
                                       tail_size);
  platform::forget_failure();
  if (!read) {
    r.why = "its end cannot be read";
    return false;
  }
  r.geometry.reset(new (std::nothrow) RecoveryGeometry);
  if (!r.geometry) fatal_stop(MSG_ERR_MEMORY);
  const char* reason = nullptr;
  if (!decode_recovery_tail(tail.data(), tail.size(), size, *r.geometry,
                            reason)) {
    r.why = reason;
    r.geometry.reset();
    return false;
  }
  const RecoveryGeometry& g = *r.geometry;
  if (g.group * g.n + g.row + 1 != r.number) {
    r.why = "its geometry gives it another number";
  } else if (!same_ignoring_case(g.base.view(), job.base.view())) {
    r.why = "its geometry is of another set";
  } else {
    return true;
  }
  return false;
}

// Ends the check of `r` with its parity's digest: `read`, whether the
// parity could be read whole.
void check_parity(FoundRecovery& r, bool read, const Sha256Hex& digest) {
  if (!read) {
    r.why = "its parity cannot be read";
  } else if (std::strcmp(digest.digits, r.geometry->parity_digest.digits) !=
             0) {
    r.why = "its parity does not match its SHA-256";
  } else {
    r.sound = true;
    r.usable = true;
  }
}

}  // namespace

void check_recovery(JoinJob& job, FoundRecovery& r, FileHandle file,
                    std::uint64_t at, std::uint64_t size) {
  if (!check_recovery_tail(job, r, file, at, size)) return;
  Sha256Hex digest;
  const bool read = hash_file(job, file, at, r.geometry->parity_length, digest);
  check_parity(r, read, digest);
}

namespace {

// Reads recovery piece `r`'s tail and checks its geometry; where that
// passes, its parity is read into rooms of `pool` and hashed there as
// stream `stream`.  True when the parity's digest is then to be compared.
bool read_tail(JoinJob& job, FoundRecovery& r, HashPool& pool, int stream) {
  FileHandle file = kNoFile;
  if (platform::open_read_regular(r.path.c_str(), &file) != kOk) {
    r.why = "cannot be opened: " + platform::noted_failure();
    platform::forget_failure();
    return false;
  }
  std::uint64_t size = 0;
  if (platform::file_size(file, &size) != kOk) {
    platform::forget_failure();
    platform::close_file(file);
    r.why = "its size cannot be read";
    return false;
  }
  bool hashed = check_recovery_tail(job, r, file, 0, size);
  const std::uint64_t length = hashed ? r.geometry->parity_length : 0;
  for (std::uint64_t at = 0; at < length;) {
    unsigned char* room = hash_room(pool);
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(length - at, kHashRoomBytes));
    std::uint32_t done = 0;
    if (platform::read_at(file, at, room, want, &done) != kOk || done == 0) {
      platform::forget_failure();
      hash_give_back(pool, room);
      check_parity(r, false, {});
      hashed = false;
      break;
    }
    hash_hand_on(pool, stream, room, room, done, true);
    at += done;
  }
  platform::close_file(file);
  return hashed;
}

// Reads and checks every recovery piece found, their parity hashed on
// threads beside the reads.
void read_tails(JoinJob& job, Repair& repair) {
  const int count = static_cast<int>(repair.found.size());
  HashPoolHolder pool = start_hash_pool(count, kCheckThreads);
  if (!pool) fatal_stop(MSG_ERR_MEMORY);
  std::vector<bool> hashed(repair.found.size(), false);
  for (int i = 0; i < count; ++i) {
    hashed[i] = read_tail(job, repair.found[i], *pool, i);
  }
  for (int i = 0; i < count; ++i) {
    if (!hashed[i]) continue;
    Sha256Hex digest;
    sha256_end(hash_settled(*pool, i), digest);
    check_parity(repair.found[i], true, digest);
  }
}

}  // namespace

namespace {

// True when `a` and `b` record the same set.
bool same_set(const RecoveryGeometry& a, const RecoveryGeometry& b) {
  if (a.n != b.n || a.piece_count != b.piece_count ||
      a.source_count != b.source_count ||
      std::strcmp(a.list_digest.digits, b.list_digest.digits) != 0) {
    return false;
  }
  for (int i = 0; i < a.source_count; ++i) {
    if (a.sources[i].size != b.sources[i].size ||
        a.sources[i].name.view() != b.sources[i].name.view() ||
        std::strcmp(a.sources[i].digest.digits, b.sources[i].digest.digits) !=
            0) {
      return false;
    }
  }
  return true;
}

// True when `list` names the pieces and sources that `set` records.
bool list_names_set(const ChecksumList& list, const RecoveryGeometry& set) {
  if (list.piece_count != set.piece_count ||
      list.source_count != set.source_count) {
    return false;
  }
  for (int i = 0; i < set.source_count; ++i) {
    if (list.sources[i].size != set.sources[i].size ||
        list.sources[i].name.view() != set.sources[i].name.view()) {
      return false;
    }
  }
  return true;
}

void find_all(JoinJob& job, Repair& repair) {
  JoinPath pattern;
  pattern.assign(job.piece_folder.view());
  pattern.append(job.base.view());
  pattern.append(".*");
  SearchHandle search = -1;
  FindEntry entry{};
  std::vector<std::pair<int, std::string>> numbers;
  // The data pieces, with the size the listing gives.
  std::vector<std::tuple<int, std::string, std::uint32_t>> pieces;
  int code = platform::find_first(pattern.c_str(), 0x06, &search, &entry);
  while (code == 0) {
    std::string_view name(entry.name);
    const int number = recovery_number_of(name, job.base.view());
    if (number > 0) numbers.emplace_back(number, std::string(name));
    const int piece = piece_number_of(name, job.base.view());
    if (piece > 0) pieces.emplace_back(piece, std::string(name), entry.size);
    code = platform::find_next(search, &entry);
  }
  if (search >= 0) platform::find_close(search);
  platform::forget_failure();
  std::sort(numbers.begin(), numbers.end());
  repair.listed.assign(MAX_PIECES_PER_SET, false);
  repair.listed_size.assign(MAX_PIECES_PER_SET, 0);
  for (const auto& [number, name, size] : pieces) {
    repair.listed[number - 1] = true;
    repair.listed_size[number - 1] = size;
  }
  for (const auto& [number, name] : numbers) {
    // Two names of one number (BIG.R01 and big.R01 on a case-sensitive
    // folder): the first in order is taken.
    if (!repair.found.empty() && repair.found.back().number == number) {
      continue;
    }
    FoundRecovery r;
    r.number = number;
    r.path.assign(job.piece_folder.view());
    r.path.append(name);
    repair.found.push_back(std::move(r));
  }
}

bool early(const RecoveryGeometry& g) {
  return g.version == kEarlyGeometryVersion;
}

// A recovery piece written before its set's end belongs to `set` when it
// is of a group before the set's last and, where the set's own list is
// had, records the group's pieces as the list does.
bool early_of_set(const JoinJob& job, const RecoveryGeometry& g,
                  const RecoveryGeometry& set) {
  if (g.n != set.n || g.group + 1 >= set.group_count) return false;
  if (!job.have_list ||
      std::strcmp(job.list_digest.digits, set.list_digest.digits) != 0) {
    return true;
  }
  for (int j = 0; j < g.k; ++j) {
    if (std::strcmp(job.list->piece_hash[g.first_piece - 1 + j],
                    g.pieces[j].digest.digits) != 0) {
      return false;
    }
  }
  return true;
}

// The set's fields as the list gives them, for recovery pieces of `n`
// rows that all record none.
const RecoveryGeometry* set_of_list(const JoinJob& job, Repair& repair, int n) {
  const ChecksumList& list = *job.list;
  repair.set_of_list.reset(new (std::nothrow) RecoveryGeometry);
  if (!repair.set_of_list) fatal_stop(MSG_ERR_MEMORY);
  RecoveryGeometry& set = *repair.set_of_list;
  set.version = 2;
  set.n = n;
  set.piece_count = list.piece_count;
  set.group_count = group_count_of(list.piece_count, n);
  set.list_digest = job.list_digest;
  set.base.assign(job.base.view());
  set.source_count = list.source_count;
  for (int i = 0; i < list.source_count; ++i) {
    set.sources[i].size = list.sources[i].size;
    set.sources[i].name.assign(list.sources[i].name.view());
    std::memcpy(set.sources[i].digest.digits, list.sources[i].hash, 65);
  }
  return &set;
}

}  // namespace

// Chooses the set the recovery pieces record: the one whose list digest is
// the list's, else the one most of them record.  The others are of an
// earlier set and are not used.  Pieces written before their set's end
// record no set: they are taken for the set chosen, or for the list's
// where they are all there is.
void choose_set(JoinJob& job, Repair& repair) {
  repair.set = nullptr;
  repair.group_geometry.clear();
  for (FoundRecovery& r : repair.found) r.usable = r.sound;
  const FoundRecovery* best = nullptr;
  const FoundRecovery* first_early = nullptr;
  int best_votes = -1;
  for (const FoundRecovery& r : repair.found) {
    if (!r.usable) continue;
    if (early(*r.geometry)) {
      if (first_early == nullptr) first_early = &r;
      continue;
    }
    int votes = 0;
    for (const FoundRecovery& other : repair.found) {
      if (other.usable && same_set(*r.geometry, *other.geometry)) ++votes;
    }
    if (job.have_list && std::strcmp(r.geometry->list_digest.digits,
                                     job.list_digest.digits) == 0) {
      votes += 1000;
    }
    if (votes > best_votes) {
      best = &r;
      best_votes = votes;
    }
  }
  const RecoveryGeometry* chosen = best ? best->geometry.get() : nullptr;
  if (chosen == nullptr && first_early != nullptr && job.have_list) {
    chosen = set_of_list(job, repair, first_early->geometry->n);
  }
  if (chosen == nullptr) return;
  const RecoveryGeometry& set = *chosen;
  // A list that reads but is not the one recorded: damaged, when it names
  // the recorded pieces and sources; else the recovery pieces are of an
  // earlier set of this name.
  if (job.have_list &&
      std::strcmp(set.list_digest.digits, job.list_digest.digits) != 0 &&
      !list_names_set(*job.list, set)) {
    for (FoundRecovery& r : repair.found) {
      if (!r.usable) continue;
      r.usable = false;
      r.why = "its geometry is of another set than the checksum list";
    }
    return;
  }
  repair.set = &set;
  repair.group_geometry.assign(static_cast<std::size_t>(set.group_count),
                               nullptr);
  for (FoundRecovery& r : repair.found) {
    if (!r.usable) continue;
    if (early(*r.geometry) ? !early_of_set(job, *r.geometry, set)
                           : !same_set(*r.geometry, set)) {
      r.usable = false;
      r.why = "its geometry is of another set of this name";
      continue;
    }
    const RecoveryGeometry*& held = repair.group_geometry[r.geometry->group];
    if (held == nullptr) held = r.geometry.get();
  }
}

// A list from the recovery pieces' geometry: every group must have a
// usable recovery piece.  False, with the groups that have none named,
// otherwise.
bool list_from_geometry(JoinJob& job, Repair& repair) {
  const RecoveryGeometry& set = *repair.set;
  if (!job.list) job.list.reset(new (std::nothrow) ChecksumList);
  if (!job.list) fatal_stop(MSG_ERR_MEMORY);
  ChecksumList& list = *job.list;
  list.base.assign(set.base.view());
  list.piece_count = set.piece_count;
  list.source_count = set.source_count;
  for (int i = 0; i < set.source_count; ++i) {
    list.sources[i].name.assign(set.sources[i].name.view());
    list.sources[i].size = set.sources[i].size;
    std::memcpy(list.sources[i].hash, set.sources[i].digest.digits, 65);
  }
  for (int g = 0; g < set.group_count; ++g) {
    const RecoveryGeometry* geometry = repair.group_geometry[g];
    if (geometry == nullptr) return false;
    for (int j = 0; j < geometry->k; ++j) {
      std::memcpy(list.piece_hash[geometry->first_piece - 1 + j],
                  geometry->pieces[j].digest.digits, 65);
    }
  }
  return true;
}

std::vector<bool> usable_rows(const Repair& repair, int group) {
  std::vector<bool> rows(static_cast<std::size_t>(repair.set->n), false);
  for (const FoundRecovery& r : repair.found) {
    if (r.usable && r.geometry->group == group) rows[r.geometry->row] = true;
  }
  return rows;
}

namespace {

int group_width_of(const Repair& repair) { return group_width(repair.set->n); }

}  // namespace

void group_range(const JoinJob& job, const Repair& repair, int group,
                 int& first, int& k) {
  const int width = group_width_of(repair);
  first = group * width + 1;
  k = std::min(width, job.list->piece_count - group * width);
}

// Notes on standard error, and forgets, the recovery pieces that cannot
// be used.
void note_unusable(const Repair& repair) {
  for (const FoundRecovery& r : repair.found) {
    if (r.usable) continue;
    platform::report_note(std::string(r.path.view()) +
                          ": join: not used: " + r.why);
  }
}

bool has_recovery_pieces(JoinJob& job) {
  if (job.on_diskette) return false;
  Repair repair;
  find_all(job, repair);
  return !repair.found.empty();
}

void repair_folder_set(JoinJob& job) {
  Repair repair;
  find_all(job, repair);
  if (repair.found.empty()) return;
  read_tails(job, repair);
  choose_set(job, repair);
  note_unusable(repair);
  if (repair.set == nullptr) {
    if (!job.have_list) {
      stop(MSG_ERR_JOIN_MISSING, job.first.view(), job.first.view(),
           "neither the checksum list nor a usable recovery piece is there");
    }
    return;  // the list alone checks the set
  }
  const bool list_good =
      job.have_list &&
      std::strcmp(job.list_digest.digits, repair.set->list_digest.digits) == 0;
  if (!list_good) {
    std::string list =
        std::string(job.base.view()) + std::string(kListExtension);
    if (!list_from_geometry(job, repair)) {
      const std::vector<std::string> groups =
          groups_without_geometry(job, repair);
      stop(MSG_ERR_JOIN_LIST, list, list,
           ("lost or bad, and of " + name_run(groups) +
            " none is usable to take its place")
               .c_str());
    }
    platform::report_note(
        list + (job.have_list ? ": join: does not match the recovery pieces' "
                                "record of it; their geometry checks the set"
                              : ": join: lost; the recovery pieces' geometry "
                                "checks the set"));
    job.have_list = 1;
  }
  check_pieces(job, repair);
  stop_where_beyond(job, repair);
  job.rebuilt.reset(new (std::nothrow) RebuiltPiece[MAX_PIECES_PER_SET]);
  if (!job.rebuilt) fatal_stop(MSG_ERR_MEMORY);
  job.repairing = 1;
  for (int g = 0; g < repair.set->group_count; ++g) {
    rebuild_group(job, repair, g);
  }
}

}  // namespace morvaxel::join
