// Decimal numbers as the protocol texts write them: a port, a status code, a
// Content-Length value.

#include "runtime/ascii.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

struct DecimalCase {
  std::string_view text;
  std::optional<int64_t> want;
};

TEST(ParseDecimal, SignsDigitsAndRange) {
  const DecimalCase cases[] = {
      {"0", 0},
      {"007", 7},
      {"+5", 5},
      {"-5", -5},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"+9223372036854775807", INT64_MAX},
      // Past 64 bits either way.
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      // One sign at most, and digits after it.
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"--5", std::nullopt},
      {"++5", std::nullopt},
      // Nothing around the number, not even blanks.
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {std::string_view("5\0", 2), std::nullopt},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(runtime::parseDecimal(c.text), c.want);
  }
}

}  // namespace
