#include "join/join_set.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "console/console.h"
#include "console/fatal.h"
#include "console/format.h"
#include "console/prompts.h"
#include "media/drive.h"
#include "platform/diagnostics.h"
#include "platform/platform.h"

namespace morvaxel {
namespace {

constexpr const char* kJoin = "join";

bool is_absent(int code) {
  return code == kFileNotFound || code == kPathNotFound || code == kNotReady;
}

// ---- stops ---------------------------------------------------------------

// Stops the run with `id` (its "%s" naming `named`), the standard-error line
// naming `subject`: with `reason` when given, else with what the platform
// noted about the failure.
[[noreturn]] void stop(MessageId id, std::string_view named,
                       std::string_view subject, const char* reason = nullptr) {
  std::string why = reason != nullptr ? reason : platform::noted_failure();
  platform::forget_failure();
  platform::note_failure_reason(subject, kJoin,
                                why.empty() ? "failed" : why.c_str());
  fatal_stop_naming(id, named);
}

[[noreturn]] void stop_at_piece(const JoinJob& job, MessageId id,
                                const char* reason = nullptr) {
  stop(id, job.piece_path.view(), job.piece_path.view(), reason);
}

// ---- names ---------------------------------------------------------------

void set_piece_path(JoinJob& job, int number) {
  char extension[5] = {'.', static_cast<char>('0' + number / 100),
                       static_cast<char>('0' + number / 10 % 10),
                       static_cast<char>('0' + number % 10), '\0'};
  job.piece_path.assign(job.piece_folder.view());
  job.piece_path.append(job.base.view());
  job.piece_path.append(extension);
}

// ---- the list ------------------------------------------------------------

// Reads the list at `path` into the job.  False when there is none there;
// a list that cannot be read, or is not in the form, stops the run.
bool read_list(JoinJob& job, std::string_view path) {
  JoinPath where;
  where.assign(path);
  FileHandle handle = kNoFile;
  int code = platform::open_read_regular(where.c_str(), &handle);
  if (is_absent(code)) {
    platform::forget_failure();
    return false;
  }
  if (code != kOk) stop(MSG_ERR_JOIN_READ, path, path);
  std::uint64_t size = 0;
  if (platform::file_size(handle, &size) != kOk) {
    stop(MSG_ERR_JOIN_READ, path, path);
  }
  if (size > kMaxListBytes) {
    stop(MSG_ERR_JOIN_LIST, path, path, "longer than any checksum list");
  }
  std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]);
  if (!text) fatal_stop(MSG_ERR_MEMORY);
  std::uint32_t done = 0;
  code = platform::read_file(handle, text.get(),
                             static_cast<std::uint32_t>(size), &done);
  if (code != kOk) stop(MSG_ERR_JOIN_READ, path, path);
  platform::close_file(handle);
  if (!job.list) job.list.reset(new (std::nothrow) SumList);
  if (!job.list) fatal_stop(MSG_ERR_MEMORY);
  SumListError error;
  if (!read_sum_list(std::string_view(text.get(), done), *job.list, error)) {
    std::string subject(path);
    subject += " line " + std::to_string(error.line);
    stop(MSG_ERR_JOIN_LIST, path, subject, error.reason);
  }
  if (!job.first_is_list &&
      !same_ignoring_case(job.list->base.view(), job.base.view())) {
    stop(MSG_ERR_JOIN_LIST, path, std::string(path) + " line 1",
         "the list is of another set");
  }
  job.list_path.assign(path);
  job.have_list = 1;
  return true;
}

// Looks for the list beside the pieces.
bool find_list_beside(JoinJob& job) {
  if (job.have_list) return true;
  JoinPath path;
  path.assign(job.piece_folder.view());
  path.append(job.base.view());
  path.append(".SUM");
  return read_list(job, path.view());
}

// ---- the rebuilt files ---------------------------------------------------

// The name of rebuilt file `index`: the listed one, or /t:, or the set's
// base where there is no list.
std::string_view output_name(const JoinJob& job, int index) {
  if (!job.file_name.empty()) return job.file_name.view();
  if (job.have_list) return job.list->sources[index].name.view();
  return job.base.view();
}

