#include "split/leftovers.h"

#include <string>
#include <string_view>

#include "base/paths.h"
#include "platform/notes/diagnostics.h"
#include "platform/platform.h"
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

}  // namespace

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
        "beside this set's pieces; a join would check them by it and stop: "
        "remove it, or split with /m");
  }
}

}  // namespace morvaxel
