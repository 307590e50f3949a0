// A conversational program: it learns the sentences typed to it as word triples and
// answers with sentences of its own, grown from overlapping triples.
#include <unistd.h>

#include <cstdio>

#include "command_line.hpp"
#include "dialogue.hpp"
#include "message_output.hpp"

int main(int argc, char** argv) {
  const CommandLine request = command_line_parse(argc, argv);
  if (request.action != CommandLineAction::RUN_DIALOGUE) return command_line_answer(request);
  messages_in_utf8(terminal_takes_utf8());
  static char output[1 << 16];
  std::setvbuf(stdout, output, _IOFBF, sizeof output);
  DialogueTerminal terminal;
  terminal.newcomer_hint = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0;
  terminal.line_break_at_end = ::isatty(STDOUT_FILENO) != 0;
  terminal.notice_own_line = ::isatty(STDERR_FILENO) != 0;
  terminal.interactive = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0;
  return run_dialogue(STDIN_FILENO, terminal);
}
