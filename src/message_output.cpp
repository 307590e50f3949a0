#include "message_output.hpp"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool in_utf8 = false;

}  // namespace

const char* ctype_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

bool codeset_is_utf8(std::string_view codeset) {
  const auto is = [&codeset](std::string_view wanted) {
    return codeset.size() == wanted.size() &&
           ::strncasecmp(codeset.data(), wanted.data(), wanted.size()) == 0;
  };
  return is("UTF-8") || is("utf8");
}

bool locale_name_says_utf8(const char* name) {
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) return false;
  const std::string_view codeset(dot + 1);
  return codeset_is_utf8(codeset.substr(0, codeset.find('@')));
}

bool terminal_takes_utf8() {
  if (::isatty(STDOUT_FILENO) == 0) return false;
  // Not installed here: the name says what the terminal speaks.
  if (std::setlocale(LC_CTYPE, "") == nullptr) return locale_name_says_utf8(ctype_locale_name());
  const char* codeset = ::nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && codeset_is_utf8(codeset);
  // Back to "C": the answer is all the program wants from the locale, and nothing else
  // (the bytes of words, numbers in language.txt) may read differently on a terminal.
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

void messages_in_utf8(bool on) { in_utf8 = on; }

void print_message(const char* latin1) {
  if (!in_utf8) {
    std::fputs(latin1, stdout);
    return;
  }
  for (const char* at = latin1; *at != '\0'; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x80) {
      std::putc(byte, stdout);
    } else {  // ISO 8859-1 is the first 256 code points: two bytes in UTF-8
      std::putc(0xC0 | (byte >> 6), stdout);
      std::putc(0x80 | (byte & 0x3F), stdout);
    }
  }
}
