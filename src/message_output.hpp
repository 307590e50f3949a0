// The dialogue's own fixed messages on standard output. They are kept as single
// ISO 8859-1 bytes (src/messages.hpp) and written as such, except on a terminal whose
// locale speaks UTF-8, where the same letters go out in UTF-8. What the user types, the
// replies and language.txt are never converted.
#pragma once
#include <string_view>

// True when standard output is a terminal and the locale the environment names for
// character types has the codeset UTF-8. A locale this machine lacks is judged by its
// name, as a login from another computer often names one. Nothing of the locale stays
// in force after the question: the program goes on in the C locale.
bool terminal_takes_utf8();

// The name the environment gives the locale for character types, as the C library
// picks it: LC_ALL, else LC_CTYPE, else LANG, the first set and not empty; "" for none.
const char* ctype_locale_name();

// True when `codeset` is UTF-8, written "UTF-8" or "utf8" in any case.
bool codeset_is_utf8(std::string_view codeset);

// True when the codeset of the locale name (after its '.', before any '@') is UTF-8,
// written "UTF-8" or "utf8" in any case.
bool locale_name_says_utf8(const char* name);

// How print_message writes from now on: UTF-8 when `on`, else the bytes as they are
// (the start).
void messages_in_utf8(bool on);

// Writes the message `latin1` (a zero-terminated ISO 8859-1 text) to standard output,
// with no line break added.
void print_message(const char* latin1);
