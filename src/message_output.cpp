#include "message_output.hpp"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>

namespace {

bool in_utf8 = false;

}  // namespace

bool terminal_takes_utf8() {
  if (::isatty(STDOUT_FILENO) == 0) return false;
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;  // stays "C"
  const char* codeset = ::nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr &&
                    (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0);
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
