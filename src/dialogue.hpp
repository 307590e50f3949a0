// The dialogue: the knowledge file is loaded, then every line the user types is learned
// and answered until "#quit" or the end of input.
#pragma once

// Runs the whole dialogue on input from `input_fd` and standard output; returns the
// exit status, 0.
int run_dialogue(int input_fd);
