// Diskettes that come out of order, lost ones, and their repair from the
// recovery pieces (diskette_gather.h).
#include "join/diskette_gather.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/fatal.h"
#include "join/piece_runs.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/set_names.h"

namespace morvaxel::join {

namespace {

// The number of data pieces the set is known to have; 0 while no list and
// no geometry gives it.
int known_count(const JoinJob& job) {
  // The list has precedence over the geometry. Callers test for 0 before they use the count as a
  // bound, since 0 means unknown and not an empty set.
  if (job.have_list) return job.list->piece_count;
  const Gathered* g = job.gathered.get();
  if (g != nullptr && g->repair.set != nullptr)
    return g->repair.set->piece_count;
  return 0;
}

// The array is there only once repair_if_ready has made it, and `repairing` is set after the
// groups are rebuilt, so a half-done repair never counts as rebuilt here.
bool rebuilt_already(const JoinJob& job, int number) {
  return job.repairing != 0 && job.rebuilt &&
         job.rebuilt[number - 1].at != kNotRebuilt;
}

// Piece `number` is had whole: read into the rebuilt files, in the spool
// without a gap, or rebuilt.
bool had(const JoinJob& job, int number) {
  // The gathered state is used without a test, so it must have been made by gathered() before this
  // is called.
  const Gathered& g = *job.gathered;
  const SpooledPiece& s = g.pieces[number - 1];
  // A piece spooled with unreadable ranges is not had: a better copy of it is still taken, and
  // until then it counts among its group's losses.
  return number <= job.pieces_read || (s.there && s.unreadable.empty()) ||
         rebuilt_already(job, number);
}

// A piece is still worth asking for while it is not had and no reason for its loss is recorded.
// The empty string is the mark for that, so a loss recorded with an empty reason would leave the
// piece asked for.
bool asked_of(const JoinJob& job, int number) {
  return !had(job, number) && job.gathered->lost[number - 1].empty();
}

// The numbers of the set's files on the diskette: data pieces and recovery
// pieces, with their names there.
void search_diskette(JoinJob& job,
                     std::vector<std::pair<int, std::string>>& data,
                     std::vector<std::pair<int, std::string>>& recovery) {
  JoinPath pattern;
  assign_set_path(pattern, job.piece_folder.view(), job.base.view(), ".*");
  SearchHandle search = -1;
  FindEntry entry{};
  int code = platform::find_first(pattern.c_str(), 0x06, &search, &entry);
  while (code == kOk) {
    const int piece = piece_number_of(entry.name, job.base.view());
    const int row = recovery_number_of(entry.name, job.base.view());
    // These bounds keep the numbers inside the vectors that gathered() sizes once; the later code
    // indexes with them unchecked.
    if (piece >= 1 && piece <= MAX_PIECES_PER_SET) {
      data.emplace_back(piece, entry.name);
    } else if (row > 0 && row <= kMaxRecoveryNumber) {
      recovery.emplace_back(row, entry.name);
    }
    code = platform::find_next(search, &entry);
  }
  // The handle stays at -1 where the search never opened, and is then not closed.
  if (search >= 0) platform::find_close(search);
  // The loop runs until the search gives a code other than kOk, so its ordinary end leaves a
  // failure behind that must not be taken for a real one later.
  platform::forget_failure();
  // Sorting the pairs orders them by number first, so pieces are taken in ascending order whatever
  // order the directory has.
  std::sort(data.begin(), data.end());
  std::sort(recovery.begin(), recovery.end());
}

// A sound copy of recovery piece `number` was taken (one that fails its
// checks gives way to a later copy).
bool have_recovery(const Gathered& g, int number) {
  for (const FoundRecovery& r : g.repair.found) {
    if (r.number == number && r.sound) return true;
  }
  return false;
}

// What a copy taken is, to know it again.
std::string copy_of(const Spooled spooled, const SpooledPiece& s,
                    const Sha256Hex& digest) {
  // A file that was not opened, or was too long, is known by that alone or by its size. One that
  // was read is known by digest, size and unreadable ranges, so the same file read with other gaps
  // counts as a new copy.
  if (spooled == Spooled::kNotOpened) return "not opened";
  if (spooled == Spooled::kTooLong) return "long " + std::to_string(s.size);
  return std::string(digest.digits) + ' ' + std::to_string(s.size) + ' ' +
         ranges_text(s.unreadable);
}

// Takes recovery piece `number` into the spool; false when the copy is the
// one taken before (nothing new came).
bool take_recovery(JoinJob& job, int number, const std::string& name) {
  Gathered& g = *job.gathered;
  FoundRecovery r;
  r.number = number;
  r.path.assign(job.piece_folder.view());
  r.path.append(name);
  SpooledPiece where;
  Sha256Hex digest;
  const Spooled spooled =
      spool_file(job, r.path, most_bytes(job, true, number), where, digest);
  const std::string copy = copy_of(spooled, where, digest);
  // The text kept starts empty and copy_of never gives an empty one, so the first copy of a number
  // always goes on past this test.
  if (copy == g.recovery_copy[number]) {
    // Moving the spool's end back to where this copy began gives its room to the next file; the
    // copy taken before stays where it is.
    if (spooled == Spooled::kTaken) g.spool_end = where.at;
    return false;
  }
  g.recovery_copy[number] = copy;
  if (spooled == Spooled::kNotOpened) {
    r.why = "cannot be opened";
  } else if (spooled == Spooled::kTooLong) {
    r.why = "holds " + std::to_string(where.size) +
            " bytes, more than a recovery piece of the set can";
  } else if (!where.unreadable.empty()) {
    r.why = "cannot be read at " + ranges_text(where.unreadable);
  } else {
    // Only a copy read without a gap is given its place in the spool and checked; the others are
    // recorded with just the reason they cannot be used.
    r.file = g.spool;
    r.at = where.at;
    check_recovery(job, r, g.spool, where.at, where.size);
  }
  // A recovery piece given up earlier has come after all, so group_needs may count on its number
  // again if this copy proves unsound.
  g.recovery_lost[number] = false;
  // The older entry goes before the new one is added, so `found` holds one entry for this number;
  // the sort then puts it back in number order.
  std::erase_if(g.repair.found, [number](const FoundRecovery& other) {
    return other.number == number;
  });
  g.repair.found.push_back(std::move(r));
  std::sort(g.repair.found.begin(), g.repair.found.end(),
            [](const FoundRecovery& a, const FoundRecovery& b) {
              return a.number < b.number;
            });
  return true;
}

// The recovery pieces' geometry stands in for a list that has not come.
void adopt_geometry(JoinJob& job) {
  Gathered& g = *job.gathered;
  if (job.have_list || g.repair.set == nullptr) return;
  // Where the geometry cannot give a whole list, nothing changes here and a later recovery piece
  // may bring what is needed.
  if (!list_from_geometry(job, g.repair)) return;
  job.have_list = 1;
  job.list_digest = g.repair.set->list_digest;
  assign_set_path(job.list_path, job.piece_folder.view(), job.base.view(),
                  kListExtension);
  platform::report_note(
      g.bad_list ? g.bad_list_subject + ": join: not used: " + g.bad_list_why +
                       "; the recovery pieces' geometry checks the set"
                 : std::string(job.list_path.view()) +
                       ": join: not on the diskettes so far; the recovery "
                       "pieces' geometry checks the set");
  adopt_late_list(job, false);
}

// Takes piece `number` into the spool; true when standard output says so.
bool take_piece(JoinJob& job, int number, const std::string& name) {
  Gathered& g = *job.gathered;
  SpooledPiece& s = g.pieces[number - 1];
  JoinPath path;
  path.assign(job.piece_folder.view());
  path.append(name);
  // The file is read by the name the search found, while the messages below name it by
  // job.piece_path, which this call sets.
  set_piece_path(job, number);
  Sha256Hex digest;
  SpooledPiece fresh;
  const Spooled spooled =
      spool_file(job, path, most_bytes(job, false, number), fresh, digest);
  const std::string copy = copy_of(spooled, fresh, digest);
  if (copy == s.copy) {
    // The copy taken before, from a diskette given again: said already,
    // and refused already unless only part of it could be read.
    if (spooled == Spooled::kTaken) g.spool_end = fresh.at;
    return false;
  }
  // Recorded even for a copy that is refused below, so that the same diskette given again does not
  // bring the same note a second time.
  s.copy = copy;
  if (spooled != Spooled::kTaken) {
    // An earlier copy, read in part, is still in the spool and of use to a repair, so a later one
    // that cannot be taken does not mark the piece lost.
    if (!s.there) {
      mark_lost(job, number,
                spooled == Spooled::kTooLong ? "holds more bytes than the set "
                                               "gives it"
                                             : "cannot be opened");
    }
    platform::report_note(
        std::string(job.piece_path.view()) + ": join: not taken: " +
        (spooled == Spooled::kTooLong
             ? "it holds " + std::to_string(fresh.size) +
                   " bytes, more than the set can need (" +
                   std::to_string(most_bytes(job, false, number)) + ")"
             : std::string("it cannot be opened as a plain file")));
    return false;
  }
  s.at = fresh.at;
  s.size = fresh.size;
  s.unreadable = std::move(fresh.unreadable);
  s.there = true;
  s.checked = false;
  // While the count is unknown the piece may lie past the set's end, so nothing is said of it yet;
  // take_gathered passes `said` on, inverted, when the piece is joined.
  s.said = known_count(job) != 0;
  if (!s.said) return false;
  show_message_with(MSG_JOIN_PIECE, job.piece_path.view());
  g.out_of_order = true;
  // Without a list there is no checksum to compare, and a piece with gaps cannot match one.
  // `checked` stays false, and check_spooled later looks at the pieces that have no gaps.
  if (!job.have_list || !s.unreadable.empty()) return true;
  s.checked = true;
  if (std::strcmp(digest.digits, job.list->piece_hash[number - 1]) == 0) {
    // An earlier copy may have been refused and its reason recorded; a sound one takes that back.
    g.lost[number - 1].clear();
    return true;
  }
  if (as_geometry_gives(job, number, digest)) {
    // The list may be the damaged one: the piece is judged again against
    // the list the join ends with.
    s.checked = false;
    return true;
  }
  // The refused bytes give up their room in the spool, but s.copy keeps what they were, so the
  // same bad copy is known when it comes again.
  s.there = false;
  g.spool_end = s.at;
  mark_lost(job, number, "does not match its checksum");
  if (!geometry_known(job)) {
    show_message_with(MSG_JOIN_NOT_LISTED, job.piece_path.view());
  }
  return true;
}

std::string recovery_path(JoinJob& job, int number) {
  JoinPath path;
  Asked asked{true, number};
  asked_path(job, asked, path);
  return std::string(path.view());
}

// This changes job.piece_path, and so does runs_of through it; a caller that needs the path of a
// certain piece afterwards must set it again.
std::string piece_path_of(JoinJob& job, int number) {
  set_piece_path(job, number);
  return std::string(job.piece_path.view());
}

// Runs of the numbers in `numbers` (sorted) by path: "A:BIG.002, A:BIG.004
// to A:BIG.006"; with `labels`, with their diskettes' labels.
std::string runs_of(JoinJob& job, const std::vector<int>& numbers,
                    bool recovery, bool labels = false) {
  return piece_runs(
      numbers,
      [&](int n) {
        return recovery ? recovery_path(job, n) : piece_path_of(job, n);
      },
      [&](int n) {
        return labels ? recorded_label(job.gathered->repair, n) : std::string();
      });
}

// In each group: its pieces not had, the recovery pieces that may still
// come, and how many more files it needs.
struct GroupNeed {
  // Both vectors hold numbers counted from 1 through the whole set, not places within the group.
  std::vector<int> lost;
  std::vector<int> rows;
  int more = 0;
};

// Needs the geometry to be known, since repair.set is used without a test.
std::vector<GroupNeed> group_needs(JoinJob& job) {
  Gathered& g = *job.gathered;
  const RecoveryGeometry& set = *g.repair.set;
  const int width = group_width(set.n);
  std::vector<GroupNeed> needs(static_cast<std::size_t>(set.group_count));
  for (int n = 1; n <= set.piece_count; ++n) {
    // Groups are runs of `width` pieces: with a width of 20, piece 20 gives 19 / 20 = 0, the first
    // group, and piece 21 gives 20 / 20 = 1, the second.
    if (!had(job, n)) needs[(n - 1) / width].lost.push_back(n);
  }
  for (int group = 0; group < set.group_count; ++group) {
    GroupNeed& need = needs[group];
    const std::vector<bool> usable = usable_rows(g.repair, group);
    const int have =
        static_cast<int>(std::count(usable.begin(), usable.end(), true));
    // Each usable recovery piece makes up for one lost piece: 5 lost with 2 usable leaves 3 more
    // to come, and 1 lost with 2 usable leaves 0, not -1.
    need.more = std::max(0, static_cast<int>(need.lost.size()) - have);
    for (int r = 0; r < set.n; ++r) {
      // Recovery numbers run on from group to group: with 3 to a group, group 1 has numbers 4 to
      // 6.
      const int number = group * set.n + r + 1;
      if (!have_recovery(g, number) && !g.recovery_lost[number]) {
        need.rows.push_back(number);
      }
    }
  }
  return needs;
}

// A piece taken into the spool before the list came is checked against
// it before a rebuild reads it; one that is not the listed piece is lost.
void check_spooled(JoinJob& job, int number) {
  Gathered& g = *job.gathered;
  SpooledPiece& s = g.pieces[number - 1];
  // A piece with gaps cannot match its checksum as a whole; it is left as it is, and
  // repair_if_ready hands its unreadable ranges to the rebuild.
  if (!s.there || s.checked || !s.unreadable.empty()) return;
  Sha256 hash;
  sha256_begin(hash);
  for (std::uint64_t at = 0; at < s.size;) {
    const auto want = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(s.size - at, kJoinBufferSize));
    // This reads the spool and not a diskette, so there is no other copy to ask for and a failure
    // ends the join.
    if (!platform::read_at_padded(g.spool, s.at + at, job.buffer.get(), want)) {
      stop(MSG_ERR_JOIN_READ, job.out_folder.view(), job.out_folder.view());
    }
    sha256_add(hash, job.buffer.get(), want);
    at += want;
  }
  Sha256Hex digest;
  sha256_end(hash, digest);
  s.checked = true;
  if (std::strcmp(digest.digits, job.list->piece_hash[number - 1]) == 0) {
    return;
  }
  s.there = false;
  mark_lost(job, number, "does not match its checksum");
}

}  // namespace

