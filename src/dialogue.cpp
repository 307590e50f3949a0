#include "dialogue.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "conversation/prata.hpp"
#include "conversation/turn.hpp"
#include "line_reader.hpp"
#include "message_output.hpp"
#include "messages.hpp"
#include "persistence/knowledge_file.hpp"

namespace {

void print_reply(const char* reply) {
  std::fputs(MSG_REPLY_PREFIX, stdout);
  std::fputs(reply, stdout);
}

void say_line_break() {
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// `line_break` after the end of input on a terminal: no Enter was echoed there, and
// the shell's prompt would stand behind the goodbye.
void say_goodbye(bool line_break) {
  print_message(MSG_GOODBYE);
  if (line_break)
    say_line_break();
  else
    std::fflush(stdout);
}

// No knowledge file at all, as in a directory where the program never saved.
bool knowledge_file_missing() {
  struct stat info {};
  return ::stat(KNOWLEDGE_FILE, &info) != 0 && errno == ENOENT;
}

}  // namespace

int run_dialogue(int input_fd, const DialogueTerminal& terminal) {
  char line[LINE_SIZE] = {};
  char reply[LINE_SIZE] = {};
  LineReader input(input_fd);
  ordstruct_* reply_key = nullptr;

  load();
  // A file not read whole is kept at the next save; say so where the dialogue is not,
  // after the loader's own message.
  std::fflush(stdout);
  if (load_report().opened && !load_report().read_whole) {
    if (terminal.notice_own_line) std::fputc('\n', stderr);  // not behind the loader's message
    try {
      std::fputs(load_notice(load_report(), KNOWLEDGE_FILE).c_str(), stderr);
    } catch (const std::bad_alloc&) {
      std::fputs(LOAD_NOTICE_SHORT, stderr);
    }
  }
  if (terminal.newcomer_hint && knowledge_file_missing()) std::fputs(MSG_NEWCOMER_HINT, stderr);
  prata(nullptr, reply, &reply_key);
  print_reply(reply);
  for (;;) {
    std::fputs(MSG_PROMPT, stdout);
    do {
      if (!input.read_line(line)) {  // the end of input ends the dialogue as "#quit" does
        say_goodbye(terminal.line_break_at_end);
        return 0;
      }
    } while (line[0] == '\0');
    if (compare_strings(line, "#quit") == 2) {
      say_goodbye(false);
      if (input.read_char() < 0 && terminal.line_break_at_end)  // the user presses Enter,
        say_line_break();  // or ends the input, which echoes nothing
      return 0;
    }
    take_turn(line, LineUse::TYPED, reply, &reply_key);
    print_reply(reply);
  }
}
