// The end of a join: the last checks, the sync, and the rebuilt files
// taking their names.
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/fatal.h"
#include "join/join_internal.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {

void finish(JoinJob& job) {
  if (job.have_list) {
    if (job.pieces_read != job.list->piece_count) {
      set_piece_path(job, job.pieces_read + 1);
      stop_at_piece(job, MSG_ERR_JOIN_MISSING,
                    "not found, and the checksum list names it");
    }
    // More can come only where the pieces went into one file to be cut
    // apart at the end.
    const std::uint64_t listed = listed_total(*job.list);
    if (job.bytes_read != listed) {
      stop(MSG_ERR_JOIN_SIZES, {}, job.list_path.view(),
           job.bytes_read < listed
               ? "the pieces hold fewer bytes than the list's sources"
               : "the pieces hold more bytes than the list's sources");
    }
    if (job.cut_at_end) cut_apart(job);
    for (int i = 0; i < job.output_count; ++i) {
      JoinOutput& out = job.outputs[i];
      Sha256Hex digest;
      sha256_end(out.hash, digest);
      if (std::strcmp(digest.digits, job.list->sources[i].hash) != 0) {
        stop(MSG_ERR_JOIN_FILE_MISMATCH, out.path.view(), job.list_path.view(),
             "the rebuilt file's SHA-256 is not the one the list gives");
      }
    }
  }
  for (int i = 0; i < job.output_count; ++i) {
    JoinOutput& out = job.outputs[i];
    if (out.kept) continue;
    if (platform::sync_file(out.handle) != kOk) {
      stop(MSG_ERR_WRITE, out.path.view(), out.path.view());
    }
  }
  // Every check has passed: the files take their names.  Should a name be
  // taken meanwhile, the files named before it go again.
  for (int i = 0; i < job.output_count; ++i) {
    JoinOutput& out = job.outputs[i];
    if (out.kept) continue;
    int code = platform::name_new_file(out.handle, out.path.c_str());
    if (code == kOk) code = platform::sync_file(out.handle);
    if (code != kOk) {
      std::string why = platform::noted_failure();
      for (int k = 0; k <= i; ++k) {
        if (!job.outputs[k].kept) {
          platform::unname_new_file(job.outputs[k].handle);
        }
      }
      platform::forget_failure();
      platform::note_failure_reason(out.path.view(), kJoin, why);
      fatal_stop_naming(
          code == kAccessDenied ? MSG_ERR_JOIN_EXISTS : MSG_ERR_WRITE,
          out.path.view());
    }
  }
  std::string kept;
  for (int i = 0; i < job.output_count; ++i) {
    JoinOutput& out = job.outputs[i];
    // A file taken as rebuilt may have had bytes on the way into a file of
    // no name, which goes as it is closed.
    if (out.handle != kNoFile) platform::close_file(out.handle);
    show_message_with(MSG_JOIN_REBUILT, out.path.view());
    if (out.kept) {
      if (!kept.empty()) kept += ", ";
      kept += out.path.view();
    }
  }
  if (!kept.empty()) {
    platform::note_failure_reason(
        kept, kJoin,
        "taken as rebuilt: the file there holds the size and SHA-256 that "
        "the checksum list gives");
    platform::report_failure();
  }
}

}  // namespace morvaxel::join
