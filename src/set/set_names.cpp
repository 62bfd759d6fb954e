/*
 * Turns piece and recovery numbers into file extensions and reads them back from file names. The
 * writing and reading halves must stay exact inverses, as piece_number_of and recovery_number_of
 * find a set's files only through read_set_name. Numbers start at 1, which leaves 0 free to mean
 * no match.
 */
#include "set/set_names.h"

#include "base/paths.h"
#include "job/split_job.h"

namespace morvaxel {
namespace {

// `digits` decimal digits of `number`, with leading zeros.
void append_digits(SetExtension& out, int number, int digits) {
  // Filled from the right, so 7 in three digits gives 007. There is room for three digits at most,
  // and a number too large for them would lose its leading ones.
  char text[3];
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  out.append(std::string_view(text, static_cast<std::size_t>(digits)));
}

// The value of `text` when it is all decimal digits, else -1.
int digits_value(std::string_view text) {
  // Empty text gives 0, not -1. The callers pass one to three characters, far from any overflow.
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

bool piece_extension(int number, SetExtension& out) {
  if (number < 1 || number > MAX_PIECES_PER_SET) return false;
  out.assign(".");
  append_digits(out, number, 3);
  return true;
}

bool recovery_extension(int number, SetExtension& out) {
  if (number < 1 || number > kMaxRecoveryNumber) return false;
  out.assign(".R");
  if (number < 100) {
    append_digits(out, number, 2);
  } else {
    // 137 gives (137 - 100) / 10 = 3, the letter D, and the digit 7: .RD7. The top number 359
    // gives .RZ9.
    const char letter = static_cast<char>('A' + (number - 100) / 10);
    out.append(std::string_view(&letter, 1));
    append_digits(out, (number - 100) % 10, 1);
  }
  return true;
}

SetFileName read_set_name(std::string_view name) {
  // The last point counts, so A.B.001 is piece 1 of the set A.B.
  std::size_t dot = name.find_last_of('.');
  if (dot == 0 || dot == std::string_view::npos) return {};
  std::string_view extension = name.substr(dot);
  SetFileName set;
  if (extension == kListExtension) {
    set.kind = SetFileKind::kList;
  } else if (extension.size() == 4 &&
             (extension[1] == 'R' || extension[1] == 'r')) {
    // Written in upper case; read in either, as a copy made on a system
    // that keeps the case of names may give it.
    const char tens = extension[2] >= 'a' && extension[2] <= 'z'
                          ? static_cast<char>(extension[2] - 'a' + 'A')
                          : extension[2];
    set.number = tens >= 'A' && tens <= 'Z' ? digits_value(extension.substr(3))
                                            : digits_value(extension.substr(2));
    // The test for a failed digit matters: .RA? reads as -1, and adding 100 would make it a valid
    // 99.
    if (tens >= 'A' && tens <= 'Z' && set.number >= 0) {
      set.number += 100 + (tens - 'A') * 10;
    }
    if (set.number >= 1) set.kind = SetFileKind::kRecovery;
  } else if (extension.size() == 4) {
    set.number = digits_value(extension.substr(1));
    if (set.number >= 1) set.kind = SetFileKind::kPiece;
  }
  // A fresh result also drops a number of 0 or -1 left by names such as A.000.
  if (set.kind == SetFileKind::kNone) return {};
  set.base = name.substr(0, dot);
  return set;
}

int piece_number_of(std::string_view name, std::string_view base) {
  SetFileName set = read_set_name(name);
  if (set.kind != SetFileKind::kPiece) return 0;
  return same_ignoring_case(set.base, base) ? set.number : 0;
}

int recovery_number_of(std::string_view name, std::string_view base) {
  SetFileName set = read_set_name(name);
  if (set.kind != SetFileKind::kRecovery) return 0;
  return same_ignoring_case(set.base, base) ? set.number : 0;
}

}  // namespace morvaxel