// Made at the first call and the same object after that. Piece vectors are indexed by number - 1
// and recovery vectors by the number itself, hence their one extra entry. They have their full
// size from the start, before any count is known.
Gathered& gathered(JoinJob& job) {
  if (!job.gathered) {
    job.gathered = std::make_shared<Gathered>();
    Gathered& g = *job.gathered;
    g.pieces.resize(MAX_PIECES_PER_SET);
    g.lost.resize(MAX_PIECES_PER_SET);
    g.start.resize(MAX_PIECES_PER_SET);
    g.recovery_lost.resize(kMaxRecoveryNumber + 1);
    g.recovery_copy.resize(kMaxRecoveryNumber + 1);
  }
  return *job.gathered;
}

bool geometry_known(const JoinJob& job) {
  return job.gathered && job.gathered->repair.set != nullptr;
}

bool gather_diskette(JoinJob& job, int skip) {
  Gathered& g = gathered(job);
  g.looked = true;
  std::vector<std::pair<int, std::string>> data;
  std::vector<std::pair<int, std::string>> recovery;
  search_diskette(job, data, recovery);
  bool taken = false;
  for (const auto& [number, name] : recovery) {
    if (have_recovery(g, number)) continue;
    if (take_recovery(job, number, name)) taken = true;
  }
  if (taken) {
    g.out_of_order = true;
    choose_set(job, g.repair);
    adopt_geometry(job);
  }
  // Asked only now, since adopting the geometry may just have made the count known. With a count
  // of 0 no piece is passed over as too high; note_left_in_spool reports any that prove to be so.
  const int count = known_count(job);
  for (const auto& [number, name] : data) {
    const SpooledPiece& s = g.pieces[number - 1];
    if (number == skip || number <= job.pieces_read ||
        (s.there && s.unreadable.empty()) || rebuilt_already(job, number) ||
        (count != 0 && number > count)) {
      continue;
    }
    if (take_piece(job, number, name)) taken = true;
  }
  // The pieces just taken may vouch for the list.
  if (taken) replace_damaged_list(job);
  return taken;
}

