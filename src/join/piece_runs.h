// Piece numbers written as runs of their paths, with the volume labels of
// their diskettes where the set records them, for the lines that name what
// a diskette join still needs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "join/recovery_repair.h"

namespace morvaxel::join {

// The label the recovery pieces' geometry records for data piece
// `number`'s diskette; empty where no usable recovery piece of its group
// came, or it records none.
std::string recorded_label(const Repair& repair, int number);

// The runs of `numbers` (sorted), each number written as `path` gives it:
// "A:BIG.002, A:BIG.004 to A:BIG.006".  Where `label` gives pieces a label
// (empty: none), a run is cut where the label changes, and each part names
// its pieces' label once: "A:BIG.001 (label DISK1), A:BIG.002 (label
// DISK2)", "A:BIG.004 to A:BIG.006 (each labelled BACKUP)".
std::string piece_runs(const std::vector<int>& numbers,
                       const std::function<std::string(int)>& path,
                       const std::function<std::string(int)>& label);

}  // namespace morvaxel::join
