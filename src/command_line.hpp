// The program's arguments. The options are "--help" (or "-h"), "--version" and
// "--check [FILE]"; without
// arguments the dialogue runs. These texts are plain ASCII, unlike the dialogue's own
// messages (src/messages.hpp), because they are read in a shell, not in the dialogue.
#pragma once
#include <string>

enum class CommandLineAction {
  RUN_DIALOGUE,   // no arguments
  PRINT_HELP,     // "--help" or "-h"
  PRINT_VERSION,  // "--version"
  CHECK_FILE,     // "--check", with or without a file name after it
  BAD_USAGE,      // anything else
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::RUN_DIALOGUE;
  std::string complaint;  // BAD_USAGE only: one line naming what was wrong, no line break
  const char* file = nullptr;  // CHECK_FILE only: the file named, or null for the default
};

// What `argv` (of `argc` entries, the program's name first) asks for.
CommandLine command_line_parse(int argc, const char* const* argv);

// Carries out an action other than RUN_DIALOGUE (for which it does nothing and gives 0):
// the help or the version on standard output, or the complaint and where to find help
// on standard error. Returns the exit status: 0 after the help or the version, 1 when
// they could not be written (and why goes to standard error), 2 after a bad usage.
int command_line_answer(const CommandLine& request);
