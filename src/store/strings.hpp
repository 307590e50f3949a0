// Words and the two string comparisons every other part of the program uses.
// A word is a zero-terminated byte string in a slot of WORD_SIZE bytes, taken byte
// for byte as typed: no case folding, no character set conversion.
#pragma once
#include <cstddef>
#include <string_view>

inline constexpr std::size_t WORD_SIZE = 24;   // a word slot, terminating zero included
inline constexpr std::size_t LINE_SIZE = 3072;  // input line, reply and file token buffers
inline constexpr char NULL_WORD[] = "!NULL!";   // no word: before and after a sentence

// 2 when `a` and `b` are equal; 1 when `a` is a proper prefix of `b`; -1 when `b` is
// a proper prefix of `a`; 0 when they differ where both still have a byte.
int compare_strings(const char* a, const char* b);

// -1, 0 or 1: the order of `a` against `b`, bytes compared as signed 8-bit values,
// a string that ends first being the smaller. Bytes from 0x80 up sort before ASCII.
int compare_strings_alpha(const char* a, const char* b);

// How many leading bytes of `token` fit a word slot: at most WORD_SIZE - 1, and a
// well-formed UTF-8 character is never split by the cut.
std::size_t word_cut_length(std::string_view token);

// Stores `token`, cut by word_cut_length, zero-terminated in `word`.
void word_assign(char word[WORD_SIZE], std::string_view token);