bool take_gathered(JoinJob& job, int number) {
  if (!job.gathered) return false;
  Gathered& g = *job.gathered;
  // Taken before the join moves bytes_read on: it is the piece's place in the joined bytes, where
  // repair_if_ready later points the rebuild at it.
  const std::uint64_t start = job.bytes_read;
  if (rebuilt_already(job, number)) {
    join_rebuilt_piece(job, number);
    g.start[number - 1] = start;
    return true;
  }
  SpooledPiece& s = g.pieces[number - 1];
  // A piece with gaps must not go into the rebuilt files; it waits for a better copy or for the
  // repair.
  if (!s.there || !s.unreadable.empty()) return false;
  if (!join_stored_piece(job, number, g.spool, s.at, s.size, !s.said)) {
    s.there = false;
    mark_lost(job, number, "does not match its checksum");
    if (!geometry_known(job)) {
      show_message_with(MSG_JOIN_NOT_LISTED, job.piece_path.view());
    }
    return false;
  }
  g.start[number - 1] = start;
  return true;
}

// Works before anything was gathered, as gathered() makes the state. A later reason replaces an
// earlier one.
void mark_lost(JoinJob& job, int number, const std::string& why) {
  gathered(job).lost[number - 1] = why;
}

// Without geometry only the piece itself will do. With it, data pieces from `number` up come
// first, leaving out those had or given up, then the first recovery piece of a group still short.
// Number 0 means there is nothing left to ask for.
Asked lowest_needed(JoinJob& job, int number) {
  if (!geometry_known(job)) return {false, number};
  const int count = known_count(job);
  for (int n = std::max(number, 1); n <= count; ++n) {
    if (asked_of(job, n)) return {false, n};
  }
  for (const GroupNeed& need : group_needs(job)) {
    if (need.more > 0 && !need.rows.empty()) return {true, need.rows.front()};
  }
  return {false, 0};
}

