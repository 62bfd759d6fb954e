// The few printf conversions the console texts use, written into bounded
// texts: "%lu" (unsigned decimal), "%i" (signed decimal), "%s" (a text as it
// stands), "%.2f" (two decimals, rounded half up on the decimal digits) and
// "%%".  No widths, no fill characters.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bounded_text.h"

namespace morvaxel {

// One value for a placeholder; the placeholder decides how it is read.
struct FormatArg {
  std::uint64_t number = 0;        // for %lu
  std::int64_t signed_number = 0;  // for %i
  double real = 0.0;               // for %.2f
  std::string_view text;           // for %s
};

inline FormatArg arg_unsigned(std::uint64_t value) {
  FormatArg a;
  a.number = value;
  return a;
}
inline FormatArg arg_signed(std::int64_t value) {
  FormatArg a;
  a.signed_number = value;
  return a;
}
inline FormatArg arg_real(double value) {
  FormatArg a;
  a.real = value;
  return a;
}
inline FormatArg arg_text(std::string_view value) {
  FormatArg a;
  a.text = value;
  return a;
}

// Writes `value` with exactly two decimals into `out` (at most 32 bytes):
// the value's first 15 significant decimal digits are rounded half up at the
// second decimal, so 12.125 gives "12.13" and 0 gives "0.00".  A value that
// is not finite gives "0.00"; one too large for 32 bytes is cut.
std::size_t fixed2_digits(double value, char* out);

// Expands `pattern` with `args` in order, one per placeholder, and appends
// the result to `out`; false when anything did not fit.
template <std::size_t N>
bool append_formatted(BoundedText<N>& out, std::string_view pattern,
                      const FormatArg* args, std::size_t arg_count);

// Implementation detail shared by every width.
struct FormatSink {
  char* bytes;
  std::size_t* length;
  std::size_t capacity;
};
bool append_formatted_to(FormatSink sink, std::string_view pattern,
                         const FormatArg* args, std::size_t arg_count);

template <std::size_t N>
bool append_formatted(BoundedText<N>& out, std::string_view pattern,
                      const FormatArg* args, std::size_t arg_count) {
  return append_formatted_to(FormatSink{out.bytes, &out.length, N - 1}, pattern,
                             args, arg_count);
}

}  // namespace morvaxel
