#include "store/strings.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(CompareStrings, EqualityAndPrefixes) {
  const struct { const char* a; const char* b; int want; } cases[] = {
      {"abc", "abc", 2}, {"ab", "abc", 1}, {"abc", "ab", -1}, {"abc", "abd", 0}, {"", "", 2},
      {"", "a", 1},      {"a", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(compare_strings(c.a, c.b), c.want);
  }
}

TEST(CompareStringsAlpha, BytesCompareAsSigned) {
  const struct { const char* a; const char* b; int want; } cases[] = {
      {"ab", "abc", -1}, {"abd", "abc", 1}, {"", "", 0}, {"\xe4", "!NULL!", -1},
      {"\xe4pple", "apple", -1},  // 0xE4 is negative as a signed byte
      {"abc", "abc", 0}, {"b", "a", 1},  {"\xff", "\x80", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(compare_strings_alpha(c.a, c.b), c.want);
  }
}
