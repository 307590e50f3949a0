#include "store/strings.hpp"

#include <cstring>

int compare_strings(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a == '\0') return *b == '\0' ? 2 : 1;
    if (*b == '\0') return -1;
    if (*a != *b) return 0;
  }
}

int compare_strings_alpha(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a == '\0') return *b == '\0' ? 0 : -1;
    if (*b == '\0') return 1;
    const auto x = static_cast<signed char>(*a);
    const auto y = static_cast<signed char>(*b);
    if (x != y) return x < y ? -1 : 1;
  }
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 character that starts at `at`, or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF are not).
std::size_t utf8_character_length(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!is_continuation(byte(at + i))) return 0;
  return length;
}

}  // namespace

std::size_t word_cut_length(std::string_view token) {
  constexpr std::size_t limit = WORD_SIZE - 1;
  if (token.size() <= limit) return token.size();
  if (!is_continuation(static_cast<unsigned char>(token[limit]))) return limit;
  // Never split a UTF-8 character: move the cut back to its lead byte.
  for (std::size_t lead = limit - 1; lead + 3 >= limit; --lead) {
    if (is_continuation(static_cast<unsigned char>(token[lead]))) continue;
    const std::size_t length = utf8_character_length(token, lead);
    return lead + length > limit ? lead : limit;
  }
  return limit;
}

void word_assign(char word[WORD_SIZE], std::string_view token) {
  const std::size_t length = word_cut_length(token);
  std::memcpy(word, token.data(), length);
  word[length] = '\0';
}
