/*
 * Rewrites paths in place within their fixed capacity, either moving a base name to another folder
 * or cutting its extension.
 */
#include "split/naming.h"

namespace morvaxel {

bool build_target_name(std::string_view target_directory, std::string_view path,
                       PathText& out) {
  std::string_view base = base_name(path);
  // Checked first, this also bounds the copy into `saved` below.
  if (target_directory.size() + base.size() > PathText::kCapacity) {
    return false;
  }
  // The base name may lie inside `out`; take it before `out` is rewritten.
  char saved[PathText::kCapacity + 1];
  base.copy(saved, base.size());
  out.assign(target_directory);
  out.append(std::string_view(saved, base.size()));
  return true;
}

void strip_extension(PathText& path) {
  std::string_view text = path.view();
  std::size_t name_start = text.size() - base_name(text).size();
  std::size_t point = text.find_last_of('.');
  // With `a.b/set` the point at 1 precedes the name at 4, so nothing is cut.
  if (point != std::string_view::npos && point >= name_start) {
    path.truncate(point);
  }
}

}  // namespace morvaxel
