#include "command_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "learn_files.hpp"
#include "persistence/knowledge_check.hpp"
#include "persistence/knowledge_file.hpp"
#include "persistence/knowledge_stats.hpp"

#ifndef PRATA_VERSION
#error "PRATA_VERSION is set by the build (CMakeLists.txt, project VERSION)"
#endif

namespace {

constexpr char USAGE[] =
    "Usage: prata [--help | --version | --check [FILE] | --stats [FILE]]\n"
    "       prata --learn FILE...\n"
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
    "  --check [FILE], --check=FILE\n"
    "              read FILE (language.txt when none is named) as the start would,\n"
    "              change nothing, and report the records read, where reading stopped\n"
    "              if it did, and what a hand edit left behind; exit status 0 when the\n"
    "              file reads whole, 1 when it does not or cannot be read\n"
    "  --stats [FILE], --stats=FILE\n"
    "              show what FILE (language.txt when none is named) holds: records,\n"
    "              words, sentence starts, answer links, size, the most seen triples;\n"
    "              exit status as for --check\n"
    "  --learn FILE..., --learn=FILE\n"
    "              learn every line of the files (- for standard input) as if typed,\n"
    "              #save and #quit as text, then save language.txt; nothing goes to\n"
    "              standard output, progress to standard error when it is a terminal\n"
    "\n"
    "See the manual page prata(1).\n";

constexpr char VERSION[] = "prata " PRATA_VERSION "\n";

constexpr char TRY_HELP[] = "Try 'prata --help' for more information.\n";

// The file names an option takes after it.
enum class Files {
  NONE,
  ONE_OR_NONE,  // "--check [FILE]", "--check=FILE"
  ONE_OR_MORE,  // "--learn FILE...", "--learn=FILE", and more after it
};

struct Option {
  const char* name;        // the long form, "--..."
  const char* short_name;  // "-x", or null
  CommandLineAction action;
  Files files;
  const char* text;        // what the option prints, or null when it does more
  const char* what;        // the text's name in a failure to write it
};

constexpr Option OPTIONS[] = {
    {"--help", "-h", CommandLineAction::PRINT_HELP, Files::NONE, USAGE, "the help"},
    {"--version", nullptr, CommandLineAction::PRINT_VERSION, Files::NONE, VERSION, "the version"},
    {"--check", nullptr, CommandLineAction::CHECK_FILE, Files::ONE_OR_NONE, nullptr, nullptr},
    {"--stats", nullptr, CommandLineAction::SHOW_STATS, Files::ONE_OR_NONE, nullptr, nullptr},
    {"--learn", nullptr, CommandLineAction::LEARN_FILES, Files::ONE_OR_MORE, nullptr, nullptr},
};

// The option `arg` names, and in `*value` what follows its "=", when it has one and
// the option takes a file (an option that takes none is not found with an "=").
const Option* find_option(const char* arg, const char** value) {
  *value = nullptr;
  const char* equals = std::strncmp(arg, "--", 2) == 0 ? std::strchr(arg, '=') : nullptr;
  for (const Option& option : OPTIONS) {
    if (std::strcmp(arg, option.name) == 0 ||
        (option.short_name != nullptr && std::strcmp(arg, option.short_name) == 0))
      return &option;
    if (equals == nullptr || option.files == Files::NONE) continue;
    const auto length = static_cast<std::size_t>(equals - arg);
    if (std::strlen(option.name) == length && std::strncmp(arg, option.name, length) == 0) {
      *value = equals + 1;
      return &option;
    }
  }
  return nullptr;
}

const Option* option_for(CommandLineAction action) {
  for (const Option& option : OPTIONS)
    if (option.action == action) return &option;
  return nullptr;
}

CommandLine complaint(std::string text) {
  CommandLine request;
  request.action = CommandLineAction::BAD_USAGE;
  request.complaint = std::move(text);
  return request;
}

CommandLine bad_usage(const char* what, const char* arg) {
  return complaint(std::string("prata: ") + what + " '" + arg + "'");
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
    const char* value = nullptr;
    const Option* option = find_option(arg, &value);
    if (option == nullptr) {
      const bool looks_like_option = arg[0] == '-' && arg[1] != '\0';
      return bad_usage(looks_like_option ? "unrecognized option" : "unexpected argument", arg);
    }
    if (chosen != nullptr)  // one option at a time
      return complaint(std::string("prata: unexpected argument '") + arg + "' after '" + chosen + "'");
    chosen = arg;
    request.action = option->action;
    // A name after the option is taken as it stands, also when it starts with "-".
    if (value != nullptr) request.files.push_back(value);
    if (option->files == Files::ONE_OR_NONE && value == nullptr && i + 1 < argc)
      request.files.push_back(argv[++i]);
    if (option->files == Files::ONE_OR_MORE) {
      while (i + 1 < argc) request.files.push_back(argv[++i]);
      if (request.files.empty())
        return complaint(std::string("prata: option '") + option->name + "' requires a file");
    }
  }
  return request;
}

int command_line_answer(const CommandLine& request) {
  if (request.action == CommandLineAction::RUN_DIALOGUE) return 0;
  if (request.action == CommandLineAction::BAD_USAGE) {
    std::fprintf(stderr, "%s\n%s", request.complaint.c_str(), TRY_HELP);
    return 2;
  }
  const char* file = request.files.empty() ? KNOWLEDGE_FILE : request.files.front();
  if (request.action == CommandLineAction::CHECK_FILE) return knowledge_check(file);
  if (request.action == CommandLineAction::SHOW_STATS) return knowledge_stats(file);
  if (request.action == CommandLineAction::LEARN_FILES)
    return learn_files(request.files, ::isatty(STDERR_FILENO) != 0);
  const Option* option = option_for(request.action);
  if (option == nullptr || option->text == nullptr) return 0;
  if (const int error = print_out(option->text); error != 0) {
    std::fprintf(stderr, "prata: cannot write %s to standard output: %s\n", option->what,
                 std::strerror(error));
    return 1;
  }
  return 0;
}
