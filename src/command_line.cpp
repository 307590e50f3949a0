#include "command_line.hpp"

#include <cerrno>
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
    "  -h, --help  print this text and exit\n"
    "  --version   print the version and exit\n"
    "  --check [FILE]\n"
    "              read FILE (language.txt when none is named) as the start would,\n"
    "              change nothing, and report the records read, where reading stopped\n"
    "              if it did, and what a hand edit left behind; exit status 0 when the\n"
    "              file reads whole, 1 when it does not or cannot be read\n"
    "\n"
    "See the manual page prata(1).\n";

constexpr char VERSION[] = "prata " PRATA_VERSION "\n";

constexpr char TRY_HELP[] = "Try 'prata --help' for more information.\n";

struct Option {
  const char* name;        // the long form, "--..."
  const char* short_name;  // "-x", or null
  CommandLineAction action;
  const char* text;        // what the option prints, or null when it does more
  const char* what;        // the text's name in a failure to write it
};

constexpr Option OPTIONS[] = {
    {"--help", "-h", CommandLineAction::PRINT_HELP, USAGE, "the help"},
    {"--version", nullptr, CommandLineAction::PRINT_VERSION, VERSION, "the version"},
    {"--check", nullptr, CommandLineAction::CHECK_FILE, nullptr, nullptr},
};

const Option* find_option(const char* arg) {
  for (const Option& option : OPTIONS)
    if (std::strcmp(arg, option.name) == 0 ||
        (option.short_name != nullptr && std::strcmp(arg, option.short_name) == 0))
      return &option;
  return nullptr;
}

const Option* option_for(CommandLineAction action) {
  for (const Option& option : OPTIONS)
    if (option.action == action) return &option;
  return nullptr;
}

CommandLine bad_usage(const char* what, const char* arg) {
  return {CommandLineAction::BAD_USAGE, std::string("prata: ") + what + " '" + arg + "'"};
}

// Writes `text` to standard output and flushes it; 0 when all of it arrived, else the
// error number of the failure (EIO when the library gave none).
int print_out(const char* text) {
  errno = 0;
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

}  // namespace

CommandLine command_line_parse(int argc, const char* const* argv) {
  CommandLine request;
  const char* chosen = nullptr;  // the option that set the action
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const Option* option = find_option(arg);
    if (option == nullptr) {
      const bool looks_like_option = arg[0] == '-' && arg[1] != '\0';
      return bad_usage(looks_like_option ? "unrecognized option" : "unexpected argument", arg);
    }
    if (chosen != nullptr)  // one option at a time
      return {CommandLineAction::BAD_USAGE,
              std::string("prata: unexpected argument '") + arg + "' after '" + chosen + "'"};
    chosen = arg;
    request.action = option->action;
    // The name after "--check" is taken as it stands, also when it starts with "-".
    if (option->action == CommandLineAction::CHECK_FILE && i + 1 < argc) request.file = argv[++i];
  }
  return request;
}

int command_line_answer(const CommandLine& request) {
  if (request.action == CommandLineAction::RUN_DIALOGUE) return 0;
  if (request.action == CommandLineAction::BAD_USAGE) {
    std::fprintf(stderr, "%s\n%s", request.complaint.c_str(), TRY_HELP);
    return 2;
  }
  if (request.action == CommandLineAction::CHECK_FILE)
    return knowledge_check(request.file != nullptr ? request.file : KNOWLEDGE_FILE);
  const Option* option = option_for(request.action);
  if (option == nullptr || option->text == nullptr) return 0;
  if (const int error = print_out(option->text); error != 0) {
    std::fprintf(stderr, "prata: cannot write %s to standard output: %s\n", option->what,
                 std::strerror(error));
    return 1;
  }
  return 0;
}
