// The names of a set's files, built and read here and nowhere else: the
// pieces BASE.001 ... BASE.999, the checksum list BASE.SUM and the recovery
// pieces BASE.R01 ... BASE.R99, BASE.RA0 ... BASE.RZ9.  BASE is the set's base
// name (the first source's name without its extension); the extensions are
// upper case as the program writes them.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/bounded_text.h"

namespace morvaxel {

// An extension of a set's file, with its point: ".001", ".SUM", ".R01".
using SetExtension = BoundedText<5>;
using PieceExtension = SetExtension;

constexpr std::string_view kListExtension = ".SUM";
// Recovery pieces any set can have: 999 pieces with /p:32 in five groups.
constexpr int kMaxRecoveryNumber = 359;

// ".001" to ".999" for the piece numbers 1 to 999; false for any other.
bool piece_extension(int number, SetExtension& out);

// ".R01" to ".R99" for the recovery piece numbers 1 to 99, then a letter
// for the tens past 100 and a digit: ".RA0" (100) to ".RZ9" (359); false
// for any other.
bool recovery_extension(int number, SetExtension& out);

enum class SetFileKind { kNone, kPiece, kList, kRecovery };

// What a file name says of the set it belongs to.
struct SetFileName {
  SetFileKind kind = SetFileKind::kNone;
  std::string_view base;  // a view of the name read; empty for kNone
  int number = 0;         // of a piece or a recovery piece
};

// Reads a file name (no folder in it): BASE.NNN with NNN from 001 to 999
// is a piece, BASE.SUM the list, BASE.Rnn with nn from 01 to 99 or BASE.RLn
// with L a letter A to Z a recovery piece; the extension is the part from the
// last point on, in upper case as written.  Anything else, and a name whose
// base is empty, is kNone.
SetFileName read_set_name(std::string_view name);

// The number of the piece `name` of the set `base`, the base matched in any
// case; 0 for any other name.
int piece_number_of(std::string_view name, std::string_view base);

// The number of the recovery piece `name` of the set `base`, the base
// matched in any case; 0 for any other name.
int recovery_number_of(std::string_view name, std::string_view base);

// `out` becomes `folder`, `base` and `extension` one after the other;
// false when it was cut to fit.
template <std::size_t N>
bool assign_set_path(BoundedText<N>& out, std::string_view folder,
                     std::string_view base, std::string_view extension) {
  bool whole = out.assign(folder);
  whole = out.append(base) && whole;
  return out.append(extension) && whole;
}

}  // namespace morvaxel
