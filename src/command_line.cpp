#include "command_line.hpp"

#include <cstdio>
#include <cstring>

#include "persistence/knowledge_check.hpp"
#include "persistence/knowledge_file.hpp"

#ifndef PRATA_VERSION
#error "PRATA_VERSION is set by the build (CMakeLists.txt, project VERSION)"
#endif

namespace {

constexpr char USAGE[] =
    "Usage: prata [--help | --version | --check [FILE]]\n"
    "\n"
    "Talks with you on standard input and standard output: it learns every line you\n"
    "type as word triples and answers with a sentence grown from what it has learned.\n"
    "Its knowledge is read from language.txt in the working directory at start.\n"
    "\n"
    "Lines it understands as commands:\n"
    "  #save      write what it knows to language.txt\n"
    "  #quit      end the program (without saving)\n"
    "\n"
    "Options:\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "  --check [FILE]\n"
    "             read FILE (language.txt when none is named) as the start would,\n"
    "             change nothing, and report the records read, where reading stopped\n"
    "             if it did, and what a hand edit left behind; exit status 0 when the\n"
    "             file reads whole, 1 when it does not or cannot be read\n"
    "\n"
    "See the manual page prata(1).\n";

constexpr char VERSION[] = "prata " PRATA_VERSION "\n";

// Standard output is written and flushed; false when any of it did not arrive.
bool print_out(const char* text) {
  const bool written = std::fputs(text, stdout) >= 0;
  return std::fflush(stdout) == 0 && written;
}

}  // namespace

CommandLineAction command_line_parse(int argc, const char* const* argv) {
  if (argc <= 1) return CommandLineAction::RUN_DIALOGUE;
  // The name after "--check" is taken as it stands, also when it starts with "-".
  if (std::strcmp(argv[1], "--check") == 0)
    return argc <= 3 ? CommandLineAction::CHECK_FILE : CommandLineAction::BAD_USAGE;
  if (argc > 2) return CommandLineAction::BAD_USAGE;
  if (std::strcmp(argv[1], "--help") == 0) return CommandLineAction::PRINT_HELP;
  if (std::strcmp(argv[1], "--version") == 0) return CommandLineAction::PRINT_VERSION;
  return CommandLineAction::BAD_USAGE;
}

int command_line_answer(CommandLineAction action, int argc, const char* const* argv) {
  switch (action) {
    case CommandLineAction::PRINT_HELP:
      return print_out(USAGE) ? 0 : 1;
    case CommandLineAction::PRINT_VERSION:
      return print_out(VERSION) ? 0 : 1;
    case CommandLineAction::CHECK_FILE:
      return knowledge_check(argc > 2 ? argv[2] : KNOWLEDGE_FILE);
    case CommandLineAction::RUN_DIALOGUE:
      return 0;  // nothing to answer: the caller runs the dialogue
    case CommandLineAction::BAD_USAGE:
      break;
  }
  if (std::strcmp(argv[1], "--check") == 0)
    std::fputs("prata: --check takes at most one file name\n", stderr);
  else if (argc > 2)
    std::fputs("prata: takes at most one argument\n", stderr);
  else
    std::fprintf(stderr, "prata: unknown argument '%s'\n", argv[1]);
  std::fputs(USAGE, stderr);
  return 2;
}
