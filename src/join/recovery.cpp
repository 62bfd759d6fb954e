// A folder set with recovery pieces (/p): every file of the set is checked
// before a byte is written, the lost and bad pieces are counted in each
// group, and where the recovery pieces suffice the lost pieces are rebuilt
// into unnamed files beside the rebuilt sources, from which the join then
// reads them as it reads the pieces on the medium (which are only read).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/paths.h"
#include "console/console.h"
#include "console/fatal.h"
#include "join/join_internal.h"
#include "platform/diagnostics.h"
#include "platform/platform.h"
#include "set/erasure.h"
#include "set/recovery_format.h"
#include "set/set_names.h"

namespace morvaxel::join {
namespace {

// Bytes of each file read at a time while a group is rebuilt.
constexpr std::uint32_t kRebuildStep = 1u << 16;

struct FoundRecovery {
  int number = 0;
  JoinPath path;
  std::uint64_t size = 0;
  std::unique_ptr<RecoveryGeometry> geometry;
  bool usable = false;
  std::string why;  // why it cannot be used
};

// What the check found of one data piece.
struct PieceState {
  bool lost = false;
  std::string why;
};

struct Repair {
  std::vector<FoundRecovery> found;
  // One usable recovery piece's geometry per group, or null.
  std::vector<const RecoveryGeometry*> group_geometry;
  const RecoveryGeometry* set = nullptr;  // the set's fields
  std::vector<PieceState> pieces;
  std::vector<std::uint64_t> piece_size;  // 0 where no geometry gives it
  std::vector<bool> size_known;
};

std::string_view name_only(std::string_view path) { return base_name(path); }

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

// "A", "A and B", "A, B and C".
std::string name_run(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string count_word(int count) {
  static const char* const kWords[] = {
      "no",           "one",         "two",        "three",
      "four",         "five",        "six",        "seven",
      "eight",        "nine",        "ten",        "eleven",
      "twelve",       "thirteen",    "fourteen",   "fifteen",
      "sixteen",      "seventeen",   "eighteen",   "nineteen",
      "twenty",       "twenty-one",  "twenty-two", "twenty-three",
      "twenty-four",  "twenty-five", "twenty-six", "twenty-seven",
      "twenty-eight", "twenty-nine", "thirty",     "thirty-one",
      "thirty-two"};
  if (count >= 0 && count <= 32) return kWords[count];
  return std::to_string(count);
}

// Reads `count` bytes at `offset`, the bytes past the file's end as zeros.
// False on a read error.
bool read_padded(FileHandle file, std::uint64_t offset, unsigned char* bytes,
                 std::uint32_t count) {
  std::uint32_t got = 0;
  while (got < count) {
    std::uint32_t done = 0;
    if (platform::read_at(file, offset + got, bytes + got, count - got,
                          &done) != kOk) {
      return false;
    }
    if (done == 0) break;
    got += done;
  }
  std::memset(bytes + got, 0, count - got);
  return true;
}

// Hashes the first `length` bytes of `file`; false on a read error or a
// shorter file.
bool hash_file(JoinJob& job, FileHandle file, std::uint64_t length,
               Sha256Hex& digest) {
  Sha256 hash;
  sha256_begin(hash);
  std::uint64_t at = 0;
  while (at < length) {
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(length - at, kJoinBufferSize));
    std::uint32_t done = 0;
    if (platform::read_at(file, at, job.buffer.get(), want, &done) != kOk ||
        done == 0) {
      platform::forget_failure();
      return false;
    }
    sha256_add(hash, job.buffer.get(), done);
    at += done;
  }
  sha256_end(hash, digest);
  return true;
}

// ---- finding the recovery pieces -------------------------------------------

void read_tail(JoinJob& job, FoundRecovery& r) {
  FileHandle file = kNoFile;
  if (platform::open_read_regular(r.path.c_str(), &file) != kOk) {
    r.why = "cannot be opened: " + platform::noted_failure();
    platform::forget_failure();
    return;
  }
  std::uint64_t size = 0;
  if (platform::file_size(file, &size) != kOk) {
    platform::forget_failure();
    platform::close_file(file);
    r.why = "its size cannot be read";
    return;
  }
  r.size = size;
  const auto tail_size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(size, kRecoveryTailMax));
  std::vector<unsigned char> tail(tail_size);
  bool read = read_padded(file, size - tail_size, tail.data(), tail_size);
  platform::forget_failure();
  if (!read) {
    platform::close_file(file);
    r.why = "its end cannot be read";
    return;
  }
  r.geometry.reset(new (std::nothrow) RecoveryGeometry);
  if (!r.geometry) fatal_stop(MSG_ERR_MEMORY);
  const char* reason = nullptr;
  if (!decode_recovery_tail(tail.data(), tail.size(), size, *r.geometry,
                            reason)) {
    r.why = reason;
    r.geometry.reset();
    platform::close_file(file);
    return;
  }
  const RecoveryGeometry& g = *r.geometry;
  if (g.group * g.n + g.row + 1 != r.number) {
    r.why = "its geometry gives it another number";
  } else if (!same_ignoring_case(g.base.view(), job.base.view())) {
    r.why = "its geometry is of another set";
  } else {
    Sha256Hex digest;
    if (!hash_file(job, file, g.parity_length, digest)) {
      r.why = "its parity cannot be read";
    } else if (std::strcmp(digest.digits, g.parity_digest.digits) != 0) {
      r.why = "its parity does not match its SHA-256";
    } else {
      r.usable = true;
    }
  }
  platform::close_file(file);
}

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
  int code = platform::find_first(pattern.c_str(), 0x06, &search, &entry);
  while (code == 0) {
    std::string_view name(entry.name);
    const int number = recovery_number_of(name, job.base.view());
    if (number > 0) numbers.emplace_back(number, std::string(name));
    code = platform::find_next(search, &entry);
  }
  if (search >= 0) platform::find_close(search);
  platform::forget_failure();
  std::sort(numbers.begin(), numbers.end());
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

}  // namespace

