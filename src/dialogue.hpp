// The dialogue: the knowledge file is loaded, then every line the user types is learned
// and answered until "#quit" or the end of input.
#pragma once

// What the dialogue adds for a person at a terminal; none of it changes standard output
// when that is not a terminal.
struct DialogueTerminal {
  bool newcomer_hint = false;      // standard input and standard error are terminals
  bool line_break_at_end = false;  // standard output is a terminal
  bool notice_own_line = false;    // standard error is a terminal: a notice starts a line
  // Standard input and standard output are terminals: lines are read through the line
  // editor where there is one, the wait after "#quit" takes one key and offers to save
  // what is not saved, and the end of input says what was not saved.
  bool interactive = false;
};

// Runs the whole dialogue on input from `input_fd` and standard output; returns the
// exit status, 0.
int run_dialogue(int input_fd, const DialogueTerminal& terminal = {});