void asked_path(JoinJob& job, const Asked& asked, JoinPath& path) {
  if (!asked.recovery) {
    set_piece_path(job, asked.number);
    // A data piece's path is made in job.piece_path and copied out, so asking for one changes that
    // field; a recovery piece's path leaves it alone.
    path = job.piece_path;
    return;
  }
  SetExtension extension;
  recovery_extension(asked.number, extension);
  assign_set_path(path, job.piece_folder.view(), job.base.view(),
                  extension.view());
}

void mark_asked_lost(JoinJob& job, const Asked& asked) {
  Gathered& g = gathered(job);
  if (asked.recovery) {
    g.recovery_lost[asked.number] = true;
    // From here on note_still_needed has something to tell, as the diskettes no longer simply
    // follow one another.
    g.out_of_order = true;
  } else {
    mark_lost(job, asked.number, "its diskette was given up at its prompt");
    g.out_of_order = true;
  }
}

void mark_rest_lost(JoinJob& job, const char* why) {
  const int count = known_count(job);
  for (int n = 1; n <= count; ++n) {
    // Pieces lost earlier fail asked_of and so keep their own, more exact reason.
    if (asked_of(job, n)) mark_lost(job, n, why);
  }
}

void note_still_needed(JoinJob& job, int number, std::string_view asked) {
  if (!job.gathered || !job.gathered->out_of_order) return;
  Gathered& g = *job.gathered;
  std::string text;
  if (geometry_known(job)) {
    // In each group any `more` of the pieces and recovery pieces that may
    // still come will do.
    const RecoveryGeometry& set = *g.repair.set;
    const std::vector<GroupNeed> needs = group_needs(job);
    for (int group = 0; group < set.group_count; ++group) {
      const GroupNeed& need = needs[group];
      std::vector<int> pieces;
      for (int n : need.lost) {
        // A piece given up still counts in `more`, but is not named as one that may come.
        if (asked_of(job, n)) pieces.push_back(n);
      }
      const int short_by = need.more;
      if (short_by == 0) continue;
      const int could = static_cast<int>(pieces.size() + need.rows.size());
      std::string part;
      if (!pieces.empty()) part = runs_of(job, pieces, false, true);
      if (!need.rows.empty()) {
        if (!part.empty()) part += need.rows.size() == 1 ? " and " : ", ";
        part += runs_of(job, need.rows, true);
      }
      if (part.empty()) part = "nothing left to come";
      // The number is given only where there is a choice: 2 needed with 3 that could come reads "2
      // of" and the names, while 3 needed with 3 to come gives the names alone.
      if (short_by < could) {
        part = std::to_string(short_by) + " of " + part;
      }
      if (!text.empty()) text += "; ";
      text += part;
    }
    if (text.empty() && !job.have_list) {
      // Enough of each group may come, but not the geometry of each: the
      // list gives it, or a recovery piece of each group still without.
      JoinPath list;
      assign_set_path(list, job.piece_folder.view(), job.base.view(),
                      kListExtension);
      text = list.view();
      for (int group = 0; group < set.group_count; ++group) {
        if (g.repair.group_geometry[group] != nullptr) continue;
        if (needs[group].rows.empty()) continue;
        // While `text` is still just the list's name this is the first group added, so it is
        // offered instead of the list; further groups are needed along with the first.
        text += text.size() == list.size() ? ", or one of " : " and one of ";
        text += runs_of(job, needs[group].rows, true);
      }
    }
  } else {
    const int count = known_count(job);
    int last = count;
    if (count == 0) {
      // With no count, the highest piece in the spool above `number` stands for the end: asked for
      // 3 with 4 and 6 in the spool, `last` is 6 and pieces 3 and 5 are named.
      for (int n = MAX_PIECES_PER_SET; n > number && last == 0; --n) {
        if (g.pieces[n - 1].there) last = n;
      }
    }
    std::vector<int> pieces;
    // Where nothing higher is in the spool `last` is 0, and the larger of the two bounds still
    // lets `number` itself be looked at.
    for (int n = std::max(number, 1); n <= std::max(last, number); ++n) {
      if (!had(job, n)) pieces.push_back(n);
    }
    text = runs_of(job, pieces, false);
    if (count == 0) {
      JoinPath list;
      assign_set_path(list, job.piece_folder.view(), job.base.view(),
                      kListExtension);
      text += ", any pieces after them";
      text += job.list_required ? " and " : " and, where the set has one, ";
      text += list.view();
    }
  }
  // What the prompt names alone needs no other line.
  if (text == asked) return;
  // Set again because runs_of has left the path of another piece there.
  set_piece_path(job, number);
  platform::report_note(std::string(job.piece_path.view()) +
                        ": join: still needed: " + text);
}