namespace {

// Chooses the set the recovery pieces record: the one whose list digest is
// the list's, else the one most of them record.  The others are of an
// earlier set and are not used.
void choose_set(JoinJob& job, Repair& repair) {
  const FoundRecovery* best = nullptr;
  int best_votes = -1;
  for (const FoundRecovery& r : repair.found) {
    if (!r.usable) continue;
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
  if (best == nullptr) return;
  const RecoveryGeometry& set = *best->geometry;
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
  repair.set = best->geometry.get();
  repair.group_geometry.assign(static_cast<std::size_t>(set.group_count),
                               nullptr);
  for (FoundRecovery& r : repair.found) {
    if (!r.usable) continue;
    if (!same_set(*r.geometry, set)) {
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

// Reads every data piece whole and checks its size and digest.
void check_pieces(JoinJob& job, Repair& repair) {
  const int count = job.list->piece_count;
  repair.pieces.assign(static_cast<std::size_t>(count), {});
  repair.piece_size.assign(static_cast<std::size_t>(count), 0);
  repair.size_known.assign(static_cast<std::size_t>(count), false);
  if (repair.set != nullptr) {
    for (const RecoveryGeometry* g : repair.group_geometry) {
      if (g == nullptr) continue;
      for (int j = 0; j < g->k && g->first_piece - 1 + j < count; ++j) {
        repair.piece_size[g->first_piece - 1 + j] = g->pieces[j].size;
        repair.size_known[g->first_piece - 1 + j] = true;
      }
    }
  }
  for (int n = 1; n <= count; ++n) {
    PieceState& state = repair.pieces[n - 1];
    FileHandle piece = kNoFile;
    set_piece_path(job, n);
    int code = platform::open_read_regular(job.piece_path.c_str(), &piece);
    if (code != kOk) {
      state.lost = true;
      state.why = is_absent(code) ? "not there" : "cannot be opened";
      platform::forget_failure();
      continue;
    }
    std::uint64_t size = 0;
    if (platform::file_size(piece, &size) != kOk) {
      platform::forget_failure();
      state.lost = true;
      state.why = "its size cannot be read";
    } else if (repair.size_known[n - 1] && size != repair.piece_size[n - 1]) {
      state.lost = true;
      state.why = size < repair.piece_size[n - 1] ? "shorter than it was made"
                                                  : "longer than it was made";
    } else {
      Sha256Hex digest;
      if (!hash_file(job, piece, size, digest)) {
        state.lost = true;
        state.why = "cannot be read";
      } else if (std::strcmp(digest.digits, job.list->piece_hash[n - 1]) != 0) {
        state.lost = true;
        state.why = "does not match its checksum";
      } else if (!repair.size_known[n - 1]) {
        repair.piece_size[n - 1] = size;
        repair.size_known[n - 1] = true;
      }
    }
    platform::close_file(piece);
  }
}

// The usable recovery pieces of group `group`, by row; the others false.
std::vector<bool> usable_rows(const Repair& repair, int group) {
  std::vector<bool> rows(static_cast<std::size_t>(repair.set->n), false);
  for (const FoundRecovery& r : repair.found) {
    if (r.usable && r.geometry->group == group) rows[r.geometry->row] = true;
  }
  return rows;
}

int group_width_of(const Repair& repair) { return group_width(repair.set->n); }

// Stops, naming in one line per group every lost or bad piece of each group
// that more pieces are lost from than its recovery pieces rebuild.
void stop_where_beyond(JoinJob& job, const Repair& repair) {
  const int count = job.list->piece_count;
  const int n = repair.set != nullptr ? repair.set->n : 0;
  const int width = n > 0 ? group_width_of(repair) : count;
  const int groups = n > 0 ? repair.set->group_count : 1;
  std::vector<std::string> lines;
  int first_lost = 0;
  for (int g = 0; g < groups; ++g) {
    std::vector<std::string> lost;
    int first = 0;
    for (int p = g * width + 1; p <= count && p <= (g + 1) * width; ++p) {
      if (!repair.pieces[p - 1].lost) continue;
      lost.push_back(piece_name(job, p));
      if (first == 0) first = p;
    }
    std::vector<std::string> rows;
    if (n > 0) {
      const std::vector<bool> usable = usable_rows(repair, g);
      for (int r = 0; r < n; ++r) {
        if (usable[r]) rows.push_back(recovery_name(job, g * n + r + 1));
      }
    }
    const int losses = static_cast<int>(lost.size());
    const int rebuilds = static_cast<int>(rows.size());
    if (losses <= rebuilds) continue;
    if (first_lost == 0) first_lost = first;
    std::string line = name_run(lost);
    line += losses == 1 ? " is lost or bad; " : " are lost or bad; ";
    if (rebuilds == 0) {
      line += "no recovery piece of its group can be used";
    } else {
      line += name_run(rows);
      line += rebuilds == 1 ? " rebuilds " : " rebuild ";
      line += count_word(rebuilds);
    }
    const int needed = losses - rebuilds;
    line += "; " + count_word(needed);
    line += needed == 1 ? " more piece is needed" : " more pieces are needed";
    lines.push_back(line);
  }
  if (lines.empty()) return;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    platform::report_note(lines[i]);
  }
  platform::forget_failure();
  platform::note_failure_text(lines.back());
  set_piece_path(job, first_lost);
  fatal_stop_naming(MSG_ERR_JOIN_BEYOND_REPAIR, job.piece_path.view());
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

// The range of pieces of group `group`: its first number and its count.
void group_range(const JoinJob& job, const Repair& repair, int group,
                 int& first, int& k) {
  const int width = group_width_of(repair);
  first = group * width + 1;
  k = std::min(width, job.list->piece_count - group * width);
}

// Bytes of the group's files read at a time while a group is rebuilt: as
// many as kRebuildMemory gives all of them, and at least kRebuildStep.
constexpr std::uint64_t kRebuildMemory = 24u << 20;

// Reads `count` bytes of `path` at `offset` (zeros past its end).  The
// file is opened for the read and closed after it: a group holds more
// files than may be open at once.  False when it cannot be opened or read.
bool read_survivor(const JoinPath& path, std::uint64_t offset,
                   unsigned char* bytes, std::uint32_t count) {
  FileHandle file = kNoFile;
  if (platform::open_read_regular(path.c_str(), &file) != kOk) return false;
  const bool read = read_padded(file, offset, bytes, count);
  platform::close_file(file);
  return read;
}

// Opens the store of rebuilt pieces: one unnamed file beside the rebuilt
// files, removed when it is closed or the process ends.
void open_store(JoinJob& job) {
  if (job.rebuilt_store != kNoFile) return;
  JoinPath where;
  where.assign(job.out_folder.view());
  where.append(job.base.view());
  if (platform::create_new_file(where.c_str(), &job.rebuilt_store) != kOk) {
    stop(MSG_ERR_WRITE, where.view(), where.view());
  }
}

// Rebuilds the lost pieces of `group` into the store, one after the other,
// each checked against its digest.
void rebuild_group(JoinJob& job, Repair& repair, int group) {
  const RecoveryGeometry& set = *repair.set;
  int first = 0;
  int k = 0;
  group_range(job, repair, group, first, k);
  bool data_lost[kCodeWordPieces] = {};
  bool any = false;
  for (int j = 0; j < k; ++j) {
    data_lost[j] = repair.pieces[first - 1 + j].lost;
    any = any || data_lost[j];
  }
  if (!any) return;
  const std::vector<bool> usable = usable_rows(repair, group);
  bool parity_ok[kMaxRecoveryPieces] = {};
  for (int r = 0; r < set.n; ++r) parity_ok[r] = usable[r];
  RebuildPlan plan;
  if (!plan_rebuild(set.n, k, data_lost, parity_ok, plan)) {
    fatal_stop(MSG_ERR_MEMORY);
  }

  // The surviving rows' files, and the length to rebuild: the group's
  // longest piece.
  std::uint64_t length = 0;
  for (int j = 0; j < k; ++j) {
    length = std::max(length, repair.piece_size[first - 1 + j]);
  }
  std::vector<JoinPath> paths(static_cast<std::size_t>(k));
  std::vector<std::string> from;
  for (int i = 0; i < k; ++i) {
    const int row = plan.rows[i];
    if (row < k) {
      set_piece_path(job, first + row);
      paths[i] = job.piece_path;
    } else {
      for (const FoundRecovery& r : repair.found) {
        if (r.usable && r.geometry->group == group &&
            r.geometry->row == row - k) {
          paths[i] = r.path;
        }
      }
    }
    from.emplace_back(name_only(paths[i].view()));
  }

  // Each lost piece gets its place in the store, one after the other.
  open_store(job);
  std::vector<Sha256> hashes(static_cast<std::size_t>(plan.lost_count));
  for (int e = 0; e < plan.lost_count; ++e) {
    const int index = first - 1 + plan.lost[e];
    job.rebuilt[index].at = job.rebuilt_end;
    job.rebuilt[index].size = repair.piece_size[index];
    job.rebuilt_end += repair.piece_size[index];
    sha256_begin(hashes[e]);
  }

  const std::size_t rows = static_cast<std::size_t>(k + plan.lost_count);
  const std::uint32_t step = static_cast<std::uint32_t>(std::max<std::uint64_t>(
      kRebuildStep, kRebuildMemory / rows / 4096 * 4096));
  std::unique_ptr<unsigned char[]> bytes(
      new (std::nothrow) unsigned char[std::size_t{step} * rows]);
  if (!bytes) fatal_stop(MSG_ERR_MEMORY);
  std::vector<unsigned char*> ins;
  std::vector<unsigned char*> outs;
  for (std::size_t i = 0; i < rows; ++i) {
    (i < static_cast<std::size_t>(k) ? ins : outs)
        .push_back(bytes.get() + i * step);
  }
  JoinPath store;
  store.assign(job.out_folder.view());
  store.append(job.base.view());
  for (std::uint64_t at = 0; at < length; at += step) {
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(length - at, step));
    for (int i = 0; i < k; ++i) {
      if (!read_survivor(paths[i], at, ins[i], count)) {
        stop(MSG_ERR_JOIN_READ, paths[i].view(), paths[i].view());
      }
    }
    rebuild(plan, count, ins.data(), outs.data());
    for (int e = 0; e < plan.lost_count; ++e) {
      const RebuiltPiece& piece = job.rebuilt[first - 1 + plan.lost[e]];
      if (at >= piece.size) continue;
      const auto keep = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(piece.size - at, count));
      std::uint32_t done = 0;
      if (platform::seek_to(job.rebuilt_store, piece.at + at) != kOk ||
          platform::write_file(job.rebuilt_store, outs[e], keep, &done) !=
              kOk ||
          done != keep) {
        stop(MSG_ERR_WRITE, store.view(), store.view());
      }
      sha256_add(hashes[e], outs[e], keep);
    }
  }

  for (int e = 0; e < plan.lost_count; ++e) {
    const int number = first + plan.lost[e];
    Sha256Hex digest;
    sha256_end(hashes[e], digest);
    set_piece_path(job, number);
    if (std::strcmp(digest.digits, job.list->piece_hash[number - 1]) != 0) {
      stop_at_piece(job, MSG_ERR_JOIN_MISMATCH,
                    "rebuilt from the recovery pieces, its SHA-256 is still "
                    "not the one the checksum list gives");
    }
    show_message_with(MSG_JOIN_REBUILT_PIECE, job.piece_path.view());
    platform::report_note(std::string(job.piece_path.view()) +
                          ": join: rebuilt from " + name_run(from) + " (" +
                          repair.pieces[number - 1].why + ")");
  }
}

}  // namespace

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
  for (FoundRecovery& r : repair.found) read_tail(job, r);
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
      std::vector<std::string> groups;
      for (int g = 0; g < repair.set->group_count; ++g) {
        if (repair.group_geometry[g] == nullptr) {
          groups.push_back(
              recovery_name(job, g * repair.set->n + 1) + " to " +
              recovery_name(job, g * repair.set->n + repair.set->n));
        }
      }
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
