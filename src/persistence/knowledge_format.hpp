// The fixed texts of the knowledge file, shared by its reader and its writer: the
// version number first, "svar:" before each answer of a record, the null word ending
// each record, and the end mark last.
#pragma once
#include <string_view>

#include "store/strings.hpp"

inline constexpr int FILE_VERSION = 3;
inline constexpr std::string_view ANSWER_MARK = "svar:";
inline constexpr std::string_view RECORD_END = NULL_WORD;  // the null word, in its place
inline constexpr std::string_view END_MARK = "!END!";
