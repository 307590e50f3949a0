// The program's arguments: "--help", "--version" and "--check [FILE]"; without
// arguments the dialogue runs. These texts are plain ASCII, unlike the dialogue's own
// messages (src/messages.hpp), because they are read in a shell, not in the dialogue.
#pragma once

enum class CommandLineAction {
  RUN_DIALOGUE,   // no arguments
  PRINT_HELP,     // "--help"
  PRINT_VERSION,  // "--version"
  CHECK_FILE,     // "--check", with or without a file name after it
  BAD_USAGE,      // anything else, or more than one argument
};

// What `argv` (of `argc` entries, the program's name first) asks for.
CommandLineAction command_line_parse(int argc, const char* const* argv);

// Carries out an action other than RUN_DIALOGUE (for which it does nothing and gives 0):
// the help or the version on standard output, the check of a knowledge file
// (knowledge_check), or what was wrong and the usage on standard error. Returns the exit
// status: 0 after the help or the version, 1 when they could not be written, the check's
// status after a check, 2 after a bad usage.
int command_line_answer(CommandLineAction action, int argc, const char* const* argv);