void note_left_in_spool(JoinJob& job) {
  if (!job.gathered) return;
  std::vector<int> left;
  // Called once the set's end is known, as what lies beyond pieces_read is then reported as not
  // belonging to it.
  for (int n = job.pieces_read + 1; n <= MAX_PIECES_PER_SET; ++n) {
    if (job.gathered->pieces[n - 1].there) left.push_back(n);
  }
  if (left.empty()) return;
  platform::report_note(runs_of(job, left, false) +
                        ": join: ignored: past the set's end, a piece of "
                        "an earlier set");
}

// Called as the gathering goes on: with `final` false, a repair not yet possible just gives false,
// while with `final` true it ends the join with the reason. True means the lost pieces have been
// rebuilt, which happens once.
bool repair_if_ready(JoinJob& job, bool final) {
  if (!job.gathered || job.repairing != 0) return false;
  Gathered& g = *job.gathered;
  Repair& repair = g.repair;
  // Recovery pieces written before their set's end record no set: the
  // list, once it came, gives theirs.
  if (repair.set == nullptr && job.have_list && !repair.found.empty()) {
    choose_set(job, repair);
  }
  if (repair.set == nullptr) return false;
  if (!job.have_list) {
    if (!final) return false;
    const std::vector<std::string> groups =
        groups_without_geometry(job, repair);
    const std::string list =
        std::string(job.base.view()) + std::string(kListExtension);
    stop(MSG_ERR_JOIN_LIST, list, list,
         ("not on the diskettes given, and of " + name_run(groups) +
          " none came usable to take its place")
             .c_str());
  }
  const int count = job.list->piece_count;
  // Filled afresh, because an earlier call may have come this far and found the repair not yet
  // possible.
  repair.pieces.assign(static_cast<std::size_t>(count), {});
  repair.piece_size.assign(static_cast<std::size_t>(count), 0);
  repair.size_known.assign(static_cast<std::size_t>(count), false);
  repair.piece_rows.assign(static_cast<std::size_t>(count), {});
  // Must come before the loop below, since a piece that fails its checksum here stops being
  // `there` and has to be counted as lost.
  for (int n = 1; n <= count; ++n) check_spooled(job, n);
  bool any_lost = false;
  for (int n = 1; n <= count; ++n) {
    const RecoveryGeometry* geometry =
        repair.group_geometry[(n - 1) / group_width(repair.set->n)];
    PieceState& state = repair.pieces[n - 1];
    RowSource& row = repair.piece_rows[n - 1];
    row.name = piece_name(job, n);
    const SpooledPiece& s = g.pieces[n - 1];
    if (n <= job.pieces_read) {
      // The piece is already in the rebuilt files, so the rebuild reads it from there, at the
      // place noted when it was joined.
      row.joined = true;
      row.at = g.start[n - 1];
    } else if (s.there) {
      row.file = g.spool;
      row.at = s.at;
      row.size = s.size;
      // The readable part still serves: the piece is not marked lost, only its bad ranges are
      // handed on.
      state.unreadable = s.unreadable;
      if (!s.unreadable.empty()) {
        state.why = "unreadable at " + ranges_text(s.unreadable);
        any_lost = true;
      }
    } else {
      state.lost = true;
      state.why =
          g.lost[n - 1].empty() ? "its diskette did not come" : g.lost[n - 1];
      any_lost = true;
    }
    if (geometry != nullptr) {
      // Counted from the group's first piece: with first_piece 21, piece 23 is entry 2.
      const std::uint64_t size =
          geometry->pieces[n - geometry->first_piece].size;
      repair.piece_size[n - 1] = size;
      repair.size_known[n - 1] = true;
      // A joined piece has no size taken from the spool here, so the geometry gives it.
      if (row.joined) row.size = size;
    }
  }
  if (!any_lost) return false;
  if (beyond_repair(job, repair)) {
    if (!final) return false;
    if (!g.unusable_noted) note_unusable(repair);
    stop_where_beyond(job, repair);
  }
  if (!g.unusable_noted) note_unusable(repair);
  // Calls before the last may get this far more than once; the flag keeps the note to a single
  // time.
  g.unusable_noted = true;
  // Sized for the highest piece number and not for this set's count, so rebuilt_already can look
  // up any number a diskette may bring.
  job.rebuilt.reset(new (std::nothrow) RebuiltPiece[MAX_PIECES_PER_SET]);
  if (!job.rebuilt) fatal_stop(MSG_ERR_MEMORY);
  for (int group = 0; group < repair.set->group_count; ++group) {
    rebuild_group(job, repair, group);
  }
  // Set only after the last group is rebuilt: from here had() and take_gathered go by the rebuilt
  // pieces, and a further call of this function returns at once.
  job.repairing = 1;
  return true;
}

}  // namespace morvaxel::join
