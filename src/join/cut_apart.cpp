// The one file a set of several sources went into, cut apart at the
// sizes its list gives once it came.
#include "join/join_internal.h"
#include "platform/platform.h"

namespace morvaxel::join {

// Cuts the one file the pieces went into apart at the listed sizes.
void cut_apart(JoinJob& job) {
  JoinOutput whole = job.outputs[0];
  job.output_count = job.list->source_count;
  std::uint64_t offset = 0;
  for (int i = 0; i < job.output_count; ++i) {
    JoinOutput& out = job.outputs[i];
    if (i == 0) {
      out.path.assign(job.out_folder.view());
      out.path.append(output_name(job, 0));
    }
    out.handle = kNoFile;
    out.written = 0;
    out.kept = job.cut_kept[i];
    create_output(job, i);
    out.size = job.list->sources[i].size;
    out.sized = 1;
    while (out.written < out.size) {
      std::uint64_t left = out.size - out.written;
      auto want = static_cast<std::uint32_t>(
          left < kJoinBufferSize ? left : kJoinBufferSize);
      std::uint32_t done = 0;
      int code = platform::read_at(whole.handle, offset, job.buffer.get(), want,
                                   &done);
      if (code != kOk || done == 0) {
        stop(MSG_ERR_WRITE, out.path.view(), out.path.view());
      }
      std::uint32_t put = done;
      if (!out.kept) {
        code = platform::write_file(out.handle, job.buffer.get(), done, &put);
      }
      if (code != kOk || put != done) {
        stop(MSG_ERR_WRITE, out.path.view(), out.path.view());
      }
      sha256_add(out.hash, job.buffer.get(), done);
      out.written += done;
      offset += done;
    }
  }
  platform::close_file(whole.handle);
}

}  // namespace morvaxel::join
