#include "dialogue.hpp"

#include <cstdio>
#include <new>
#include <string>

#include "conversation/prata.hpp"
#include "conversation/remember.hpp"
#include "line_reader.hpp"
#include "messages.hpp"
#include "persistence/knowledge_file.hpp"

namespace {

void print_reply(const char* reply) {
  std::fputs(MSG_REPLY_PREFIX, stdout);
  std::fputs(reply, stdout);
}

void say_goodbye() {
  std::fputs(MSG_GOODBYE, stdout);
  std::fflush(stdout);
}

}  // namespace

int run_dialogue(int input_fd) {
  char line[LINE_SIZE] = {};
  char reply[LINE_SIZE] = {};
  LineReader input(input_fd);
  ordstruct_* reply_key = nullptr;

  load();
  // A file not read whole is kept at the next save; say so where the dialogue is not.
  try {
    if (const std::string notice = load_notice(load_report(), KNOWLEDGE_FILE); !notice.empty())
      std::fputs(notice.c_str(), stderr);
  } catch (const std::bad_alloc&) {
    if (load_report().opened && !load_report().read_whole) std::fputs(LOAD_NOTICE_SHORT, stderr);
  }
  prata(nullptr, reply, &reply_key);
  print_reply(reply);
  for (;;) {
    std::fputs(MSG_PROMPT, stdout);
    do {
      if (!input.read_line(line)) {  // the end of input ends the dialogue as "#quit" does
        say_goodbye();
        return 0;
      }
    } while (line[0] == '\0');
    if (compare_strings(line, "#quit") == 2) {
      say_goodbye();
      input.read_char();  // the user presses Enter
      return 0;
    }
    ordstructslista_* chain = remember(line, reply_key);
    prata(chain, reply, &reply_key);
    print_reply(reply);
  }
}
