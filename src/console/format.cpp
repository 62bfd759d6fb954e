/*
 * Expands the placeholders of a console text into a buffer of fixed size. append_formatted_to
 * walks the pattern once, copies plain stretches, turns each argument into digits or text and
 * passes everything through sink_append, which alone writes to the buffer and guards its end. Text
 * that does not fit is cut, and the false result is carried to the caller while the walk goes on.
 */
#include "console/format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/digits.h"

namespace morvaxel {

std::size_t fixed2_digits(double value, char* out) {
  if (!std::isfinite(value)) value = 0.0;
  bool negative = value < 0;
  if (negative) value = -value;
  // The value's decimal digits: 15 significant ones, which every double
  // carries faithfully, so that a quotient such as 12.124999999999998
  // reads as the 12.125 it stands for.
  int integer_digits = 1;
  for (double x = value; x >= 10.0 && integer_digits < 400; x /= 10.0) {
    ++integer_digits;
  }
  // Fifteen significant digits in all, but at least the three decimals that the rounding looks at.
  // 12.124999999999998 has two integer digits, so it is printed with 13 decimals as
  // 12.1250000000000.
  int precision = integer_digits < 12 ? 15 - integer_digits : 3;
  char plain[480];
  int written = std::snprintf(plain, sizeof plain, "%.*f", precision, value);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof plain) {
    written = std::snprintf(plain, sizeof plain, "0.000");
  }
  std::string_view digits(plain, static_cast<std::size_t>(written));
  std::string_view whole = digits.substr(0, digits.find('.'));
  std::string_view fraction;
  if (whole.size() < digits.size()) fraction = digits.substr(whole.size() + 1);

  // Digits of the value in units of 0.01, rounded half up on the third
  // decimal; built as text so that no binary rounding creeps back in.
  char units[480];
  std::size_t count = 0;
  for (char c : whole) units[count++] = c;
  units[count++] = fraction.size() > 0 ? fraction[0] : '0';
  units[count++] = fraction.size() > 1 ? fraction[1] : '0';
  if (fraction.size() > 2 && fraction[2] >= '5') {
    // Adds one unit of 0.01 and carries through the nines. 99.995 arrives as "9999" with a third
    // decimal of 5, turns into "0000", and gets a leading 1 to become "10000", shown as 100.00.
    std::size_t i = count;
    while (i > 0) {
      --i;
      if (units[i] == '9') {
        units[i] = '0';
      } else {
        ++units[i];
        break;
      }
      if (i == 0) {  // carried out of the leading digit
        std::memmove(units + 1, units, count);
        units[0] = '1';
        ++count;
      }
    }
  }
  // Very large values are far outside what a percentage can be; keep the
  // output bounded all the same.
  if (count > 29) count = 29;
  std::size_t n = 0;
  if (negative) out[n++] = '-';
  // There are at least three digits here, so one stands before the point. With the limit of 29, a
  // sign and the point make 31 characters at most.
  for (std::size_t i = 0; i + 2 < count; ++i) out[n++] = units[i];
  out[n++] = '.';
  out[n++] = units[count - 2];
  out[n++] = units[count - 1];
  return n;
}

namespace {

// `capacity` leaves out the terminator, so the '\0' has a place even when the text is full. The
// length must not exceed `capacity` on entry, or `room` would wrap around. A cut text fills the
// sink, so nothing can follow it after a gap.
bool sink_append(FormatSink& sink, const char* text, std::size_t size) {
  std::size_t room = sink.capacity - *sink.length;
  std::size_t count = size < room ? size : room;
  std::memcpy(sink.bytes + *sink.length, text, count);
  *sink.length += count;
  sink.bytes[*sink.length] = '\0';
  return count == size;
}

}  // namespace

bool append_formatted_to(FormatSink sink, std::string_view pattern,
                         const FormatArg* args, std::size_t arg_count) {
  // Stands in when the arguments run out: "%lu" then gives 0 and "%s" gives nothing.
  static const FormatArg kMissing;
  bool fitted = true;
  std::size_t next_arg = 0;
  auto take = [&]() -> const FormatArg& {
    return next_arg < arg_count ? args[next_arg++] : kMissing;
  };
  std::size_t i = 0;
  while (i < pattern.size()) {
    std::size_t percent = pattern.find('%', i);
    if (percent == std::string_view::npos) percent = pattern.size();
    fitted &= sink_append(sink, pattern.data() + i, percent - i);
    if (percent == pattern.size()) break;
    std::string_view rest = pattern.substr(percent);
    char digits[32];
    if (rest.starts_with("%lu")) {
      fitted &=
          sink_append(sink, digits, unsigned_digits(take().number, digits));
      i = percent + 3;
    } else if (rest.starts_with("%i")) {
      std::int64_t v = take().signed_number;
      std::size_t n = 0;
      // Negated as unsigned, because the lowest 64-bit value has no positive signed counterpart.
      std::uint64_t magnitude = static_cast<std::uint64_t>(v);
      if (v < 0) {
        digits[n++] = '-';
        magnitude = 0 - magnitude;
      }
      n += unsigned_digits(magnitude, digits + n);
      fitted &= sink_append(sink, digits, n);
      i = percent + 2;
    } else if (rest.starts_with("%.2f")) {
      fitted &= sink_append(sink, digits, fixed2_digits(take().real, digits));
      i = percent + 4;
    } else if (rest.starts_with("%s")) {
      std::string_view text = take().text;
      fitted &= sink_append(sink, text.data(), text.size());
      i = percent + 2;
    } else if (rest.starts_with("%%")) {
      fitted &= sink_append(sink, "%", 1);
      i = percent + 2;
    } else {
      // An unknown conversion takes no argument and stays visible: "%d" comes out as "%d".
      fitted &= sink_append(sink, "%", 1);
      i = percent + 1;
    }
  }
  return fitted;
}

}  // namespace morvaxel
