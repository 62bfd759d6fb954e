// The paths the split makes its pieces at: the set's base name in the
// target folder; the pieces' extensions are set/set_names.h's.
#pragma once

#include <string_view>

#include "base/paths.h"
#include "job/split_job.h"

namespace morvaxel {

// `out` becomes `target_directory` followed by the base name of `path`.
// `path` may be a view of `out`.  False, with `out` unchanged, when the result
// would not fit.
bool build_target_name(std::string_view target_directory, std::string_view path,
                       PathText& out);

// Removes the last point of the file-name part and all after it; a point in
// a folder name is never touched.
void strip_extension(PathText& path);

}  // namespace morvaxel
