// A checksum list that comes on a later diskette than the first piece.
#include <cstring>
#include <string>

#include "console/console.h"
#include "join/diskette_gather.h"
#include "join/join_internal.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {

// A list found on a later diskette, once pieces were read into one file:
// the pieces read so far must be the list's, and the one file takes the
// listed name, or is cut apart at the end.
void adopt_late_list(JoinJob& job, bool say) {
  const ChecksumList& list = *job.list;
  if (say) show_message_with(MSG_JOIN_LIST_FOUND, job.list_path.view());
  platform::progress_total(listed_total(list));
  if (list.piece_count < job.pieces_read) {
    stop(MSG_ERR_JOIN_SIZES, {}, job.list_path.view(),
         "the list names fewer pieces than were read before it");
  }
  // The first piece that is not the listed one is read again, with those
  // after it.
  for (int i = 0; i < job.pieces_read; ++i) {
    if (std::strcmp(job.piece_hash[i].digits, list.piece_hash[i]) != 0) {
      set_piece_path(job, i + 1);
      read_again_from(job, i);
      break;
    }
  }
  check_file_name(job);
  if (list.source_count == 1) {
    JoinOutput& out = job.outputs[0];
    name_output(job, 0);
    out.size = list.sources[0].size;
    out.sized = 1;
    if (out.written > out.size) {
      stop(MSG_ERR_JOIN_SIZES, {}, job.list_path.view(),
           "the pieces read hold more bytes than the list's source");
    }
    check_room(job, out.kept ? 0 : out.size - out.written);
    return;
  }
  if (job.bytes_read > listed_total(list)) {
    stop(MSG_ERR_JOIN_SIZES, {}, job.list_path.view(),
         "the pieces read hold more bytes than the list's sources");
  }
  // The names are looked at now, before another piece is read.
  JoinOutput whole = job.outputs[0];
  for (int i = 0; i < list.source_count; ++i) name_output(job, i);
  JoinPath names[kMaxSources];
  for (int i = 0; i < list.source_count; ++i) {
    names[i] = job.outputs[i].path;
    job.cut_kept[i] = job.outputs[i].kept;
    job.outputs[i].kept = 0;
  }
  job.outputs[0] = whole;
  for (int i = 1; i < kMaxSources; ++i) job.outputs[i].path = names[i];
  job.cut_at_end = 1;
  // The rest of the one file, and then each source cut out of it.
  check_room(job, listed_total(list) - job.bytes_read + bytes_to_make(job));
}

// A list that names the set's sources as the recovery pieces' geometry
// does, but is not the list it records, is damaged where no piece that
// came vouches for it: once every group's geometry has come, it takes the
// list's place, and the pieces in the spool are checked again against it.
void replace_damaged_list(JoinJob& job) {
  Gathered& g = *job.gathered;
  const RecoveryGeometry* set = g.repair.set;
  if (!job.have_list || set == nullptr ||
      std::strcmp(job.list_digest.digits, set->list_digest.digits) == 0) {
    return;
  }
  for (const RecoveryGeometry* geometry : g.repair.group_geometry) {
    if (geometry == nullptr) return;
    // A piece that came as the list gives it where the geometry gives
    // another vouches for the list: the recovery pieces are the strangers.
    for (int j = 0; j < geometry->k; ++j) {
      const int n = geometry->first_piece + j;
      const SpooledPiece& s = g.pieces[n - 1];
      const bool matched = n <= job.pieces_read || (s.there && s.checked);
      if (matched && std::strcmp(job.list->piece_hash[n - 1],
                                 geometry->pieces[j].digest.digits) != 0) {
        return;
      }
    }
  }
  if (!list_from_geometry(job, g.repair)) return;
  job.list_digest = set->list_digest;
  for (SpooledPiece& s : g.pieces) s.checked = false;
  platform::report_note(std::string(job.list_path.view()) +
                        ": join: does not match the recovery pieces' record "
                        "of it; their geometry checks the set");
}

// The recovery pieces' geometry gives piece `number` the SHA-256 `digest`.
bool as_geometry_gives(const JoinJob& job, int number,
                       const Sha256Hex& digest) {
  const Repair& repair = job.gathered->repair;
  if (repair.set == nullptr) return false;
  const RecoveryGeometry* geometry =
      repair.group_geometry[(number - 1) / group_width(repair.set->n)];
  return geometry != nullptr &&
         std::strcmp(
             geometry->pieces[number - geometry->first_piece].digest.digits,
             digest.digits) == 0;
}

void stop_for_bad_list(JoinJob& job) {
  if (!job.gathered || !job.gathered->bad_list || job.have_list) return;
  const Gathered& g = *job.gathered;
  JoinPath list;
  assign_set_path(list, job.piece_folder.view(), job.base.view(),
                  kListExtension);
  platform::forget_failure();
  stop(g.bad_list_id, list.view(), g.bad_list_subject, g.bad_list_why.c_str());
}

}  // namespace morvaxel::join
