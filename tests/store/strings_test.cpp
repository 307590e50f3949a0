/*
 * Table-driven checks of two string comparisons with different result codes, and of how a token is
 * shortened to fit a fixed-size word. A token keeps at most 23 bytes, fewer when a well-formed
 * UTF-8 character would be split there. Most cut cases pad with single-byte letters to place a
 * lead byte at a chosen offset, so the expected length follows from that offset.
 */
#include "store/strings.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(CompareStrings, EqualityAndPrefixes) {
  // The result tells how the strings relate, not their order: 2 for equal, 1 when the first is a
  // proper prefix of the second, -1 for the reverse, and 0 when they differ at a byte both have.
  // Zero therefore means a mismatch here, while in compare_strings_alpha it means equality.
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
  // As signed bytes 0xFF is -1 and 0x80 is -128, so the last pair gives 1. A proper prefix sorts
  // first.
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

TEST(WordCutLength, ShortTokensAreKeptAndLongOnesCutAt23Bytes) {
  // In the Latin-1 case the two 0xE4 bytes sit at offsets 22 and 23. The first could lead a
  // three-byte character, but no continuation byte follows it, so the cut stays at 23.
  const struct { const char* label; std::string token; std::size_t want; } cases[] = {
      {"empty", "", 0},
      {"one byte", "a", 1},
      {"23 bytes", std::string(23, 'a'), 23},
      {"24 bytes", std::string(24, 'a'), 23},
      {"3071 bytes", std::string(3071, 'b'), 23},
      {"Latin-1 bytes are not UTF-8 leads here", std::string(22, 'a') + "\xe4\xe4", 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(word_cut_length(c.token), c.want);
  }
}

TEST(WordCutLength, WellFormedCharacterAcrossTheCutMovesItBackToItsLead) {
  const std::string two = "\xc3\xa4";              // U+00E4
  const std::string three = "\xe2\x82\xac";        // U+20AC
  const std::string four = "\xf0\x9f\x98\x80";     // U+1F600
  const std::string last_four = "\xf4\x8f\xbf\xbf";  // U+10FFFF
  // These values sit at the edges of what may follow certain leads: 0xE0 needs a second byte of at
  // least 0xA0, 0xF0 at least 0x90, 0xED at most 0x9F and 0xF4 at most 0x8F.
  const std::string first_three = "\xe0\xa0\x80";  // U+0800, smallest 3-byte form
  const std::string first_four = "\xf0\x90\x80\x80";  // U+10000
  const std::string below_surrogates = "\xed\x9f\xbf";  // U+D7FF
  // Offsets 0 to 22 are kept, so a character is split only if it reaches offset 23. A three-byte
  // lead at 21 covers 21 to 23 and the cut moves to 21; at 20 it ends at 22 and all 23 bytes stay.
  const struct { const char* label; std::string token; std::size_t want; } cases[] = {
      {"2-byte lead at 22", std::string(22, 'a') + two, 22},
      {"2-byte lead at 21 ends before the cut", std::string(21, 'a') + two + "x", 23},
      {"3-byte lead at 22", std::string(22, 'a') + three, 22},
      {"3-byte lead at 21", std::string(21, 'a') + three, 21},
      {"3-byte lead at 20 ends before the cut", std::string(20, 'a') + three + "x", 23},
      {"4-byte lead at 22", std::string(22, 'a') + four, 22},
      {"4-byte lead at 21", std::string(21, 'a') + four, 21},
      {"4-byte lead at 20", std::string(20, 'a') + four, 20},
      {"4-byte lead at 19 ends before the cut", std::string(19, 'a') + four + "x", 23},
      {"U+10FFFF at 20", std::string(20, 'a') + last_four, 20},
      {"U+0800 at 21", std::string(21, 'a') + first_three, 21},
      {"U+10000 at 21", std::string(21, 'a') + first_four, 21},
      {"U+D7FF at 22", std::string(22, 'a') + below_surrogates, 22},
      {"twelve 2-byte characters", two + two + two + two + two + two + two + two + two + two +
                                       two + two,
       22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(word_cut_length(c.token), c.want);
  }
}

TEST(WordCutLength, IllFormedSequencesAreCutAt23Bytes) {
  // The last two cases have a whole character ending at offset 22 and a stray continuation byte at
  // 23. Stepping back over continuation bytes finds a valid lead, but its length shows that the
  // cut splits nothing. One literal is written in two pieces because a hex escape would otherwise
  // take in the letter a as another digit.
  const struct { const char* label; std::string token; } cases[] = {
      {"overlong E0 80 80 at 21", std::string(21, 'a') + "\xe0\x80\x80"},
      {"overlong E0 9F BF at 21", std::string(21, 'a') + "\xe0\x9f\xbf"},
      {"surrogate ED A0 80 at 21", std::string(21, 'a') + "\xed\xa0\x80"},
      {"surrogate ED BF BF at 22", std::string(22, 'a') + "\xed\xbf\xbf"},
      {"F4 90 80 80 beyond U+10FFFF at 20", std::string(20, 'a') + "\xf4\x90\x80\x80"},
      {"F5 lead at 20", std::string(20, 'a') + "\xf5\x80\x80\x80"},
      {"overlong F0 80 80 80 at 20", std::string(20, 'a') + "\xf0\x80\x80\x80"},
      {"C0 lead at 22", std::string(22, 'a') + "\xc0\x80"},
      {"C1 lead at 22", std::string(22, 'a') + "\xc1\xbf"},
      {"stray continuation at 23", std::string(23, 'a') + "\x80"},
      {"only continuation bytes", std::string(30, '\x80')},
      {"3-byte lead at 22 cut short by the token end", std::string(22, 'a') + "\xe2\x82"},
      {"4-byte lead at 21 with a non-continuation third byte",
       std::string(21, 'a') + "\xf0\x9f" "a\x80"},
      {"2-byte character at 21, stray continuation at 23",
       std::string(21, 'a') + "\xc3\xa4\x80"},
      {"3-byte character at 20, stray continuation at 23",
       std::string(20, 'a') + "\xe2\x82\xac\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(word_cut_length(c.token), 23u);
  }
}

TEST(WordAssign, StoresTheCutBytesZeroTerminated) {
  char word[WORD_SIZE];
  // The filler leaves no zero byte in the buffer, so the strings read back end correctly only if
  // the terminator is written.
  std::memset(word, 'z', sizeof word);
  word_assign(word, std::string(21, 'a') + "\xe2\x82\xac" "tail");
  EXPECT_EQ(std::string(word), std::string(21, 'a'));
  word_assign(word, std::string(40, 'q'));
  EXPECT_EQ(std::string(word), std::string(23, 'q'));
  // A short word after a 23-byte one shows that the terminator hides what is left of the longer
  // word.
  word_assign(word, "hej");
  EXPECT_EQ(std::string(word), "hej");
  word_assign(word, "");
  EXPECT_EQ(std::string(word), "");
}
