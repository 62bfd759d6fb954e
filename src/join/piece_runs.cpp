/*
 * Finds the label recorded for a piece's diskette, and turns a list of piece numbers into text in
 * which consecutive numbers with equal labels share one entry.
 */
#include "join/piece_runs.h"

namespace morvaxel::join {

std::string recorded_label(const Repair& repair, int number) {
  if (repair.set == nullptr) return {};
  // Piece numbers count from 1: at a group width of 10, piece 10 is in group 0 and piece 11 in
  // group 1.
  const auto group =
      static_cast<std::size_t>((number - 1) / group_width(repair.set->n));
  if (group >= repair.group_geometry.size()) return {};
  const RecoveryGeometry* g = repair.group_geometry[group];
  // Keeps the index into the group's pieces within 0 to k - 1.
  if (g == nullptr || number < g->first_piece ||
      number >= g->first_piece + g->k) {
    return {};
  }
  return std::string(g->pieces[number - g->first_piece].label.view());
}

std::string piece_runs(const std::vector<int>& numbers,
                       const std::function<std::string(int)>& path,
                       const std::function<std::string(int)>& label) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size();) {
    const std::string first_label = label(numbers[i]);
    std::size_t j = i;
    // For 2, 4, 5, 6 with equal labels the runs are 2 and 4 to 6; a repeated number would start a
    // run of its own.
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1 &&
           label(numbers[j + 1]) == first_label) {
      ++j;
    }
    if (!text.empty()) text += ", ";
    text += path(numbers[i]);
    if (j > i) text += " to " + path(numbers[j]);
    if (!first_label.empty()) {
      text += (j > i ? " (each labelled " : " (label ") + first_label + ")";
    }
    i = j + 1;
  }
  return text;
}

}  // namespace morvaxel::join
