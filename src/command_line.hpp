// The program's arguments. The options are "--help" (or "-h"), "--version",
// "--check [FILE]", "--stats [FILE]" and "--learn FILE...", one at a time, a file also
// as "--check=FILE"; without arguments the dialogue runs. These texts are plain ASCII, unlike the dialogue's own
// messages (src/messages.hpp), because they are read in a shell, not in the dialogue.
#pragma once
#include <string>
#include <vector>

enum class CommandLineAction {
  RUN_DIALOGUE,   // no arguments
  PRINT_HELP,     // "--help" or "-h"
  PRINT_VERSION,  // "--version"
  CHECK_FILE,     // "--check", with or without a file name after it
  SHOW_STATS,     // "--stats", with or without a file name after it
  LEARN_FILES,    // "--learn" and one or more file names
  BAD_USAGE,      // anything else
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::RUN_DIALOGUE;
  std::string complaint;  // BAD_USAGE only: one line naming what was wrong, no line break
  // CHECK_FILE and SHOW_STATS: the file named, if one was; LEARN_FILES: every file, in
  // order. The names point into argv.
  std::vector<const char*> files;
};

// What `argv` (of `argc` entries, the program's name first) asks for.
CommandLine command_line_parse(int argc, const char* const* argv);

// Carries out an action other than RUN_DIALOGUE (for which it does nothing and gives 0):
// the help or the version on standard output, the check, the figures or the learning
// of files, or the complaint and where to find help on standard error. Returns the exit
// status: 0 after the help or the version, 1 when they could not be written (and why
// goes to standard error), 2 after a bad usage; the others give their own.
int command_line_answer(const CommandLine& request);
