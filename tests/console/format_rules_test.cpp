// The printf conversions of the console texts: %lu, %i, %s, %.2f and %%.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/digits.h"
#include "console/format.h"
#include "console/prompts.h"

namespace morvaxel {
namespace {

// The returned count is the string's length, so no terminator is needed in `out`. Its 24 bytes
// hold the 20 digits of the largest 64-bit value.
std::string digits_of(std::uint64_t value) {
  char out[24];
  return std::string(out, unsigned_digits(value, out));
}

// The bound of 32 is checked only after the digits are written, so the 8 spare bytes let a small
// overrun show up as a failed expectation instead of running past `out`.
std::string fixed2_of(double value) {
  char out[40];
  std::size_t n = fixed2_digits(value, out);
  EXPECT_LE(n, 32u);
  return std::string(out, n);
}

TEST(UnsignedDigits, Table) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {50000, "50000"},
      {2147483648u, "2147483648"},
      {4294967295u, "4294967295"},
      {4294967296u, "4294967296"},
      {5368709127u, "5368709127"},
      {18446744073709551615u, "18446744073709551615"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(digits_of(value), text);
}

TEST(Fixed2Digits, RoundsHalfUpOnTheDecimalDigits) {
  // 12.125 is an exact tie in binary, and half-to-even would give 12.12. 2.675 and 1.005 are
  // stored slightly below their decimal spelling, so rounding the exact binary value would give
  // 2.67 and 1.00; the expected 2.68 and 1.01 need rounding on the short decimal digits. 99.995
  // carries through every digit and gains a place.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.00"},
      {12.125, "12.13"},
      {12.124, "12.12"},
      {99.995, "100.00"},
      {99.994, "99.99"},
      {9.995, "10.00"},
      {0.995, "1.00"},
      {0.005, "0.01"},
      {0.004999, "0.00"},
      {2.675, "2.68"},
      {1.005, "1.01"},
      {50.0, "50.00"},
      {100.0, "100.00"},
      {0.5, "0.50"},
      {1e-9, "0.00"},
      {100.0 / 3.0, "33.33"},
      {200.0 / 3.0, "66.67"},
      {4294967296.0, "4294967296.00"},
      {123456789.994, "123456789.99"},
      {1e15, "1000000000000000.00"},
      {1e20, "100000000000000000000.00"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(fixed2_of(value), text) << value;
  }
}

TEST(Fixed2Digits, PercentagesAsTheProgressPromptMakesThem) {
  // The quotient first, then times 100.
  EXPECT_EQ(fixed2_of(500.0 / 1000.0 * 100.0), "50.00");
  EXPECT_EQ(fixed2_of(1.0 / 8.0 * 100.0), "12.50");
  EXPECT_EQ(fixed2_of(1.0 / 3.0 * 100.0), "33.33");
  // The value is about 99.998, so the text reads 100.00 while one unit is still to be done.
  EXPECT_EQ(fixed2_of(49999.0 / 50000.0 * 100.0), "100.00");
  EXPECT_EQ(fixed2_of(1.0 / 4294967295.0 * 100.0), "0.00");
}

TEST(Fixed2Digits, NotFiniteGivesZero) {
  EXPECT_EQ(fixed2_of(std::numeric_limits<double>::quiet_NaN()), "0.00");
  EXPECT_EQ(fixed2_of(std::numeric_limits<double>::infinity()), "0.00");
}

TEST(Fixed2Digits, HugeValuesStayWithinTheirSpace) {
  // fixed2_of checks the 32-byte bound.
  std::string text = fixed2_of(1e300);
  // The third character from the end must be the point, leaving two decimals. The digits before it
  // are not compared, since 1e300 has 301 of them and cannot fit in 32 bytes.
  EXPECT_EQ(text.substr(text.size() - 3, 1), ".");
  // The text is dropped; the length check inside `fixed2_of` is the whole test here.
  fixed2_of(std::numeric_limits<double>::max());
}

// Without the zero-size case, 0 / 0 would give NaN and 5 / 0 infinity. One third is compared as
// text because it has no exact binary value.
TEST(PercentDone, QuotientTimesHundredAndZeroForNoSize) {
  EXPECT_EQ(percent_done(0, 0), 0.0);
  EXPECT_EQ(percent_done(5, 0), 0.0);
  EXPECT_EQ(percent_done(500, 1000), 50.0);
  EXPECT_EQ(percent_done(0, 1000), 0.0);
  EXPECT_EQ(fixed2_of(percent_done(1, 3)), "33.33");
  // Counts beyond 32 bits.
  EXPECT_EQ(percent_done(std::uint64_t{3} << 32, std::uint64_t{6} << 32), 50.0);
}

// `N` is the capacity of the bounded text, one more than the characters it can hold. `start` is
// put in before appending, and `fitted` may be null when the caller does not care whether
// everything went in.
template <std::size_t N>
std::string format(std::string_view pattern, std::vector<FormatArg> args,
                   bool* fitted = nullptr, std::string_view start = "") {
  BoundedText<N> out;
  out.assign(start);
  bool ok = append_formatted(out, pattern, args.data(), args.size());
  if (fitted != nullptr) *fitted = ok;
  return std::string(out.view());
}

TEST(AppendFormatted, EachConversion) {
  EXPECT_EQ(format<80>("\r\n\nTotal bytes in file(s) to split: %lu",
                       {arg_unsigned(5368709127u)}),
            "\r\n\nTotal bytes in file(s) to split: 5368709127");
  EXPECT_EQ(format<80>("Disk #%i", {arg_signed(999)}), "Disk #999");
  EXPECT_EQ(format<80>("%i", {arg_signed(-5)}), "-5");
  EXPECT_EQ(format<80>("File: \"%s\"", {arg_text("A:\\BIG.001")}),
            "File: \"A:\\BIG.001\"");
  EXPECT_EQ(format<80>("%.2f%% done", {arg_real(12.125)}), "12.13% done");
  EXPECT_EQ(format<80>("100%%", {}), "100%");
  // An argument that no conversion takes is ignored.
  EXPECT_EQ(format<80>("no placeholder", {arg_unsigned(1)}), "no placeholder");
  EXPECT_EQ(format<80>("%s", {arg_text("")}), "");
}

TEST(AppendFormatted, TheProgressPrompt) {
  EXPECT_EQ(
      format<400>("\r\n\nCurrently on Disk #%i\r\n%.2f%% Completed of File: "
                  "\"%s\"\r\n",
                  {arg_signed(2), arg_real(50.0), arg_text("BIG.DAT")}),
      "\r\n\nCurrently on Disk #2\r\n50.00% Completed of File: "
      "\"BIG.DAT\"\r\n");
}

TEST(AppendFormatted, AppendsBehindWhatIsThere) {
  EXPECT_EQ(format<80>("%lu bytes", {arg_unsigned(0)}, nullptr, "Free: "),
            "Free: 0 bytes");
}

// A field of 8 holds 7 characters. Text and numbers alike are cut at that point, not dropped:
// 12345678 leaves 1234567 and reports false, while 1234567 fills the field exactly and reports
// true.
TEST(AppendFormatted, StopsAtTheEndOfItsField) {
  bool fitted = true;
  EXPECT_EQ(format<8>("%s!", {arg_text("ABCDEFGHIJ")}, &fitted), "ABCDEFG");
  EXPECT_FALSE(fitted);
  EXPECT_EQ(format<8>("%lu", {arg_unsigned(1234567)}, &fitted), "1234567");
  EXPECT_TRUE(fitted);
  EXPECT_EQ(format<8>("%lu", {arg_unsigned(12345678)}, &fitted), "1234567");
  EXPECT_FALSE(fitted);
}

}  // namespace
}  // namespace morvaxel
