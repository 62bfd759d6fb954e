// The rebuilt files: their names, looked at and made before a piece is
// read.
#include <algorithm>
#include <cstring>
#include <string>

#include "console/fatal.h"
#include "join/join_internal.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel::join {

// The name of rebuilt file `index`: the listed one, or /t:, or the set's
// base where there is no list.
std::string_view output_name(const JoinJob& job, int index) {
  if (!job.file_name.empty()) return job.file_name.view();
  if (job.have_list) return job.list->sources[index].name.view();
  return job.base.view();
}

namespace {

// Whether the regular file at `path` holds what the list gives for source
// `index`: its size, then its SHA-256.
bool holds_listed(JoinJob& job, int index, const JoinPath& path) {
  const ListedSource& source = job.list->sources[index];
  FileHandle file = kNoFile;
  if (platform::open_read_regular(path.c_str(), &file) != kOk) {
    platform::forget_failure();
    return false;
  }
  std::uint64_t size = 0;
  bool same = platform::file_size(file, &size) == kOk && size == source.size;
  Sha256 hash;
  sha256_begin(hash);
  while (same) {
    std::uint32_t done = 0;
    if (platform::read_file(file, job.buffer.get(), kJoinBufferSize, &done) !=
        kOk) {
      same = false;
      break;
    }
    if (done == 0) break;
    sha256_add(hash, job.buffer.get(), done);
  }
  platform::close_file(file);
  platform::forget_failure();
  if (!same) return false;
  Sha256Hex digest;
  sha256_end(hash, digest);
  return std::strcmp(digest.digits, source.hash) == 0;
}

}  // namespace

// Sets the path of output `index` and stops the run when a file of that
// name is there already: it is never replaced.  With a list, a regular file
// there that holds the listed bytes is taken as rebuilt instead.
void name_output(JoinJob& job, int index) {
  JoinOutput& out = job.outputs[index];
  out.kept = 0;
  out.path.assign(job.out_folder.view());
  if (!out.path.append(output_name(job, index))) {
    fatal_stop(MSG_ERR_PATH_TOO_LONG);
  }
  // A name is taken by a file, or by anything a search finds there (a link,
  // even one that leads nowhere).
  platform::FileIdentity there;
  platform::file_identity(out.path.c_str(), &there);
  SearchHandle search = -1;
  FindEntry entry;
  bool found = platform::find_first(out.path.c_str(),
                                    kAttrHidden | kAttrSystem | kAttrDirectory,
                                    &search, &entry) == kOk;
  if (search >= 0) platform::find_close(search);
  platform::forget_failure();
  if ((there.exists || found) && job.have_list &&
      holds_listed(job, index, out.path)) {
    out.kept = 1;
    return;
  }
  if (there.exists || found) {
    stop(MSG_ERR_JOIN_EXISTS, out.path.view(), out.path.view(),
         "a file of that name is there; a join never replaces a file");
  }
}

// /t: names one file: a set of several sources cannot take it.
void check_file_name(const JoinJob& job) {
  if (!job.file_name.empty() && job.have_list && job.list->source_count > 1) {
    platform::note_failure_reason(
        "/T:" + std::string(job.file_name.view()), kJoin,
        "names one file, and the set holds several sources");
    fatal_stop(MSG_ERR_BAD_OPTION);
  }
}

void check_room(const JoinJob& job, std::uint64_t need) {
  if (need == 0) return;
  FileHandle any = kNoFile;
  for (int i = job.output_count - 1; i >= 0; --i) {
    if (job.outputs[i].handle != kNoFile) any = job.outputs[i].handle;
  }
  std::uint64_t free = 0;
  if (platform::free_space(any, &free) != kOk) {
    // What cannot be measured is found out by the writes.
    platform::forget_failure();
    return;
  }
  if (free >= need) return;
  std::string reason = std::to_string(free) +
                       " bytes free, and the rebuilt files need " +
                       std::to_string(need);
  stop(MSG_ERR_WRITE, {}, job.out_folder.view(), reason.c_str());
}

void create_output(JoinJob& job, int index) {
  JoinOutput& out = job.outputs[index];
  if (job.copied_early == 0) sha256_begin(out.hash);
  if (out.kept || out.handle != kNoFile) {
    // Made for the early copy: a file taken as rebuilt gets none of it.
    if (out.kept && out.handle != kNoFile) {
      platform::close_file(out.handle);
      out.handle = kNoFile;
    }
    return;
  }
  if (platform::create_new_file(out.path.c_str(), &out.handle) != kOk) {
    stop(MSG_ERR_WRITE, out.path.view(), out.path.view());
  }
}

// Makes the rebuilt files before a piece is read: one per listed source,
// or one for the whole set where no list is known yet.
void prepare_outputs(JoinJob& job) {
  check_file_name(job);
  job.output_count = job.have_list ? job.list->source_count : 1;
  for (int i = 0; i < job.output_count; ++i) name_output(job, i);
  for (int i = 0; i < job.output_count; ++i) {
    create_output(job, i);
    if (job.have_list) {
      job.outputs[i].size = job.list->sources[i].size;
      job.outputs[i].sized = 1;
    }
  }
  if (job.have_list) {
    // What the early copy put in is on the file system already.
    std::uint64_t need = bytes_to_make(job);
    for (int i = 0; i < job.output_count; ++i) {
      if (job.outputs[i].handle != kNoFile) {
        need -= std::min(need, job.outputs[i].written);
      }
    }
    check_room(job, need);
  }
}

std::uint64_t bytes_to_make(const JoinJob& job) {
  std::uint64_t total = 0;
  for (int i = 0; i < job.list->source_count; ++i) {
    if (!job.outputs[i].kept && !job.cut_kept[i]) {
      total += job.list->sources[i].size;
    }
  }
  return total;
}

std::uint64_t listed_total(const ChecksumList& list) {
  std::uint64_t total = 0;
  for (int i = 0; i < list.source_count; ++i) total += list.sources[i].size;
  return total;
}

}  // namespace morvaxel::join
