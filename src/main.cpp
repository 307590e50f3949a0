// A conversational program: it learns the sentences typed to it as word triples and
// answers with sentences of its own, grown from overlapping triples.
#include <cstdio>

#include "dialogue.hpp"

int main() {
  static char output[1 << 16];
  std::setvbuf(stdout, output, _IOFBF, sizeof output);
  return run_dialogue(0);
}
