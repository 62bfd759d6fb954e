#include "split/leftovers.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "console/fatal.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
#include "set/recovery_format.h"
#include "set/set_names.h"
#include "split/naming.h"

namespace morvaxel {

namespace {

// The pieces past `last` that `there` marks, by name: the first with its
// folder, "C:\OUT\BIG.004 to BIG.006, BIG.009".
std::string name_runs(std::string_view folder, std::string_view base,
                      const bool* there, int last) {
  std::string text;
  auto name_of = [&](int number) {
    SetExtension extension;
    piece_extension(number, extension);
    return std::string(base) + std::string(extension.view());
  };
  for (int n = last + 1; n <= MAX_PIECES_PER_SET; ++n) {
    if (!there[n] || there[n - 1]) continue;
    int to = n;
    while (to < MAX_PIECES_PER_SET && there[to + 1]) ++to;
    text += text.empty() ? std::string(folder) : std::string(", ");
    text += name_of(n);
    if (to > n) text += " to " + name_of(to);
  }
  return text;
}

// Whether `name` is `base` with the list's extension, in any case.
bool is_list_name(std::string_view name, std::string_view base) {
  return name.size() == base.size() + kListExtension.size() &&
         same_ignoring_case(name.substr(0, base.size()), base) &&
         same_ignoring_case(name.substr(base.size()), kListExtension);
}

// A file at the name of one of the set's recovery pieces.
struct RecoveryName {
  int number = 0;
  std::string name;
  std::uint16_t attributes = 0;
};

// Names of `files` (sorted by number) in runs: "BIG.R01 to BIG.R03,
// BIG.R07".
std::string recovery_runs(const std::vector<RecoveryName>& files) {
  std::string text;
  for (std::size_t i = 0; i < files.size();) {
    std::size_t to = i;
    while (to + 1 < files.size() &&
           files[to + 1].number == files[to].number + 1) {
      ++to;
    }
    if (!text.empty()) text += ", ";
    text += files[i].name;
    if (to > i) text += " to " + files[to].name;
    i = to + 1;
  }
  return text;
}

// The number a checksum list is kept under among them.
constexpr int kListNumber = -1;

// The files beside `stem`'s pieces named as recovery pieces of its set,
// and with `with_list` its list.
std::vector<RecoveryName> recovery_names(const PathText& stem, bool with_list) {
  std::vector<RecoveryName> files;
  const std::string_view base = base_name(stem.view());
  PathText pattern = stem;
  if (!pattern.append(".*")) return files;
  SearchHandle search = -1;
  FindEntry entry{};
  int code = platform::find_first(pattern.c_str(),
                                  kAttrHidden | kAttrSystem | kAttrDirectory,
                                  &search, &entry);
  while (code == 0) {
    int number = recovery_number_of(entry.name, base);
    if (with_list && is_list_name(entry.name, base)) number = kListNumber;
    if (number != 0) files.push_back({number, entry.name, entry.attributes});
    code = platform::find_next(search, &entry);
  }
  if (search >= 0) platform::find_close(search);
  platform::forget_failure();
  std::sort(files.begin(), files.end(),
            [](const RecoveryName& a, const RecoveryName& b) {
              return a.number != b.number ? a.number < b.number
                                          : a.name < b.name;
            });
  return files;
}

// Whether the file `path` can be read as a regular file of a set, as a
// join reads one: no link, folder, FIFO or device.
bool reads_as_set_file(const PathText& path) {
  FileHandle file = kNoFile;
  const int code = platform::open_read_regular(path.c_str(), &file);
  if (code == 0) platform::close_file(file);
  platform::forget_failure();
  return code == 0;
}

// Whether the regular file `path` was made as a recovery piece: it ends in
// a recovery trailer.  A file that only bears such a name (a volume of an
// archive named .r01, say) is no earlier set's and is left alone; a join
// does not take it for a recovery piece either.
bool made_as_recovery_piece(const PathText& path) {
  FileHandle file = kNoFile;
  if (platform::open_read_regular(path.c_str(), &file) != 0) {
    platform::forget_failure();
    return false;
  }
  std::uint64_t size = 0;
  unsigned char trailer[kRecoveryTrailerBytes];
  const bool made = platform::file_size(file, &size) == 0 &&
                    size >= sizeof trailer &&
                    platform::read_at_padded(file, size - sizeof trailer,
                                             trailer, sizeof trailer) &&
                    looks_like_recovery_trailer(trailer);
  platform::close_file(file);
  platform::forget_failure();
  return made;
}

// Whether `path` is one of the run's sources.
bool is_source(const SplitJob& job, const PathText& path) {
  platform::FileIdentity identity;
  const bool known = platform::file_identity(path.c_str(), &identity) == 0;
  platform::forget_failure();
  return known && identity.exists &&
         platform::is_kept(identity, job.source_identity, kMaxSources);
}

}  // namespace

namespace {

// What stands at the names of the recovery pieces of the set of `path`,
// and where.
struct EarlierPieces {
  std::string folder;
  std::string medium;
  std::string where;
  RecoveryName list;
  std::vector<RecoveryName> removed;
  std::vector<RecoveryName> left;
  std::vector<RecoveryName> sources;
};

EarlierPieces earlier_pieces(SplitJob& job, const PathText& path) {
  EarlierPieces pieces;
  PathText stem = path;
  strip_extension(stem);
  const std::string_view base = base_name(stem.view());
  pieces.folder = stem.view().substr(0, stem.view().size() - base.size());
  // A recovery diskette gets no list of this run (that goes with the last
  // data piece): one there is an earlier set's, which a join that takes
  // this diskette first would check the set by.  A data diskette's is made
  // free with the list's name (split/checksum_list.h).
  const bool list_too =
      job.recovery_diskette != 0 && job.options.checksum_lists != 0;
  std::vector<RecoveryName> found = recovery_names(stem, list_too);
  if (found.empty()) return pieces;
  for (RecoveryName& file : found) {
    PathText at;
    at.assign(pieces.folder);
    if (!at.append(file.name)) continue;
    if (is_source(job, at)) {
      if (file.number != kListNumber) pieces.sources.push_back(file);
    } else if ((file.attributes & kAttrDirectory) != 0 ||
               !reads_as_set_file(at)) {
      if (file.number != kListNumber) pieces.left.push_back(file);
    } else if (file.number == kListNumber) {
      pieces.list = file;
    } else if (made_as_recovery_piece(at)) {
      pieces.removed.push_back(file);
    }
  }
  if (pieces.list.number == kListNumber) {
    pieces.removed.insert(pieces.removed.begin(), pieces.list);
  }
  // On a diskette, the image or device it is in: the diskette that takes
  // the file goes on, the one that held what was removed is named.
  pieces.where = "beside this set's pieces";
  if (job.is_floppy != 0) {
    const std::string subject = platform::medium_subject(path.c_str());
    if (subject.rfind(path.view(), 0) == 0) {
      pieces.medium = subject.substr(path.size());
    }
    pieces.where = "on the diskette that takes this set's " +
                   std::string(base_name(path.view()));
  }
  platform::forget_failure();
  return pieces;
}

// A read-only one stops the run before anything is removed.
void stop_at_read_only(const EarlierPieces& pieces) {
  for (const RecoveryName& file : pieces.removed) {
    if ((file.attributes & kAttrReadOnly) == 0) continue;
    platform::note_failure_reason(
        pieces.folder + file.name + pieces.medium, "split",
        std::string(file.number == kListNumber ? "a read-only checksum list"
                                               : "a read-only recovery piece") +
            " of an earlier set of this name, " + pieces.where +
            "; a join would take it for this set's",
        "remove it, or split into another folder");
    fatal_stop(MSG_ERR_WRITE);
  }
}

// Says the first `count` of `pieces.removed`, which are gone.
void say_removed(const EarlierPieces& pieces, std::size_t count) {
  std::vector<RecoveryName> removed(
      pieces.removed.begin(),
      pieces.removed.begin() + static_cast<std::ptrdiff_t>(count));
  if (!removed.empty() && removed.front().number == kListNumber) {
    platform::report_note(
        pieces.folder + removed.front().name + pieces.medium +
        ": split: removed: the checksum list of an earlier set of this "
        "name, " +
        pieces.where +
        "; a join that took this diskette before the one with this set's "
        "list would have checked the set by it");
    removed.erase(removed.begin());
  }
  if (!removed.empty()) {
    const bool one = removed.size() == 1;
    platform::report_note(
        pieces.folder + recovery_runs(removed) + pieces.medium +
        ": split: removed: " + (one ? "a recovery piece" : "recovery pieces") +
        " of an earlier set of this name, " + pieces.where +
        "; a join would have taken " + (one ? "it" : "them") +
        " for this set's and rebuilt the earlier set's pieces from " +
        (one ? "it" : "them"));
  }
}

}  // namespace

void refuse_read_only_recovery_pieces(SplitJob& job, const PathText& path) {
  stop_at_read_only(earlier_pieces(job, path));
}

bool remove_earlier_recovery_pieces(SplitJob& job, const PathText& path) {
  const EarlierPieces pieces = earlier_pieces(job, path);
  stop_at_read_only(pieces);
  const std::string& folder = pieces.folder;
  const std::string& medium = pieces.medium;
  const std::string& where = pieces.where;
  // Those removed before one that cannot be are said before the stop.
  for (std::size_t i = 0; i < pieces.removed.size(); ++i) {
    if (platform::delete_file((folder + pieces.removed[i].name).c_str()) != 0) {
      say_removed(pieces, i);
      fatal_stop(MSG_ERR_WRITE);
    }
  }
  say_removed(pieces, pieces.removed.size());
  const std::vector<RecoveryName>& left = pieces.left;
  const std::vector<RecoveryName>& sources = pieces.sources;
  // On a hard disk a join that has no list of the set stops at what
  // stands there, as at a spoiled recovery piece.
  auto join_tail = [&](bool one, const char* advice) {
    const std::string it = one ? "it" : "them";
    if (job.is_floppy != 0) return "; a join does not read " + it;
    if (job.options.checksum_lists == 0) {
      return "; this set has no checksum list, and a join stops at " + it +
             ": " + advice + ", or split with /m";
    }
    return "; a join passes " + it +
           " over while this set's checksum list is there, and stops at " + it +
           " without it";
  };
  if (!left.empty()) {
    const bool one = left.size() == 1;
    platform::report_note(
        folder + recovery_runs(left) + medium + ": split: left as " +
        (one ? "it is: no regular file (a link, a folder, a FIFO or a device) "
               "at the name of a recovery piece of this set, "
             : "they are: no regular files (links, folders, FIFOs or "
               "devices) at the names of recovery pieces of this set, ") +
        where + join_tail(one, one ? "remove it" : "remove them"));
  }
  if (!sources.empty()) {
    const bool one = sources.size() == 1;
    platform::report_note(
        folder + recovery_runs(sources) + medium + ": split: left as " +
        (one ? "it is: a source of this run, at the name of a recovery piece "
               "of this set, "
             : "they are: sources of this run, at the names of recovery "
               "pieces of this set, ") +
        where +
        (job.is_floppy != 0 ? std::string()
                            : join_tail(one, "split into another folder")));
  }
  return !pieces.removed.empty();
}

void note_earlier_list_on_diskette(SplitJob& job) {
  if (job.is_floppy == 0 || job.options.checksum_lists != 0) return;
  PathText stem = job.piece_path;
  strip_extension(stem);
  const std::string_view base = base_name(stem.view());
  PathText pattern = stem;
  if (!pattern.append(".*")) return;
  bool list = false;
  SearchHandle search = -1;
  FindEntry entry{};
  int code = platform::find_first(pattern.c_str(),
                                  kAttrHidden | kAttrSystem | kAttrDirectory,
                                  &search, &entry);
  while (code == 0 && !list) {
    list = is_list_name(entry.name, base);
    if (!list) code = platform::find_next(search, &entry);
  }
  if (search >= 0) platform::find_close(search);
  platform::forget_failure();
  if (!list) return;
  platform::report_note(
      std::string(stem.view()) + std::string(kListExtension) +
      ": split: the checksum list of an earlier set of this name stands on "
      "the diskette that takes this set's piece " +
      std::string(base_name(job.piece_path.view())) +
      "; a join would check the pieces by it and stop: remove it, or split "
      "with /m");
}

void note_leftovers(SplitJob& job) {
  if (job.is_floppy != 0 || job.piece_number < 1) return;
  PathText stem = job.piece_path;
  strip_extension(stem);
  const std::string_view base = base_name(stem.view());
  const std::string_view folder =
      stem.view().substr(0, stem.view().size() - base.size());
  PathText pattern = stem;
  if (!pattern.append(".*")) return;
  bool there[MAX_PIECES_PER_SET + 2] = {};
  bool list = false;
  bool past = false;
  SearchHandle search = -1;
  FindEntry entry{};
  int code = platform::find_first(pattern.c_str(),
                                  kAttrHidden | kAttrSystem | kAttrDirectory,
                                  &search, &entry);
  while (code == 0) {
    const int n = piece_number_of(entry.name, base);
    if (n > job.piece_number) {
      there[n] = true;
      past = true;
    }
    if (is_list_name(entry.name, base)) list = true;
    code = platform::find_next(search, &entry);
  }
  if (search >= 0) platform::find_close(search);
  platform::forget_failure();
  if (past) {
    platform::report_note(
        name_runs(folder, base, there, job.piece_number) +
        ": split: pieces of an earlier set of this name stand past this "
        "set's last piece " +
        std::string(base_name(job.piece_path.view())) +
        "; a join without a checksum list, or cat, would take them in: "
        "remove them");
  }
  if (list && job.options.checksum_lists == 0) {
    platform::report_note(
        std::string(stem.view()) + std::string(kListExtension) +
        ": split: the checksum list of an earlier set of this name stands "
        "beside this set's pieces; a join would check this set's pieces by it "
        "and stop at the first that is not that set's: remove it, or split "
        "with /m");
  }
}

}  // namespace morvaxel