// Sets the path of output `index` and stops the run when a file of that
// name is there already: it is never replaced.
void name_output(JoinJob& job, int index) {
  JoinOutput& out = job.outputs[index];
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

void create_output(JoinJob& job, int index) {
  JoinOutput& out = job.outputs[index];
  if (platform::create_new_file(out.path.c_str(), &out.handle) != kOk) {
    stop(MSG_ERR_WRITE, out.path.view(), out.path.view());
  }
  sha256_begin(out.hash);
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
}

std::uint64_t listed_total(const SumList& list) {
  std::uint64_t total = 0;
  for (int i = 0; i < list.source_count; ++i) total += list.sources[i].size;
  return total;
}

// A list found on a later diskette, once pieces were read into one file:
// the pieces read so far must be the list's, and the one file takes the
// listed name, or is cut apart at the end.
void adopt_late_list(JoinJob& job) {
  const SumList& list = *job.list;
  show_message_with(MSG_JOIN_LIST_FOUND, job.list_path.view());
  if (list.piece_count < job.pieces_read) {
    stop(MSG_ERR_JOIN_SIZES, {}, job.list_path.view(),
         "the list names fewer pieces than were read before it");
  }
  for (int i = 0; i < job.pieces_read; ++i) {
    if (std::strcmp(job.piece_hash[i].digits, list.piece_hash[i]) != 0) {
      set_piece_path(job, i + 1);
      stop_at_piece(job, MSG_ERR_JOIN_MISMATCH,
                    "its SHA-256 is not the one the checksum list gives");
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
  for (int i = 0; i < list.source_count; ++i) names[i] = job.outputs[i].path;
  job.outputs[0] = whole;
  for (int i = 1; i < kMaxSources; ++i) job.outputs[i].path = names[i];
  job.cut_at_end = 1;
}

// ---- reading the pieces --------------------------------------------------

// Puts `count` bytes of the piece in hand into the rebuilt files, each
// taking what its listed size leaves room for.
void deliver(JoinJob& job, const unsigned char* bytes, std::uint32_t count) {
  while (count > 0) {
    JoinOutput& out = job.outputs[job.output_index];
    std::uint64_t room = out.sized ? out.size - out.written : count;
    if (room == 0) {
      if (job.output_index + 1 < job.output_count) {
        ++job.output_index;
        continue;
      }
      stop_at_piece(job, MSG_ERR_JOIN_SIZES,
                    "the pieces hold more bytes than the list's sources");
    }
    auto take = static_cast<std::uint32_t>(room < count ? room : count);
    std::uint32_t done = 0;
    int code = platform::write_file(out.handle, bytes, take, &done);
    if (code != kOk || done != take) stop_at_piece(job, MSG_ERR_WRITE);
    if (job.hashing) sha256_add(out.hash, bytes, take);
    out.written += take;
    bytes += take;
    count -= take;
  }
}

// The most one copy of a piece is asked to move; a larger piece takes more.
constexpr std::uint32_t kJoinCopyCount = 1u << 30;

// Copies the open piece into the one rebuilt file, whose size no list
// gives, the way the rebuilt file's file system copies best: on ext4 and
// tmpfs a read and a write through the buffer of 1 MiB (on ext4 a join
// through 64 KiB takes half as long again), elsewhere the kernel's copy,
// which may share the pieces' blocks.
void copy_piece(JoinJob& job, FileHandle piece) {
  JoinOutput& out = job.outputs[job.output_index];
  for (;;) {
    platform::CopyResult copy;
    platform::copy_between(piece, out.handle, kJoinCopyCount, job.buffer.get(),
                           kJoinBufferSize, &copy);
    if (copy.read_code != 0) stop_at_piece(job, MSG_ERR_JOIN_READ);
    if (copy.write_code != 0 || copy.short_write) {
      stop_at_piece(job, MSG_ERR_WRITE);
    }
    job.bytes_read += copy.moved;
    out.written += copy.moved;
    if (copy.source_ended) break;
  }
  ++job.pieces_read;
}

// Reads the open piece through the buffer into the rebuilt files, and
// with `hashing` hashes it and them and checks it against the list.
// Without, a piece that goes whole into one file is copied there.
void read_piece(JoinJob& job, FileHandle piece) {
  if (!job.hashing && job.outputs[job.output_index].sized == 0) {
    copy_piece(job, piece);
    return;
  }
  Sha256 hash;
  sha256_begin(hash);
  for (;;) {
    std::uint32_t done = 0;
    int code =
        platform::read_file(piece, job.buffer.get(), kJoinBufferSize, &done);
    if (code != kOk) stop_at_piece(job, MSG_ERR_JOIN_READ);
    if (done == 0) break;
    if (job.hashing) sha256_add(hash, job.buffer.get(), done);
    job.bytes_read += done;
    deliver(job, job.buffer.get(), done);
  }
  if (!job.hashing) {
    ++job.pieces_read;
    return;
  }
  Sha256Hex& digest = job.piece_hash[job.pieces_read];
  sha256_end(hash, digest);
  if (job.have_list &&
      std::strcmp(digest.digits, job.list->piece_hash[job.pieces_read]) != 0) {
    stop_at_piece(job, MSG_ERR_JOIN_MISMATCH,
                  "its SHA-256 is not the one the checksum list gives");
  }
  ++job.pieces_read;
}

void join_open_piece(JoinJob& job, FileHandle piece, bool hashing) {
  show_message_with(MSG_JOIN_PIECE, job.piece_path.view());
  job.hashing = hashing ? 1 : 0;
  read_piece(job, piece);
  platform::close_file(piece);
  // The rebuilt bytes go to the medium while the next piece is read, so
  // that the sync at the end waits for little.
  for (int i = 0; i < job.output_count; ++i) {
    platform::start_write_back(job.outputs[i].handle);
  }
}

// Opens piece `number` where it should be; false when it is not there.
bool open_piece(JoinJob& job, int number, FileHandle* piece) {
  set_piece_path(job, number);
  int code = platform::open_read_regular(job.piece_path.c_str(), piece);
  if (code == kOk) return true;
  if (!is_absent(code)) stop_at_piece(job, MSG_ERR_JOIN_READ);
  platform::forget_failure();
  return false;
}

// Names, in one line, the pieces past the list that were found: runs of
// numbers, each `from` to `to`.
void note_ignored(JoinJob& job, const std::vector<std::pair<int, int>>& runs) {
  std::string subject;
  for (const auto& [from, to] : runs) {
    set_piece_path(job, from);
    if (subject.empty()) {
      subject = job.piece_path.view();
    } else {
      subject += ", ";
      subject += base_name(job.piece_path.view());
    }
    if (to > from) {
      set_piece_path(job, to);
      subject += " to ";
      subject += base_name(job.piece_path.view());
    }
  }
  std::string reason = "ignored: the checksum list names " +
                       std::to_string(job.list->piece_count) +
                       " pieces; a piece past them is of an earlier set";
  platform::forget_failure();
  platform::note_failure_reason(subject, kJoin, reason);
  platform::report_failure();
}

// The number of a piece name `base`.NNN, or 0 for any other name.
int piece_number_of(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 4 || name[base.size()] != '.') return 0;
  if (!same_ignoring_case(name.substr(0, base.size()), base)) return 0;
  int number = 0;
  for (char c : name.substr(base.size() + 1)) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Pieces that follow the listed ones where the last of them lies: in a
// folder every one that stands there (an earlier set may have left some
// with gaps between), found in one search of the folder; on a diskette the
// next one.  Whatever stands at such a name is named and left out: a piece
// past the list is never read, so one that cannot be opened does not stop
// the join.
void look_past_list(JoinJob& job, bool whole_folder) {
  const int listed = job.list->piece_count;
  bool there[MAX_PIECES_PER_SET + 1] = {};
  if (whole_folder) {
    JoinPath pattern;
    pattern.assign(job.piece_folder.view());
    pattern.append(job.base.view());
    pattern.append(".*");
    SearchHandle search = -1;
    FindEntry entry{};
    int code = platform::find_first(pattern.c_str(), 0x16, &search, &entry);
    while (code == 0) {
      int n = piece_number_of(entry.name, job.base.view());
      if (n > listed && n <= MAX_PIECES_PER_SET) there[n] = true;
      code = platform::find_next(search, &entry);
    }
    if (search >= 0) platform::find_close(search);
  } else if (listed < MAX_PIECES_PER_SET) {
    set_piece_path(job, listed + 1);
    FileHandle piece = kNoFile;
    int code = platform::open_read_regular(job.piece_path.c_str(), &piece);
    if (code == kOk) platform::close_file(piece);
    there[listed + 1] = code == kOk || !is_absent(code);
  }
  platform::forget_failure();
  std::vector<std::pair<int, int>> runs;
  for (int n = listed + 1; n <= MAX_PIECES_PER_SET; ++n) {
    if (!there[n]) continue;
    if (!runs.empty() && runs.back().second == n - 1) {
      runs.back().second = n;
    } else {
      runs.emplace_back(n, n);
    }
  }
  if (!runs.empty()) note_ignored(job, runs);
}

// A folder set with a list: every listed piece is there and their sizes
// add up to the listed ones, before a byte is written.
void check_folder_set(JoinJob& job) {
  std::uint64_t total = 0;
  for (int n = 1; n <= job.list->piece_count; ++n) {
    FileHandle piece = kNoFile;
    if (!open_piece(job, n, &piece)) {
      stop_at_piece(job, MSG_ERR_JOIN_MISSING,
                    "not there, and the checksum list names it");
    }
    std::uint64_t size = 0;
    if (platform::file_size(piece, &size) != kOk) {
      stop_at_piece(job, MSG_ERR_JOIN_READ);
    }
    platform::close_file(piece);
    total += size;
  }
  if (total != listed_total(*job.list)) {
    stop(MSG_ERR_JOIN_SIZES, {}, job.list_path.view(),
         "the pieces' sizes do not add up to the sizes of the sources");
  }
  look_past_list(job, true);
}

void join_folder(JoinJob& job) {
  // A rebuilt file's name that is taken stops the run before a piece is
  // opened.
  prepare_outputs(job);
  if (job.have_list) check_folder_set(job);
  int last = job.have_list ? job.list->piece_count : MAX_PIECES_PER_SET;
  for (int n = 1; n <= last; ++n) {
    FileHandle piece = kNoFile;
    if (!open_piece(job, n, &piece)) {
      if (n > 1 && !job.have_list) break;
      stop_at_piece(job, MSG_ERR_JOIN_MISSING, "not there");
    }
    join_open_piece(job, piece, job.have_list != 0);
  }
}

// Waits for the diskette that holds piece `number`: false when the user
// ends a set without a list there (Esc), which then is complete.
bool wait_for_piece(JoinJob& job, int number, FileHandle* piece) {
  char drive[3] = {job.drive, ':', '\0'};
  for (;;) {
    set_piece_path(job, number);
    BoundedText<1280> prompt;
    FormatArg args[] = {arg_text(job.piece_path.view()), arg_text(drive)};
    append_formatted(prompt, message_text(MSG_JOIN_INSERT), args, 2);
    if (ask_key(prompt.view()) == 27) {
      if (!job.have_list && !job.list_required && number > 1) return false;
      fatal_stop(MSG_ERR_USER_ABORT);
    }
    if (platform::diskette_changed_to_read(drive_number(job.drive)) != kOk) {
      stop_at_piece(job, MSG_ERR_JOIN_READ);
    }
    if (!job.have_list && find_list_beside(job)) {
      adopt_late_list(job);
      if (number > job.list->piece_count) return false;
    }
    if (open_piece(job, number, piece)) return true;
    show_message_with(MSG_JOIN_NOT_ON_DISK, drive, job.piece_path.view());
  }
}

void join_diskettes(JoinJob& job) {
  prepare_outputs(job);
  for (int n = 1; n <= MAX_PIECES_PER_SET; ++n) {
    if (job.have_list && n > job.list->piece_count) break;
    FileHandle piece = kNoFile;
    if (!open_piece(job, n, &piece) && !wait_for_piece(job, n, &piece)) break;
    join_open_piece(job, piece, true);
  }
  if (job.have_list) look_past_list(job, false);
  if (job.list_required && !job.have_list) {
    stop(MSG_ERR_JOIN_MISSING, job.first.view(), job.first.view(),
         "not on any diskette of the set");
  }
}

// ---- the end -------------------------------------------------------------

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
      std::uint32_t put = 0;
      code = platform::write_file(out.handle, job.buffer.get(), done, &put);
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

void finish(JoinJob& job) {
  if (job.have_list) {
    if (job.pieces_read != job.list->piece_count) {
      set_piece_path(job, job.pieces_read + 1);
      stop_at_piece(job, MSG_ERR_JOIN_MISSING,
                    "not found, and the checksum list names it");
    }
    if (job.bytes_read != listed_total(*job.list)) {
      stop(MSG_ERR_JOIN_SIZES, {}, job.list_path.view(),
           "the pieces hold fewer bytes than the list's sources");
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
    if (platform::sync_file(out.handle) != kOk) {
      stop(MSG_ERR_WRITE, out.path.view(), out.path.view());
    }
  }
  // Every check has passed: the files take their names.  Should a name be
  // taken meanwhile, the files named before it go again.
  for (int i = 0; i < job.output_count; ++i) {
    JoinOutput& out = job.outputs[i];
    int code = platform::name_new_file(out.handle, out.path.c_str());
    if (code == kOk) code = platform::sync_file(out.handle);
    if (code != kOk) {
      std::string why = platform::noted_failure();
      for (int k = 0; k <= i; ++k) {
        platform::unname_new_file(job.outputs[k].handle);
      }
      platform::forget_failure();
      platform::note_failure_reason(out.path.view(), kJoin, why);
      fatal_stop_naming(
          code == kAccessDenied ? MSG_ERR_JOIN_EXISTS : MSG_ERR_WRITE,
          out.path.view());
    }
  }
  for (int i = 0; i < job.output_count; ++i) {
    platform::close_file(job.outputs[i].handle);
    show_message_with(MSG_JOIN_REBUILT, job.outputs[i].path.view());
  }
}

}  // namespace

void open_set(JoinJob& job) {
  std::string_view first = job.first.view();
  std::size_t cut = first.find_last_of(kPathSeparators);
  if (cut == std::string_view::npos && first.size() >= 2 && first[1] == ':') {
    cut = 1;
  }
  std::string_view name =
      cut == std::string_view::npos ? first : first.substr(cut + 1);
  job.piece_folder.assign(first.substr(0, first.size() - name.size()));
  std::size_t dot = name.find_last_of('.');
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  if (dot == 0 || dot == std::string_view::npos ||
      (extension != ".SUM" && extension != ".001")) {
    platform::note_failure_reason(first, kJoin,
                                  "a join starts from a set's NAME.SUM or "
                                  "NAME.001");
    fatal_stop(MSG_ERR_JOIN_FIRST);
  }
  job.base.assign(name.substr(0, dot));
  job.first_is_list = extension == ".SUM" ? 1 : 0;
  job.on_diskette = first.size() >= 2 && is_floppy_target(first.substr(0, 2));
  job.drive = first[0];

  job.buffer.reset(new (std::nothrow) unsigned char[kJoinBufferSize]);
  job.piece_hash.reset(new (std::nothrow) Sha256Hex[MAX_PIECES_PER_SET]);
  if (!job.buffer || !job.piece_hash) fatal_stop(MSG_ERR_MEMORY);

  if (job.first_is_list) {
    if (read_list(job, first)) {
      job.base = job.list->base;
    } else if (job.on_diskette) {
      // A diskette set's list lies on its last diskette, or on one after
      // it: it is looked for on every diskette from the first on.
      job.list_required = 1;
    } else {
      stop(MSG_ERR_JOIN_MISSING, first, first, "not there");
    }
  } else {
    find_list_beside(job);
  }
}

void join_pieces(JoinJob& job) {
  if (job.on_diskette) {
    join_diskettes(job);
  } else {
    join_folder(job);
  }
  finish(job);
  if (job.have_list) {
    show_message_with(MSG_JOIN_COMPLETED, {});
    return;
  }
  show_message_with(MSG_JOIN_COMPLETED_NO_LIST, {});
  JoinPath list;
  list.assign(job.base.view());
  list.append(".SUM");
  platform::note_failure_reason(
      job.first.view(), kJoin,
      std::string("no checksum list ") + list.c_str() +
          " was found; whether the set is complete was not checked");
  platform::report_failure();
}

}  // namespace morvaxel
