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
    const char* file;  // null for the default file
  } cases[] = {
      {{"--check"}, nullptr},
      {{"--check", "kb.txt"}, "kb.txt"},
      {{"--check", "-x"}, "-x"},
      {{"--check", "--help"}, "--help"},
      {{"--check", "-"}, "-"},
      {{"--check", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no file");
    const CommandLine got = parse(c.args);
    EXPECT_EQ(got.action, CommandLineAction::CHECK_FILE);
    EXPECT_EQ(got.complaint, "");
    EXPECT_STREQ(got.file, c.file);
  }
  // A second name is not taken for an option either.
  const CommandLine two = parse({"--check", "-x", "-h"});
  EXPECT_EQ(two.action, CommandLineAction::BAD_USAGE);
  EXPECT_EQ(two.complaint, "prata: unexpected argument '-h' after '--check'");
}
