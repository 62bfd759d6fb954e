/*
 * Finds the first differing byte of two outputs and reports a window of text around it.
 */
#include "support/compare.h"

#include <algorithm>

#include "support/run_program.h"

namespace morvaxel::test_support {

::testing::AssertionResult same_bytes(const std::string& expected,
                                      const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() &&
         expected[at] == actual[at]) {
    ++at;
  }
  // Up to 60 equal bytes lead in: a difference at 100 shows bytes 40 to 199. The test keeps the
  // unsigned subtraction from wrapping.
  std::size_t from = at > 60 ? at - 60 : 0;
  auto around = [&](const std::string& s) {
    // Only an empty text gets here, since at never passes either size.
    if (from >= s.size()) return std::string("<end>");
    return escaped(s.substr(from, 160)) + (from + 160 < s.size() ? "..." : "");
  };
  return ::testing::AssertionFailure()
         << "outputs differ at byte " << at << " (expected " << expected.size()
         << " bytes, got " << actual.size() << ")\n"
         << "  expected from byte " << from << ": " << around(expected) << "\n"
         << "  actual   from byte " << from << ": " << around(actual);
}

}  // namespace morvaxel::test_support
