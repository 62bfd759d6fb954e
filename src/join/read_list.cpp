// Reading the set's checksum list: the one named, or the one beside the
// pieces.
#include <new>
#include <string>

#include "base/paths.h"
#include "console/fatal.h"
#include "join/diskette_gather.h"
#include "join/join_internal.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/set_names.h"

namespace morvaxel::join {

// Reads the list at `path` into the job.  False when there is none there;
// a list that cannot be read, or is not in the form, stops the run.
namespace {

// With recovery pieces beside the set, a list that cannot be read or is
// not in the form is a lost file: noted, and the set checked without it.
// On diskettes the recovery pieces come after the list: the stop `id`
// that the list calls for is kept for the end, unless their geometry
// takes the list's place by then.
bool lost_list(JoinJob& job, std::string_view subject, const char* reason,
               MessageId id) {
  std::string why = reason != nullptr ? reason : platform::noted_failure();
  platform::forget_failure();
  job.have_list = 0;
  if (job.on_diskette != 0) {
    Gathered& g = gathered(job);
    if (!g.bad_list) {
      g.bad_list = true;
      g.bad_list_id = id;
      g.bad_list_subject = subject;
      g.bad_list_why = why;
    }
    return false;
  }
  platform::report_note(std::string(subject) + ": join: not used: " + why);
  return false;
}

}  // namespace

bool read_list(JoinJob& job, std::string_view path) {
  JoinPath where;
  where.assign(path);
  FileHandle handle = kNoFile;
  int code = platform::open_read_regular(where.c_str(), &handle);
  if (is_absent(code)) {
    platform::forget_failure();
    return false;
  }
  const bool lenient = job.has_recovery != 0 || job.on_diskette != 0;
  if (code != kOk) {
    if (lenient) return lost_list(job, path, nullptr, MSG_ERR_JOIN_READ);
    stop(MSG_ERR_JOIN_READ, path, path);
  }
  std::uint64_t size = 0;
  if (platform::file_size(handle, &size) != kOk) {
    platform::close_file(handle);
    if (lenient) return lost_list(job, path, nullptr, MSG_ERR_JOIN_READ);
    stop(MSG_ERR_JOIN_READ, path, path);
  }
  if (size > kMaxListBytes) {
    platform::close_file(handle);
    if (lenient) {
      return lost_list(job, path, "longer than any checksum list",
                       MSG_ERR_JOIN_LIST);
    }
    stop(MSG_ERR_JOIN_LIST, path, path, "longer than any checksum list");
  }
  std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]);
  if (!text) fatal_stop(MSG_ERR_MEMORY);
  std::uint32_t done = 0;
  code = platform::read_file(handle, text.get(),
                             static_cast<std::uint32_t>(size), &done);
  platform::close_file(handle);
  if (code != kOk) {
    if (lenient) return lost_list(job, path, nullptr, MSG_ERR_JOIN_READ);
    stop(MSG_ERR_JOIN_READ, path, path);
  }
  if (!job.list) job.list.reset(new (std::nothrow) ChecksumList);
  if (!job.list) fatal_stop(MSG_ERR_MEMORY);
  ChecksumListError error;
  if (!read_checksum_list(std::string_view(text.get(), done), *job.list,
                          error)) {
    std::string subject(path);
    subject += " line " + std::to_string(error.line);
    if (lenient) {
      return lost_list(job, subject, error.reason, MSG_ERR_JOIN_LIST);
    }
    stop(MSG_ERR_JOIN_LIST, path, subject, error.reason);
  }
  Sha256 hash;
  sha256_begin(hash);
  sha256_add(hash, text.get(), done);
  sha256_end(hash, job.list_digest);
  if (!same_ignoring_case(job.list->base.view(), job.base.view()) &&
      (job.has_recovery != 0 || !job.first_is_list)) {
    const std::string line = std::string(path) + " line 1";
    if (lenient) {
      return lost_list(job, job.has_recovery != 0 ? path : line,
                       "the list is of another set", MSG_ERR_JOIN_LIST);
    }
    stop(MSG_ERR_JOIN_LIST, path, line, "the list is of another set");
  }
  job.list_path.assign(path);
  job.have_list = 1;
  return true;
}

// Looks for the list beside the pieces.
bool find_list_beside(JoinJob& job) {
  if (job.have_list) return true;
  JoinPath path;
  assign_set_path(path, job.piece_folder.view(), job.base.view(),
                  kListExtension);
  return read_list(job, path.view());
}

}  // namespace morvaxel::join
