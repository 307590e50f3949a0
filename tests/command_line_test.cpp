#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "prata");
  return command_line_parse(static_cast<int>(args.size()), args.data());
}

}  // namespace

TEST(CommandLineParse, EachArgumentListAsksForOneThing) {
  using A = CommandLineAction;
  const struct {
    std::vector<const char*> args;
    A want;
    const char* complaint;
  } cases[] = {
      {{}, A::RUN_DIALOGUE, ""},
      {{"--help"}, A::PRINT_HELP, ""},
      {{"-h"}, A::PRINT_HELP, ""},
      {{"--version"}, A::PRINT_VERSION, ""},
      // An option the program does not have, spelled almost right or not at all.
      {{"--Help"}, A::BAD_USAGE, "prata: unrecognized option '--Help'"},
      {{"--help="}, A::BAD_USAGE, "prata: unrecognized option '--help='"},
      {{"--hel"}, A::BAD_USAGE, "prata: unrecognized option '--hel'"},
      {{"-v"}, A::BAD_USAGE, "prata: unrecognized option '-v'"},
      {{"-hh"}, A::BAD_USAGE, "prata: unrecognized option '-hh'"},
      {{"--"}, A::BAD_USAGE, "prata: unrecognized option '--'"},
      // Not an option: the program takes no file or word arguments.
      {{"help"}, A::BAD_USAGE, "prata: unexpected argument 'help'"},
      {{"language.txt"}, A::BAD_USAGE, "prata: unexpected argument 'language.txt'"},
      {{"-"}, A::BAD_USAGE, "prata: unexpected argument '-'"},
      {{""}, A::BAD_USAGE, "prata: unexpected argument ''"},
      // One option at a time; the first thing wrong is the one named.
      {{"--help", "--version"}, A::BAD_USAGE,
       "prata: unexpected argument '--version' after '--help'"},
      {{"--version", "--version"}, A::BAD_USAGE,
       "prata: unexpected argument '--version' after '--version'"},
      {{"-h", ""}, A::BAD_USAGE, "prata: unexpected argument ''"},
      {{"--help", "--bogus"}, A::BAD_USAGE, "prata: unrecognized option '--bogus'"},
      {{"x", "--help"}, A::BAD_USAGE, "prata: unexpected argument 'x'"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const char* arg : c.args) label += std::string("[") + arg + "] ";
    SCOPED_TRACE(label);
    const CommandLine got = parse(c.args);
    EXPECT_EQ(got.action, c.want);
    EXPECT_EQ(got.complaint, c.complaint);
  }
}

// The name after "--check" is the file to check as it stands, also when it starts with
// "-" like an option.
TEST(CommandLineParse, TheNameAfterCheckIsAFile) {
  const struct {
    std::vector<const char*> args;
    std::vector<std::string> files;  // none for the default file
  } cases[] = {
      {{"--check"}, {}},
      {{"--check", "kb.txt"}, {"kb.txt"}},
      {{"--check", "-x"}, {"-x"}},
      {{"--check", "--help"}, {"--help"}},
      {{"--check", "-"}, {"-"}},
      {{"--check", ""}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no file");
    const CommandLine got = parse(c.args);
    EXPECT_EQ(got.action, CommandLineAction::CHECK_FILE);
    EXPECT_EQ(got.complaint, "");
    EXPECT_EQ(std::vector<std::string>(got.files.begin(), got.files.end()), c.files);
  }
  // A second name is not taken for an option either.
  const CommandLine two = parse({"--check", "-x", "-h"});
  EXPECT_EQ(two.action, CommandLineAction::BAD_USAGE);
  EXPECT_EQ(two.complaint, "prata: unexpected argument '-h' after '--check'");
}

TEST(CommandLineParse, FileOptionsTakeTheirFilesAfterThemOrAfterAnEqualsSign) {
  using A = CommandLineAction;
  const struct {
    std::vector<const char*> args;
    A want;
    std::vector<std::string> files;
    const char* complaint;
  } cases[] = {
      {{"--check"}, A::CHECK_FILE, {}, ""},
      {{"--check", "k.txt"}, A::CHECK_FILE, {"k.txt"}, ""},
      {{"--check=k.txt"}, A::CHECK_FILE, {"k.txt"}, ""},
      {{"--check="}, A::CHECK_FILE, {""}, ""},
      {{"--check", "--help"}, A::CHECK_FILE, {"--help"}, ""},  // a name as it stands
      {{"--check=a=b"}, A::CHECK_FILE, {"a=b"}, ""},
      {{"--stats"}, A::SHOW_STATS, {}, ""},
      {{"--stats", "-"}, A::SHOW_STATS, {"-"}, ""},
      {{"--stats=k.txt"}, A::SHOW_STATS, {"k.txt"}, ""},
      {{"--learn", "a.txt"}, A::LEARN_FILES, {"a.txt"}, ""},
      {{"--learn", "a.txt", "-", "--help"}, A::LEARN_FILES, {"a.txt", "-", "--help"}, ""},
      {{"--learn=a.txt", "b.txt"}, A::LEARN_FILES, {"a.txt", "b.txt"}, ""},
      {{"--learn="}, A::LEARN_FILES, {""}, ""},
      {{"--learn"}, A::BAD_USAGE, {}, "prata: option '--learn' requires a file"},
      {{"--check=k.txt", "b"}, A::BAD_USAGE, {}, "prata: unexpected argument 'b'"},
      {{"--stats", "a", "b"}, A::BAD_USAGE, {}, "prata: unexpected argument 'b'"},
      {{"--stats", "a", "--help"}, A::BAD_USAGE, {},
       "prata: unexpected argument '--help' after '--stats'"},
      {{"--help", "--learn", "a"}, A::BAD_USAGE, {},
       "prata: unexpected argument '--learn' after '--help'"},
      {{"--version=1"}, A::BAD_USAGE, {}, "prata: unrecognized option '--version=1'"},
      {{"--learnx=a"}, A::BAD_USAGE, {}, "prata: unrecognized option '--learnx=a'"},
      {{"-learn=a"}, A::BAD_USAGE, {}, "prata: unrecognized option '-learn=a'"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const char* arg : c.args) label += std::string("[") + arg + "] ";
    SCOPED_TRACE(label);
    const CommandLine got = parse(c.args);
    EXPECT_EQ(got.action, c.want);
    EXPECT_EQ(got.complaint, c.complaint);
    if (c.want != A::BAD_USAGE) {
      EXPECT_EQ(std::vector<std::string>(got.files.begin(), got.files.end()), c.files);
    }
  }
}
