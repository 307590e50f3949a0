// A conversational program: it learns the sentences typed to it as word triples and
// answers with sentences of its own, grown from overlapping triples.
#include <cstdio>

#include "command_line.hpp"
#include "dialogue.hpp"

int main(int argc, char** argv) {
  const CommandLine request = command_line_parse(argc, argv);
  if (request.action != CommandLineAction::RUN_DIALOGUE) return command_line_answer(request);
  static char output[1 << 16];
  std::setvbuf(stdout, output, _IOFBF, sizeof output);
  return run_dialogue(0);
}
