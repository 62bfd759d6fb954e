// Byte-for-byte comparison of program output with a readable report: the
// offset of the first difference and the text around it on both sides,
// with CR, LF and other bytes escaped.
//
//   EXPECT_TRUE(same_bytes(expected, result.out));
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace morvaxel::test_support {

::testing::AssertionResult same_bytes(const std::string& expected,
                                      const std::string& actual);

}  // namespace morvaxel::test_support
